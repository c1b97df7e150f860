// The sticker catalogue of the message previews. Loading the catalogue is
// not available yet: no catalogue is ever loaded, so no text is a known
// sticker and only sticker file paths are recognised.

/** Whether a sticker catalogue is loaded: not yet available, always false. */
export function isStickerCatalogueLoaded(): boolean {
  return false;
}

/** Whether the token names a sticker of the loaded catalogue; false while none is loaded. */
export function isKnownSticker(_token: string): boolean {
  return false;
}
