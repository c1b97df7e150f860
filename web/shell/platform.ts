// Which shell the page runs in. The desktop and Android applications carry
// the host's bridge; the plain web page does not.
import { hasNativeBridge } from './native';

export { hasNativeBridge };

/** The narrow layout's breakpoint. */
export const HANDHELD_MEDIA_QUERY = '(max-width: 800px)';

/** True under an Android user agent, in any letter case. */
export function isAndroid(): boolean {
  return typeof navigator !== 'undefined' && /android/i.test(navigator.userAgent ?? '');
}

/** The web page on any device, or the Android application. */
export function isMobileShell(): boolean {
  return !hasNativeBridge() || isAndroid();
}

/** Android, or the web page while the narrow layout applies. */
export function isHandheld(): boolean {
  if (isAndroid()) return true;
  if (hasNativeBridge()) return false;
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  return window.matchMedia(HANDHELD_MEDIA_QUERY).matches;
}

export type PlatformName = 'android' | 'desktop' | 'web';

export function platformName(): PlatformName {
  if (isAndroid()) return 'android';
  return hasNativeBridge() ? 'desktop' : 'web';
}
