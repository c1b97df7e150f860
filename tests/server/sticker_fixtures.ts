// What the sticker routes serve, as data: the catalogue's records and the
// animation made at start. The routes (stickers.ts) and the page's unit
// tests share it.

/** Bytes the gzip bomb inflates to. */
export const BOMB_INFLATED_BYTES = 64 * 1024 * 1024;
/** The outside host's path that the outside asset names. */
export const OUTSIDE_ASSET_PATH = '/tracker/pixel.png';
export const STICKERS_PATH = '/api/v1/stickers';

/** How a sticker's file is made. */
export type StickerFileKind = 'png' | 'webp' | 'webm' | 'lottie' | 'notGzip' | 'bomb' | 'outsideAsset';

export interface StickerFixture {
  id: number;
  pack: string;
  name: string;
  is_animated: boolean;
  mime_type: string;
  file: StickerFileKind;
}

export const STICKER_FIXTURES: readonly StickerFixture[] = [
  { id: 1, pack: 'Halvo Basics', name: 'Orange', is_animated: false, mime_type: 'image/png', file: 'png' },
  { id: 2, pack: 'Halvo Basics', name: 'Violet', is_animated: false, mime_type: 'image/webp', file: 'webp' },
  { id: 3, pack: 'Halvo Basics', name: 'Tide', is_animated: false, mime_type: 'video/webm', file: 'webm' },
  { id: 4, pack: 'Halvo Basics', name: 'Spinner', is_animated: true, mime_type: 'application/gzip', file: 'lottie' },
  { id: 5, pack: 'Odd Ones', name: 'Plain JSON', is_animated: true, mime_type: 'application/gzip', file: 'notGzip' },
  { id: 6, pack: 'Odd Ones', name: 'Balloon', is_animated: true, mime_type: 'application/gzip', file: 'bomb' },
  { id: 7, pack: 'Odd Ones', name: 'Tracker', is_animated: true, mime_type: 'application/gzip', file: 'outsideAsset' },
];

/** The records as GET /api/v1/stickers answers them. */
export function stickerRecords() {
  return STICKER_FIXTURES.map(({ id, pack, name, is_animated, mime_type }) => ({
    id,
    pack,
    name,
    url: `${STICKERS_PATH}/${id}/file`,
    is_animated,
    mime_type,
  }));
}

const still = (k: unknown) => ({ a: 0, k });

/** A square turning once a second at 60 frames a second, below the layers and with the assets given. */
export function lottieAnimation(extraLayers: unknown[] = [], assets: unknown[] = []): Record<string, unknown> {
  return {
    v: '5.7.4',
    fr: 60,
    ip: 0,
    op: 60,
    w: 256,
    h: 256,
    nm: 'turning square',
    ddd: 0,
    assets,
    layers: [
      ...extraLayers,
      {
        ddd: 0,
        ind: 1,
        ty: 4,
        nm: 'square',
        sr: 1,
        ks: {
          o: still(100),
          r: {
            a: 1,
            k: [
              { t: 0, s: [0], i: { x: [0.5], y: [0.5] }, o: { x: [0.5], y: [0.5] } },
              { t: 60, s: [360] },
            ],
          },
          p: still([128, 128, 0]),
          a: still([0, 0, 0]),
          s: still([100, 100, 100]),
        },
        ao: 0,
        shapes: [
          {
            ty: 'gr',
            nm: 'box',
            it: [
              { ty: 'rc', nm: 'rect', d: 1, s: still([120, 120]), p: still([0, 0]), r: still(16) },
              { ty: 'fl', nm: 'fill', c: still([0.9, 0.6, 0.2, 1]), o: still(100), r: 1 },
              {
                ty: 'tr',
                nm: 'transform',
                p: still([0, 0]),
                a: still([0, 0]),
                s: still([100, 100]),
                r: still(0),
                o: still(100),
                sk: still(0),
                sa: still(0),
              },
            ],
          },
        ],
        ip: 0,
        op: 60,
        st: 0,
        bm: 0,
      },
    ],
  };
}

/** The animation with an image layer whose picture lies on the outside host. */
export function lottieWithOutsideAsset(outsideUrl: string): Record<string, unknown> {
  const slash = OUTSIDE_ASSET_PATH.lastIndexOf('/');
  return lottieAnimation(
    [
      {
        ddd: 0,
        ind: 2,
        ty: 2,
        nm: 'picture',
        refId: 'img_0',
        sr: 1,
        ks: {
          o: still(100),
          r: still(0),
          p: still([128, 128, 0]),
          a: still([32, 32, 0]),
          s: still([100, 100, 100]),
        },
        ao: 0,
        ip: 0,
        op: 60,
        st: 0,
        bm: 0,
      },
    ],
    [
      {
        id: 'img_0',
        w: 64,
        h: 64,
        u: `${outsideUrl}${OUTSIDE_ASSET_PATH.slice(0, slash + 1)}`,
        p: OUTSIDE_ASSET_PATH.slice(slash + 1),
        e: 0,
      },
    ],
  );
}
