import { afterEach, describe, expect, it } from 'vitest';
import { clearLogEntries, getLogEntries } from '../shell/logger';
import { FakeHost } from '../shell/testing/fake_host';
import {
  grantMicrophonePermission,
  isMicrophonePermissionGranted,
  reportMicrophoneAccessGranted,
} from './mic_permission';

afterEach(() => {
  FakeHost.uninstall();
  clearLogEntries();
});

const errors = () =>
  getLogEntries()
    .filter((e) => e.component === 'micPermission' && e.level === 'error')
    .map((e) => [e.message, e.data]);

describe('the microphone permission record', () => {
  it('invokes the three commands and reads the answer as a boolean', async () => {
    const host = new FakeHost().install();
    let granted: unknown = false;
    host.handle('get_microphone_permission_granted', () => granted);
    host.handle('grant_microphone_permission', () => ((granted = true), null));
    expect(await isMicrophonePermissionGranted()).toBe(false);
    expect(await grantMicrophonePermission()).toBe(true);
    expect(await isMicrophonePermissionGranted()).toBe(true);
    granted = 'yes';
    expect(await isMicrophonePermissionGranted()).toBe(false);
    reportMicrophoneAccessGranted();
    await Promise.resolve();
    expect(host.calls.map((c) => c.cmd)).toEqual([
      'get_microphone_permission_granted',
      'grant_microphone_permission',
      'get_microphone_permission_granted',
      'get_microphone_permission_granted',
      'report_microphone_access_granted',
    ]);
    expect(errors()).toEqual([]);
  });

  it('logs a failure and reports false', async () => {
    const host = new FakeHost().install();
    for (const cmd of [
      'grant_microphone_permission',
      'get_microphone_permission_granted',
      'report_microphone_access_granted',
    ])
      host.handle(cmd, () => {
        throw 'failed to persist mic permission: disk full';
      });
    expect(await grantMicrophonePermission()).toBe(false);
    expect(await isMicrophonePermissionGranted()).toBe(false);
    reportMicrophoneAccessGranted();
    await new Promise((r) => setTimeout(r, 0));
    expect(errors()).toEqual([
      ['Failed to grant microphone permission', { error: 'failed to persist mic permission: disk full' }],
      ['Failed to read microphone permission state', { error: 'failed to persist mic permission: disk full' }],
      ['Failed to report microphone access', { error: 'failed to persist mic permission: disk full' }],
    ]);
  });

  it('reports false outside the desktop shell', async () => {
    expect(await isMicrophonePermissionGranted()).toBe(false);
    expect(await grantMicrophonePermission()).toBe(false);
    expect(errors().map(([m]) => m)).toEqual([
      'Failed to read microphone permission state',
      'Failed to grant microphone permission',
    ]);
  });
});
