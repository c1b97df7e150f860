#!/usr/bin/env python3
"""Renders the product's icon (the logo: a rounded square in the accent
gradient with a white "H") into the PNG sizes the package needs and the raw
32 x 32 RGBA default window icon. Run once; the outputs are committed."""
import struct, zlib, sys, os

def coverage(size, px, py):
    # Coordinates in the logo's 1024 box.
    x = (px + 0.5) * 1024 / size
    y = (py + 0.5) * 1024 / size
    def in_round_rect(x, y, x0, y0, x1, y1, r):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    def in_h(x, y):
        if 272 <= y <= 752 and (320 <= x <= 424 or 600 <= x <= 704):
            return True
        return 468 <= y <= 564 and 424 <= x <= 600
    return in_round_rect(x, y, 64, 64, 960, 960, 224), in_h(x, y)

def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    bg, h = coverage(size * ss, px * ss + sx, py * ss + sy)
                    if not bg:
                        continue
                    t = ((px * ss + sx) + (py * ss + sy)) / (2 * size * ss)
                    col = (255, 255, 255) if h else (
                        0x58 + (0x7b - 0x58) * t, 0x65 + (0x2f - 0x65) * t, 0xf2 + (0xff - 0xf2) * t)
                    acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 1
            n = acc[3]
            if n == 0:
                row += b'\0\0\0\0'
            else:
                row += bytes([round(acc[0] / n), round(acc[1] / n), round(acc[2] / n), round(255 * n / (ss * ss))])
        rows.append(bytes(row))
    return rows

def png(rows, size):
    raw = b''.join(b'\0' + r for r in rows)
    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

def main(root):
    pub = os.path.join(root, 'assets', 'public')
    icons = os.path.join(root, 'assets', 'icons')
    os.makedirs(icons, exist_ok=True)
    outputs = {
        os.path.join(pub, 'apple-touch-icon.png'): 180,
        os.path.join(pub, 'apple-touch-icon-152x152.png'): 152,
        os.path.join(pub, 'apple-touch-icon-167x167.png'): 167,
        os.path.join(pub, 'pwa-icon-256.png'): 256,
        os.path.join(pub, 'pwa-icon-512.png'): 512,
        os.path.join(icons, '32x32.png'): 32,
        os.path.join(icons, '128x128.png'): 128,
    }
    for path, size in outputs.items():
        with open(path, 'wb') as f:
            f.write(png(render(size), size))
    with open(os.path.join(icons, '32x32.rgba'), 'wb') as f:
        f.write(b''.join(render(32)))

if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
