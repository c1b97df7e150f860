import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from './testing/fake_host';
import { isAndroid, isHandheld, isMobileShell, platformName } from './platform';

const ANDROID_UA = 'Mozilla/5.0 (Linux; ANDROID 13; Pixel 7) AppleWebKit/537.36';
const DESKTOP_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36';

afterEach(() => FakeHost.uninstall());

describe('platform tests', () => {
  it.each([
    // bridge, user agent, narrow → android, mobile shell, handheld, name
    [true, DESKTOP_UA, true, false, false, false, 'desktop'],
    [true, ANDROID_UA, false, true, true, true, 'android'],
    [false, DESKTOP_UA, false, false, true, false, 'web'],
    [false, DESKTOP_UA, true, false, true, true, 'web'],
    [false, ANDROID_UA, false, true, true, true, 'android'],
  ] as const)('bridge %s, UA %s, narrow %s', (bridge, ua, narrow, android, mobileShell, handheld, name) => {
    if (bridge) new FakeHost().install();
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    const matchMedia = vi.fn(
      (query: string) => ({ matches: narrow && query === '(max-width: 800px)' }) as MediaQueryList,
    );
    vi.spyOn(window, 'matchMedia').mockImplementation(matchMedia);
    expect([isAndroid(), isMobileShell(), isHandheld(), platformName()]).toEqual([
      android,
      mobileShell,
      handheld,
      name,
    ]);
  });
});
