// The voice player's rules that do not depend on the page: the waveform bars,
// when a recording may be decoded for its waveform, and the cover picture of
// an MP3's ID3 tag.

export const WAVEFORM_BARS = 50;
/** A body above this is neither preloaded nor decoded; it is fetched at the first press. */
export const PRELOAD_MAX_BYTES = 16 * 1024 * 1024;
/** The longest recording decoded for its waveform. */
export const DECODE_MAX_SECONDS = 15 * 60;
/** Without a known duration, only a body up to this size is decoded. */
export const DECODE_UNKNOWN_MAX_BYTES = 4 * 1024 * 1024;

/** Bar heights in percent before the real waveform is known. */
export function placeholderBarHeights(): number[] {
  return Array.from(
    { length: WAVEFORM_BARS },
    (_, n) => 16 + Math.abs(Math.sin(0.55 * n)) * 55 + Math.abs(Math.sin(0.23 * n)) * 20,
  );
}

/** How many bars a played fraction marks: none at 0, else at least one. */
export function playedBarCount(fraction: number): number {
  if (!Number.isFinite(fraction) || fraction <= 0) return 0;
  return Math.min(WAVEFORM_BARS, Math.max(1, Math.round(fraction * WAVEFORM_BARS)));
}

/** Bar heights in percent from the first channel's samples: mean loudness per block. */
export function waveformHeights(samples: Float32Array): number[] {
  const block = Math.floor(samples.length / WAVEFORM_BARS);
  const means: number[] = [];
  for (let bar = 0; bar < WAVEFORM_BARS; bar++) {
    let sum = 0;
    for (let i = bar * block; i < (bar + 1) * block; i++) sum += Math.abs(samples[i]!);
    means.push(block > 0 ? sum / block : 0);
  }
  const peak = Math.max(0.001, ...means);
  return means.map((m) => Math.max(8, Math.round((m / peak) * 100)));
}

/** Whether the body may be fetched ahead of the first press. */
export function mayPreload(size: number | null): boolean {
  return size === null || size <= PRELOAD_MAX_BYTES;
}

/** Whether a recording may be decoded for its waveform (decoding a long one gives gigabytes of samples). */
export function mayDecodeWaveform(duration: number, size: number): boolean {
  if (size > PRELOAD_MAX_BYTES) return false;
  if (Number.isFinite(duration)) return duration <= DECODE_MAX_SECONDS;
  return size <= DECODE_UNKNOWN_MAX_BYTES;
}

/** Minutes and seconds, two digits each; "00:00" for a time that is not finite. */
export function formatPlayerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00';
  const whole = Math.floor(seconds);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

function synchsafe(bytes: Uint8Array, at: number): number {
  return (
    ((bytes[at]! & 0x7f) << 21) |
    ((bytes[at + 1]! & 0x7f) << 14) |
    ((bytes[at + 2]! & 0x7f) << 7) |
    (bytes[at + 3]! & 0x7f)
  );
}

function plain32(bytes: Uint8Array, at: number): number {
  return ((bytes[at]! << 24) >>> 0) + (bytes[at + 1]! << 16) + (bytes[at + 2]! << 8) + bytes[at + 3]!;
}

export interface Id3Picture {
  type: string;
  bytes: Uint8Array;
}

/**
 * The picture of the first APIC frame of an ID3v2 tag at the start of the
 * bytes, or null. A tag or frame cut short gives none; a MIME text that is
 * not an image type is read as image/jpeg.
 */
export function id3CoverPicture(bytes: Uint8Array): Id3Picture | null {
  if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return null;
  const version = bytes[3]!;
  const tagEnd = 10 + synchsafe(bytes, 6);
  let p = 10;
  if ((bytes[5]! & 64) !== 0) {
    if (bytes.length < 14) return null;
    p += version === 4 ? synchsafe(bytes, 10) : plain32(bytes, 10) + 4;
  }
  while (p + 10 < tagEnd && p + 10 <= bytes.length && bytes[p] !== 0) {
    const id = String.fromCharCode(bytes[p]!, bytes[p + 1]!, bytes[p + 2]!, bytes[p + 3]!);
    const size = version === 4 ? synchsafe(bytes, p + 4) : plain32(bytes, p + 4);
    const frameEnd = p + 10 + size;
    if (id === 'APIC') {
      if (frameEnd > bytes.length) return null;
      let q = p + 10;
      const encoding = bytes[q++];
      const mimeStart = q;
      while (q < frameEnd && bytes[q] !== 0) q++;
      if (q >= frameEnd) return null;
      const mime = String.fromCharCode(...bytes.subarray(mimeStart, q))
        .trim()
        .toLowerCase();
      q += 2; // the zero and the picture type
      if (encoding === 0 || encoding === 3) {
        while (q < frameEnd && bytes[q] !== 0) q++;
        q += 1;
      } else {
        while (q + 1 < frameEnd && !(bytes[q] === 0 && bytes[q + 1] === 0)) q += 2;
        q += 2;
      }
      if (q >= frameEnd) return null;
      return { type: /^image\/[a-z0-9.+-]+$/.test(mime) ? mime : 'image/jpeg', bytes: bytes.slice(q, frameEnd) };
    }
    p = frameEnd;
  }
  return null;
}

/** An object URL of the ID3 cover picture, or null; the caller revokes it. */
export function extractId3Cover(bytes: Uint8Array): string | null {
  const picture = id3CoverPicture(bytes);
  if (!picture) return null;
  return URL.createObjectURL(new Blob([picture.bytes as Uint8Array<ArrayBuffer>], { type: picture.type }));
}
