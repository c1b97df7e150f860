import { beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({
  bridge: true,
  setWebviewZoom: vi.fn(async (_f: number) => {}),
  setSize: vi.fn(async (_s: { width: number; height: number }) => {}),
  setMinSize: vi.fn(async (_s: { width: number; height: number }) => {}),
}));

vi.mock('./native', () => ({
  hasNativeBridge: () => host.bridge,
  setWebviewZoom: host.setWebviewZoom,
  currentWindow: () => ({ setSize: host.setSize, setMinSize: host.setMinSize }),
}));

import { applyUiScale } from './ui_scale';

beforeEach(() => {
  host.bridge = true;
  vi.clearAllMocks();
});

describe('applyUiScale', () => {
  it.each([
    [150, 1.5, { width: 1920, height: 1080 }, { width: 1410, height: 750 }],
    [125, 1.25, { width: 1600, height: 900 }, { width: 1175, height: 625 }],
    [115, 1.15, { width: 1472, height: 828 }, { width: 1081, height: 575 }],
  ])('%i%% zooms by %d and sizes the window', async (percent, zoom, size, min) => {
    await applyUiScale(percent);
    expect(host.setWebviewZoom).toHaveBeenCalledWith(zoom);
    expect(host.setSize).toHaveBeenCalledWith(size);
    expect(host.setMinSize).toHaveBeenCalledWith(min);
  });

  it('ignores refusals, each request on its own', async () => {
    host.setWebviewZoom.mockRejectedValueOnce(new Error('no'));
    host.setSize.mockRejectedValueOnce(new Error('no'));
    await expect(applyUiScale(200)).resolves.toBeUndefined();
    expect(host.setMinSize).toHaveBeenCalledWith({ width: 1880, height: 1000 });
  });

  it('does nothing without a native bridge', async () => {
    host.bridge = false;
    await applyUiScale(150);
    expect(host.setWebviewZoom).not.toHaveBeenCalled();
    expect(host.setSize).not.toHaveBeenCalled();
    expect(host.setMinSize).not.toHaveBeenCalled();
  });
});
