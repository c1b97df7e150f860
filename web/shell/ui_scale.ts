// Window scale: the zoom of the web view and the scaled size of the main window.
import { currentWindow, hasNativeBridge, setWebviewZoom } from './native';

export const BASE_WINDOW_SIZE = { width: 1280, height: 720 } as const;
export const BASE_MIN_WINDOW_SIZE = { width: 940, height: 500 } as const;

function scaled(size: { width: number; height: number }, percent: number): { width: number; height: number } {
  return { width: Math.round((size.width * percent) / 100), height: Math.round((size.height * percent) / 100) };
}

/** Runs one host request; a refusal changes nothing and reports nothing. */
async function quietly(request: () => Promise<unknown>): Promise<void> {
  try {
    await request();
  } catch {
    /* the host refused: keep what is there */
  }
}

/**
 * Sets the zoom to percent / 100 and asks for the base window size and base
 * minimum size times that factor. Only where a native host exists; each of
 * the three requests stands on its own.
 */
export async function applyUiScale(percent: number): Promise<void> {
  if (!hasNativeBridge()) return;
  const factor = percent / 100;
  await Promise.all([
    quietly(() => setWebviewZoom(factor)),
    quietly(() => currentWindow().setSize(scaled(BASE_WINDOW_SIZE, percent))),
    quietly(() => currentWindow().setMinSize(scaled(BASE_MIN_WINDOW_SIZE, percent))),
  ]);
}
