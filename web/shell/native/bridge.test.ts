import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../testing/fake_host';
import {
  BRIDGE_UNAVAILABLE,
  ByteChannel,
  currentWindow,
  emitEventTo,
  hasNativeBridge,
  hostFetch,
  invokeCommand,
  listenEvent,
} from '.';

afterEach(() => FakeHost.uninstall());

describe('without the bridge', () => {
  it('reports its absence and every call fails with one clear error', async () => {
    expect(hasNativeBridge()).toBe(false);
    await expect(invokeCommand('ws_send', { message: 'x' })).rejects.toThrow(BRIDGE_UNAVAILABLE);
    await expect(listenEvent('ws-message', () => {})).rejects.toThrow(BRIDGE_UNAVAILABLE);
    await expect(hostFetch('https://h/x')).rejects.toThrow(BRIDGE_UNAVAILABLE);
    expect(() => new ByteChannel()).toThrow(BRIDGE_UNAVAILABLE);
    expect(() => currentWindow()).toThrow(BRIDGE_UNAVAILABLE);
  });
});

describe('commands and events', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost('main').install();
  });

  it('passes the JSON answer through and turns an error text into an Error with that message', async () => {
    host.handle('get_cert_fingerprint', () => 'aa:bb');
    host.handle('ws_send', () => {
      throw 'WebSocket not connected';
    });
    expect(hasNativeBridge()).toBe(true);
    await expect(invokeCommand('get_cert_fingerprint', { host: 'h' })).resolves.toBe('aa:bb');
    const failure = await invokeCommand('ws_send', { message: 'x' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('WebSocket not connected');
  });

  it('hands a byte channel to the host by its id and delivers its messages in order', async () => {
    const channel = new ByteChannel();
    const got: number[][] = [];
    channel.onmessage = (data) => got.push([...new Uint8Array(data)]);
    await invokeCommand('start_screenshare_audio_capture', { onChunk: channel, nested: { list: [channel] } });
    expect(host.callsOf('start_screenshare_audio_capture')[0]).toEqual({
      onChunk: `__CHANNEL__:${channel.id}`,
      nested: { list: [`__CHANNEL__:${channel.id}`] },
    });
    host.sendOnChannel(channel.id, new Uint8Array([1, 2]));
    host.sendOnChannel(channel.id, new Uint8Array([3]));
    expect(got).toEqual([[1, 2], [3]]);
  });

  it('stops listening once, and only for its own listener', async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listenEvent<string>('ws-state', (e) => a.push(e.payload));
    await listenEvent<string>('ws-state', (e) => b.push(e.payload));
    host.fire('ws-state', 'open');
    stopA();
    stopA();
    host.fire('ws-state', 'closed');
    expect(a).toEqual(['open']);
    expect(b).toEqual(['open', 'closed']);
  });

  it('sends events to one window by label', async () => {
    await emitEventTo('toast-1', 'toast:navigate', { channelId: 3 });
    expect(host.callsOf('plugin:event|emit_to')).toEqual([
      { event: 'toast:navigate', payload: { channelId: 3 }, target: 'toast-1' },
    ]);
  });
});
