import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PRELOAD_MAX_BYTES } from './voice_rules';
import {
  BROWSER_VOICE_END,
  BROWSER_VOICE_TRACK_ENDED,
  VoiceMessagePlayer,
  decodeWaveform,
  playBrowserVoice,
  setVoicePlayerListener,
  type VoicePlayerHandle,
  type VoicePlayerView,
} from './voice_player';

const MiB = 1024 * 1024;
let fetchMock: ReturnType<typeof vi.fn>;
let handles: Array<VoicePlayerHandle | null>;
let views: VoicePlayerView[];
const revoked: string[] = [];

beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { headers: { 'content-type': 'audio/webm' } }));
  vi.stubGlobal('fetch', fetchMock);
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:test/${++n}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
  handles = [];
  views = [];
  setVoicePlayerListener((h) => handles.push(h));
});
afterEach(() => {
  for (const v of views) v.destroy();
  setVoicePlayerListener(null);
  revoked.length = 0;
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

function player(url: string, name = 'voice-1.webm', size?: number) {
  const view = VoiceMessagePlayer(url, name, size);
  views.push(view);
  document.body.append(view.element);
  const button = view.element.querySelector<HTMLButtonElement>('.vm-play-btn')!;
  return { view, el: view.element, press: () => button.click() };
}

const lastHandle = () => handles.filter((h) => h !== null).at(-1)!;

describe('voice message player', () => {
  it('draws the placeholder waveform and "0:00"; a voice message has no file name, a song has', () => {
    const voice = player('/v/1');
    expect(voice.el.querySelectorAll('.vm-wbar')).toHaveLength(50);
    expect(voice.el.querySelector('.vm-time')?.textContent).toBe('0:00');
    expect(voice.el.querySelector('.vm-filename')).toBeNull();
    expect(player('/s/1', 'song.mp3').el.querySelector('.vm-filename')?.textContent).toBe('song.mp3');
  });

  it('plays one recording at a time, rewinding the first; the next starts by itself at the shared speed', async () => {
    const a = player('/v/a');
    const b = player('/v/b');
    a.press();
    await vi.waitFor(() => expect(handles).toHaveLength(1));
    const first = lastHandle();
    expect(first.audio.paused).toBe(false);
    first.setSpeed(2);
    first.audio.currentTime = 0.5;

    b.press();
    await vi.waitFor(() => expect(handles).toHaveLength(2));
    const second = lastHandle();
    expect([first.audio.paused, first.audio.currentTime]).toEqual([true, 0]);
    expect([second.audio.playbackRate, second.getCurrentSpeed()]).toEqual([2, 2]);

    // The last one ends: it rewinds and nothing else starts.
    second.audio.currentTime = 1;
    second.audio.pause();
    second.audio.dispatchEvent(new Event('ended'));
    await new Promise((r) => setTimeout(r, 20));
    expect(handles).toHaveLength(2);
    expect(second.audio.currentTime).toBe(0);

    // The first ends: the one below it plays on.
    a.press();
    await vi.waitFor(() => expect(first.audio.paused).toBe(false));
    first.audio.pause();
    first.audio.dispatchEvent(new Event('ended'));
    await vi.waitFor(() => expect(second.audio.paused).toBe(false));
    expect(lastHandle()).toBe(second);
  });

  it('closing from the handle tells the listener none; a failed download leaves "0:00" and a press does nothing', async () => {
    const a = player('/v/a');
    a.press();
    await vi.waitFor(() => expect(handles).toHaveLength(1));
    lastHandle().closePlayer();
    expect(handles.at(-1)).toBeNull();

    fetchMock.mockImplementation(async () => new Response('gone', { status: 404 }));
    const failed = player('/v/gone');
    failed.press();
    await new Promise((r) => setTimeout(r, 30));
    expect(handles).toHaveLength(2);
    expect(failed.el.querySelector('.vm-time')?.textContent).toBe('0:00');
    expect(failed.el.querySelector<HTMLButtonElement>('.vm-play-btn')!.disabled).toBe(false);
  });

  it('a body over 16 MiB is not preloaded (by size, or counted while read) and comes whole at the first press', async () => {
    const big = player('/v/big', 'voice-2.webm', PRELOAD_MAX_BYTES + 1);
    await new Promise((r) => setTimeout(r, 20));
    expect(fetchMock).not.toHaveBeenCalled();
    big.press();
    await vi.waitFor(() => expect(handles).toHaveLength(1));
    expect(fetchMock).toHaveBeenCalledTimes(1);

    let cancelled = false;
    let read = 0;
    fetchMock.mockImplementationOnce(
      async () =>
        new Response(
          new ReadableStream({
            pull(c) {
              read += MiB;
              c.enqueue(new Uint8Array(MiB));
            },
            cancel() {
              cancelled = true;
            },
          }),
        ),
    );
    player('/v/endless');
    await vi.waitFor(() => expect(cancelled).toBe(true));
    // The stream runs a piece or two ahead of the reader.
    expect(read).toBeLessThanOrEqual(PRELOAD_MAX_BYTES + 2 * MiB);
  });

  it('takes the decoded waveform and duration, and seeks where the waveform is pressed', async () => {
    const samples = Float32Array.from({ length: 5000 }, (_, i) => (i < 2500 ? 0.1 : 0.5));
    vi.stubGlobal(
      'OfflineAudioContext',
      class {
        async decodeAudioData() {
          return { duration: 4, getChannelData: () => samples };
        }
      },
    );
    const a = player('/v/wave');
    const heights = () => [...a.el.querySelectorAll<HTMLElement>('.vm-wbar')].map((b) => b.style.height);
    await vi.waitFor(() => expect(heights()[49]).toBe('100%'));
    expect(heights()[0]).toBe('20%');
    expect(a.el.querySelector('.vm-time')?.textContent).toBe('00:04');

    a.press();
    await vi.waitFor(() => expect(handles).toHaveLength(1));
    const audio = lastHandle().audio;
    const wave = a.el.querySelector<HTMLElement>('.vm-waveform')!;
    vi.spyOn(wave, 'getBoundingClientRect').mockReturnValue({ left: 100, width: 200 } as DOMRect);
    wave.dispatchEvent(new PointerEvent('pointerdown', { clientX: 150, pointerId: 1 }));
    expect(audio.currentTime).toBe(1);
    wave.dispatchEvent(new PointerEvent('pointermove', { clientX: 400, pointerId: 1 }));
    expect(audio.currentTime).toBe(4);
    wave.dispatchEvent(new PointerEvent('pointerup', { pointerId: 1 }));
    wave.dispatchEvent(new PointerEvent('pointermove', { clientX: 100, pointerId: 1 }));
    expect(audio.currentTime).toBe(4);
    expect(a.el.querySelectorAll('.vm-wbar--played')).toHaveLength(50);
  });

  it('going away stops the playing recording and revokes its object URL', async () => {
    const a = player('/v/a');
    a.press();
    await vi.waitFor(() => expect(handles).toHaveLength(1));
    const audio = lastHandle().audio;
    const src = audio.getAttribute('src')!;
    a.view.destroy();
    expect(audio.paused).toBe(true);
    expect(handles.at(-1)).toBeNull();
    expect(revoked).toContain(src);
  });
});

describe('waveform decoding', () => {
  it.each([
    // duration, size, decoded
    [60, 1 * MiB, true],
    [15 * 60, 1 * MiB, true],
    [15 * 60 + 1, 1 * MiB, false],
    [Infinity, 4 * MiB, true],
    [Infinity, 4 * MiB + 1, false],
    [60, 16 * MiB + 1, false],
  ])('duration %s, %s bytes: decoded %s', async (duration, size, decoded) => {
    const decode = vi.fn(async () => ({ duration: 1, getChannelData: () => new Float32Array(100).fill(0.5) }));
    vi.stubGlobal(
      'OfflineAudioContext',
      class {
        decodeAudioData = decode;
      },
    );
    const got = await decodeWaveform(new Blob([new Uint8Array(size)]), duration);
    expect(decode).toHaveBeenCalledTimes(decoded ? 1 : 0);
    expect(got === null).toBe(!decoded);
  });

  it('decodes one file at a time', async () => {
    let running = 0;
    let most = 0;
    vi.stubGlobal(
      'OfflineAudioContext',
      class {
        async decodeAudioData() {
          most = Math.max(most, ++running);
          await new Promise((r) => setTimeout(r, 5));
          running--;
          return { duration: 1, getChannelData: () => new Float32Array(50) };
        }
      },
    );
    await Promise.all([1, 2, 3].map(() => decodeWaveform(new Blob([new Uint8Array(10)]), 1)));
    expect(most).toBe(1);
  });
});

describe('playBrowserVoice', () => {
  it('plays, and at the end asks whether the browser plays on; a cancel hands over, else it rewinds', async () => {
    const ends: string[] = [];
    const onEnd = (e: Event) => ends.push(JSON.stringify((e as CustomEvent).detail ?? null));
    window.addEventListener(BROWSER_VOICE_END, onEnd);
    await playBrowserVoice('/v/a', 'voice-1.webm');
    const first = lastHandle();
    expect(first.audio.paused).toBe(false);

    const cancelNext = (e: Event) => e.preventDefault();
    window.addEventListener(BROWSER_VOICE_TRACK_ENDED, cancelNext, { once: true });
    first.audio.dispatchEvent(new Event('ended'));
    expect(handles.at(-1)).toBeNull();

    await playBrowserVoice('/v/b', 'voice-2.webm');
    const second = lastHandle();
    second.audio.currentTime = 1;
    second.audio.dispatchEvent(new Event('ended'));
    expect(second.audio.currentTime).toBe(0);

    // A message player starting resets the browser's recording, which reports its end.
    const p = player('/v/c');
    p.press();
    await vi.waitFor(() => expect(ends).toEqual([JSON.stringify({ url: '/v/b' })]));
    window.removeEventListener(BROWSER_VOICE_END, onEnd);
  });
});
