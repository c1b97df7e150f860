// The voice-message and audio player: a play button, a 50-bar waveform that
// is also the seek bar, and the time. One recording plays at a time in the
// page; when one ends, the next player below it starts by itself; the last
// chosen speed applies to every player. The playing one is published to one
// listener (the chat area's mini bar). `playBrowserVoice` plays for the
// attachment browser and reports through window events.
import { html, nothing, render } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import { DisposableScope } from '../shell/disposable';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import { readBodyUpTo } from './image_cache';
import { allowedMediaType, discardBody, isVoiceFileName, mediaFetch } from './media';
import {
  extractId3Cover,
  formatPlayerTime,
  mayDecodeWaveform,
  mayPreload,
  placeholderBarHeights,
  playedBarCount,
  PRELOAD_MAX_BYTES,
  waveformHeights,
} from './voice_rules';
import './attachments.css';

export { extractId3Cover } from './voice_rules';

const log = createLogger('voice-player');

export const SPEEDS = [1, 1.5, 2] as const;
export const BROWSER_VOICE_PAUSED = 'halvo:browser-voice-paused';
export const BROWSER_VOICE_RESUMED = 'halvo:browser-voice-resumed';
export const BROWSER_VOICE_END = 'halvo:browser-voice-end';
export const BROWSER_VOICE_TRACK_ENDED = 'halvo:browser-voice-track-ended';
export const BROWSER_VOICE_PAUSE = 'halvo:browser-voice-pause';
export const BROWSER_VOICE_RESUME = 'halvo:browser-voice-resume';

/** What the listener (the mini bar) gets of the recording that plays. */
export interface VoicePlayerHandle {
  audio: HTMLAudioElement;
  filename: string;
  getDuration(): number;
  getCurrentSpeed(): number;
  setSpeed(speed: number): void;
  pausePlayer(): void;
  playPlayer(): void;
  closePlayer(): void;
}

export type VoicePlayerListener = (handle: VoicePlayerHandle | null) => void;

export interface VoicePlayerView {
  element: HTMLElement;
  destroy(): void;
}

// ---- page-wide state ----

let sharedSpeed = 1;
let playing: { audio: HTMLAudioElement; reset: () => void } | null = null;
let cancelLoading: (() => void) | null = null;
let listener: VoicePlayerListener | null = null;

export function setVoicePlayerListener(next: VoicePlayerListener | null): void {
  listener = next;
}

function announce(handle: VoicePlayerHandle | null): void {
  try {
    listener?.(handle);
  } catch (error) {
    log.error('Voice player listener failed', { error: String(error) });
  }
}

function storeSpeed(speed: number): number {
  sharedSpeed = (SPEEDS as readonly number[]).includes(speed) ? speed : 1;
  return sharedSpeed;
}

/** Cancels a recording still loading for playback (its press gives up). */
function cancelOtherLoading(): void {
  const cancel = cancelLoading;
  cancelLoading = null;
  cancel?.();
}

/** Pauses the playing recording and runs its reset action; the playing state is cleared. */
function stopPlaying(): void {
  const current = playing;
  playing = null;
  if (!current) return;
  current.audio.pause();
  current.reset();
}

// ---- bodies, durations, waveforms ----

/** A recording's body: fetched whole up to `limit` bytes; null for a failure or a larger body. */
async function fetchRecording(
  url: string,
  limit: number | null,
  signal: AbortSignal,
): Promise<{ blob: Blob } | { tooLarge: true } | null> {
  try {
    const response = await mediaFetch(url, { signal });
    if (!response.ok) {
      discardBody(response);
      log.warn('Voice fetch failed', { status: response.status, url });
      return null;
    }
    const type = allowedMediaType(response.headers.get('content-type') ?? 'audio/webm');
    const body = limit === null ? await response.blob() : await readBodyUpTo(response, limit);
    if (body === null) return { tooLarge: true };
    return { blob: body.slice(0, body.size, type) };
  } catch (error) {
    if (!signal.aborted) log.warn('Voice fetch error', { url, error: String(error) });
    return null;
  }
}

/** The duration a temporary element reads from the metadata; NaN when it cannot tell. */
function metadataDuration(blob: Blob): Promise<number> {
  return new Promise((resolve) => {
    const probe = document.createElement('audio');
    probe.preload = 'metadata';
    const objectUrl = URL.createObjectURL(blob);
    let finished = false;
    const done = (value: number): void => {
      if (finished) return;
      finished = true;
      probe.removeAttribute('src');
      probe.load();
      URL.revokeObjectURL(objectUrl);
      resolve(value);
    };
    // "canplay" follows the metadata; an engine that skips the metadata event still sends it.
    probe.addEventListener('loadedmetadata', () => done(probe.duration), { once: true });
    probe.addEventListener('canplay', () => done(probe.duration), { once: true });
    probe.addEventListener('error', () => done(Number.NaN), { once: true });
    probe.src = objectUrl;
  });
}

// Decoding gives every sample at full rate in memory: one file at a time.
let decodeQueue: Promise<unknown> = Promise.resolve();

/** Bar heights and the decoded duration, or null when the recording may not or cannot be decoded. */
export function decodeWaveform(blob: Blob, duration: number): Promise<{ heights: number[]; duration: number } | null> {
  if (!mayDecodeWaveform(duration, blob.size)) return Promise.resolve(null);
  const run = async (): Promise<{ heights: number[]; duration: number } | null> => {
    if (typeof OfflineAudioContext !== 'function') return null;
    try {
      const context = new OfflineAudioContext(1, 1, 48_000);
      const buffer = await context.decodeAudioData(await blob.arrayBuffer());
      return { heights: waveformHeights(buffer.getChannelData(0)), duration: buffer.duration };
    } catch (error) {
      log.debug('Waveform decode failed', { error: String(error) });
      return null;
    }
  };
  const result = decodeQueue.then(run, run);
  decodeQueue = result.catch(() => null);
  return result;
}

const finitePositive = (n: number | null | undefined): n is number =>
  typeof n === 'number' && Number.isFinite(n) && n > 0;

// ---- the player element ----

/** The voice or audio player for the recording at `url`; `size`, when known, spares a fetch that would be refused. */
export function VoiceMessagePlayer(url: string, filename: string, size?: number): VoicePlayerView {
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'voice-message';
  const isVoice = isVoiceFileName(filename);
  const playIcon = renderIcon('play', 16);
  const pauseIcon = renderIcon('pause', 16);

  let bars = placeholderBarHeights();
  let played = 0;
  let timeText = '0:00';
  let isPlayingIcon = false;
  let loading = false;
  let coverUrl: string | null = null;

  let bytes: Blob | null = null;
  /** The preload's outcome: the bytes, or null (failed, or deferred to the first press). */
  let preload: Promise<Blob | null>;
  let deferred = false;
  let audio: HTMLAudioElement | null = null;
  let audioUrl: string | null = null;
  let fallbackDuration: number | null = null;
  let speedIndex = SPEEDS.indexOf(sharedSpeed as 1);
  let waveformDone = false;
  let frame: number | null = null;
  let seeking = false;
  const fetches = new AbortController();
  scope.addCleanup(() => fetches.abort());

  const duration = (): number => {
    if (audio && finitePositive(audio.duration)) return audio.duration;
    return fallbackDuration ?? Number.NaN;
  };
  const showDuration = (): void => {
    timeText = formatPlayerTime(duration());
  };

  const draw = (): void => {
    if (scope.destroyed) return;
    render(
      html`<div class="vm-main-row">
        <button
          class=${classMap({ 'vm-play-btn': true, loading, 'vm-play-btn--has-art': coverUrl !== null })}
          type="button"
          aria-label="Play"
          ?disabled=${loading}
          style=${styleMap(coverUrl !== null ? { backgroundImage: `url("${coverUrl}")` } : {})}
          @click=${press}
        >
          ${isPlayingIcon ? pauseIcon : playIcon}
        </button>
        <div class="vm-right">
          ${isVoice ? nothing : html`<div class="vm-filename">${filename}</div>`}
          <div
            class="vm-waveform"
            @pointerdown=${seekStart}
            @pointermove=${seekMove}
            @pointerup=${seekEnd}
            @pointercancel=${seekEnd}
          >
            ${bars.map(
              (h, n) =>
                html`<div
                  class=${classMap({ 'vm-wbar': true, 'vm-wbar--played': n < played })}
                  style=${styleMap({ height: `${h}%` })}
                ></div>`,
            )}
          </div>
          <div class="vm-meta"><span class="vm-time">${timeText}</span></div>
        </div>
      </div>`,
      element,
    );
  };

  const showProgress = (): void => {
    if (!audio) return;
    const total = duration();
    played = finitePositive(total) ? playedBarCount(audio.currentTime / total) : 0;
    timeText =
      audio.paused && audio.currentTime === 0
        ? formatPlayerTime(total)
        : `${formatPlayerTime(audio.currentTime)} / ${formatPlayerTime(total)}`;
    draw();
  };
  const loop = (): void => {
    showProgress();
    frame = requestAnimationFrame(loop);
  };
  const startLoop = (): void => {
    if (frame === null) frame = requestAnimationFrame(loop);
  };
  const stopLoop = (): void => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  scope.addCleanup(stopLoop);

  const clearProgress = (): void => {
    played = 0;
    showDuration();
    draw();
  };

  const computeWaveform = (): void => {
    if (waveformDone || !bytes) return;
    waveformDone = true;
    void decodeWaveform(bytes, duration()).then((result) => {
      if (!result || scope.destroyed) return;
      bars = result.heights;
      if (fallbackDuration === null && finitePositive(result.duration)) fallbackDuration = result.duration;
      if (!audio) showDuration();
      draw();
    });
  };

  const resetAction = (): void => {
    stopLoop();
    isPlayingIcon = false;
    if (audio) audio.currentTime = 0;
    clearProgress();
  };

  const handle: VoicePlayerHandle = {
    get audio() {
      return audio!;
    },
    filename,
    getDuration: duration,
    getCurrentSpeed: () => SPEEDS[speedIndex] ?? 1,
    setSpeed(speed) {
      const value = storeSpeed(speed);
      speedIndex = SPEEDS.indexOf(value as 1);
      if (audio) audio.playbackRate = value;
    },
    pausePlayer() {
      audio?.pause();
      stopLoop();
      isPlayingIcon = false;
      draw();
    },
    playPlayer() {
      if (!audio) return;
      audio.play().catch(() => undefined);
      isPlayingIcon = true;
      startLoop();
      draw();
    },
    closePlayer() {
      if (!audio) return;
      audio.pause();
      resetAction();
      if (playing?.audio === audio) {
        playing = null;
        announce(null);
      }
    },
  };

  const becomePlaying = (el: HTMLAudioElement): void => {
    el.playbackRate = sharedSpeed;
    speedIndex = SPEEDS.indexOf(sharedSpeed as 1);
    playing = { audio: el, reset: resetAction };
    el.play().catch((error) => log.warn('Playback refused', { error: String(error) }));
    isPlayingIcon = true;
    startLoop();
    draw();
    announce(handle);
  };

  const onEnded = (): void => {
    if (!audio) return;
    stopLoop();
    isPlayingIcon = false;
    clearProgress();
    const all = [...document.querySelectorAll<HTMLElement>('.voice-message')];
    const next = all[all.indexOf(element) + 1];
    if (all.includes(element) && next) {
      if (playing?.audio === audio) playing = null;
      next.querySelector<HTMLButtonElement>('.vm-play-btn')?.click();
    } else if (playing?.audio === audio) {
      audio.currentTime = 0;
    }
  };

  const makeAudio = async (blob: Blob): Promise<HTMLAudioElement> => {
    const el = document.createElement('audio');
    el.preload = 'auto';
    audioUrl = URL.createObjectURL(blob);
    el.addEventListener('ended', onEnded, { signal: scope.signal });
    el.addEventListener('timeupdate', () => showProgress(), { signal: scope.signal });
    el.addEventListener(
      'durationchange',
      () => {
        if (fallbackDuration === null && finitePositive(el.duration)) fallbackDuration = el.duration;
      },
      { signal: scope.signal },
    );
    const ready = new Promise<void>((resolve) => {
      el.addEventListener('loadedmetadata', () => resolve(), { once: true });
      el.addEventListener('canplay', () => resolve(), { once: true });
      el.addEventListener('error', () => resolve(), { once: true });
    });
    el.src = audioUrl;
    el.currentTime = 0;
    el.playbackRate = sharedSpeed;
    await ready;
    return el;
  };

  async function press(): Promise<void> {
    if (audio && audio.paused) {
      cancelOtherLoading();
      if (playing && playing.audio !== audio) stopPlaying();
      becomePlaying(audio);
      return;
    }
    if (audio) {
      audio.pause();
      stopLoop();
      isPlayingIcon = false;
      draw();
      return;
    }
    if (loading) return;
    if (!bytes) {
      cancelOtherLoading();
      let cancelled = false;
      const cancel = (): void => {
        cancelled = true;
      };
      cancelLoading = cancel;
      loading = true;
      draw();
      const got = deferred ? await fetchDeferred() : await preload;
      loading = false;
      draw();
      if (cancelLoading === cancel) cancelLoading = null;
      if (cancelled || scope.destroyed || !got) return;
    }
    if (!bytes || audio) return;
    stopPlaying();
    const el = await makeAudio(bytes);
    if (scope.destroyed) return;
    audio = el;
    showDuration();
    becomePlaying(el);
    computeWaveform();
  }

  /** A body too large to preload: fetched whole at the first press, never decoded. */
  async function fetchDeferred(): Promise<Blob | null> {
    const got = await fetchRecording(url, null, fetches.signal);
    if (got && 'blob' in got) {
      bytes = got.blob;
      deferred = false;
      waveformDone = true;
      return bytes;
    }
    return null;
  }

  function seekTo(event: PointerEvent): void {
    const total = duration();
    if (!audio || !finitePositive(total)) return;
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const fraction = box.width > 0 ? Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)) : 0;
    audio.currentTime = fraction * total;
    showProgress();
  }
  function seekStart(event: PointerEvent): void {
    if (!audio || !finitePositive(duration())) return;
    seeking = true;
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    seekTo(event);
  }
  function seekMove(event: PointerEvent): void {
    if (seeking) seekTo(event);
  }
  function seekEnd(): void {
    seeking = false;
  }

  const preloadNow = async (): Promise<Blob | null> => {
    if (!mayPreload(size ?? null)) {
      deferred = true;
      return null;
    }
    const got = await fetchRecording(url, PRELOAD_MAX_BYTES, fetches.signal);
    if (!got || scope.destroyed) return null;
    if ('tooLarge' in got) {
      deferred = true;
      return null;
    }
    bytes = got.blob;
    const measured = await metadataDuration(got.blob);
    if (scope.destroyed) return bytes;
    if (finitePositive(measured)) {
      fallbackDuration = measured;
      if (!audio) timeText = formatPlayerTime(measured);
    }
    if (!isVoice) {
      const cover = extractId3Cover(new Uint8Array(await got.blob.arrayBuffer()));
      if (cover !== null) {
        if (scope.destroyed) URL.revokeObjectURL(cover);
        else coverUrl = cover;
      }
    }
    draw();
    computeWaveform();
    return bytes;
  };

  draw();
  preload = preloadNow();

  scope.addCleanup(() => {
    if (audio) {
      audio.pause();
      if (playing?.audio === audio) {
        playing = null;
        announce(null);
      }
      audio.removeAttribute('src');
      audio.load();
    }
    if (audioUrl !== null) URL.revokeObjectURL(audioUrl);
    if (coverUrl !== null) URL.revokeObjectURL(coverUrl);
    audioUrl = null;
    coverUrl = null;
  });

  return {
    element,
    destroy() {
      scope.destroy();
      render(nothing, element);
    },
  };
}

// ---- the attachment browser's player ----

function send(name: string, url?: string): void {
  window.dispatchEvent(
    url === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail: { url }, cancelable: true }),
  );
}

/** Plays a recording for the attachment browser; the browser follows it through window events. */
export async function playBrowserVoice(url: string, filename: string): Promise<void> {
  cancelOtherLoading();
  stopPlaying();
  let cancelled = false;
  const fetches = new AbortController();
  const cancel = (): void => {
    cancelled = true;
    fetches.abort();
  };
  cancelLoading = cancel;
  const got = await fetchRecording(url, null, fetches.signal);
  if (cancelLoading === cancel) cancelLoading = null;
  if (cancelled || !got || !('blob' in got)) return;
  const blob = got.blob;

  let fallback: number | null = null;
  void metadataDuration(blob).then((d) => {
    if (fallback === null && finitePositive(d)) fallback = d;
    return decodeWaveform(blob, d).then((r) => {
      if (fallback === null && r && finitePositive(r.duration)) fallback = r.duration;
    });
  });

  const audio = document.createElement('audio');
  const objectUrl = URL.createObjectURL(blob);
  const life = new AbortController();
  let released = false;
  let speedIndex = SPEEDS.indexOf(sharedSpeed as 1);
  const release = (): void => {
    if (released) return;
    released = true;
    life.abort();
    audio.pause();
    audio.removeAttribute('src');
    audio.load();
    URL.revokeObjectURL(objectUrl);
  };
  const ready = new Promise<void>((resolve) => {
    audio.addEventListener('loadedmetadata', () => resolve(), { once: true });
    audio.addEventListener('canplay', () => resolve(), { once: true });
    audio.addEventListener('error', () => resolve(), { once: true });
  });
  audio.src = objectUrl;
  audio.playbackRate = sharedSpeed;
  await ready;

  const isPlaying = (): boolean => playing?.audio === audio;
  const handle: VoicePlayerHandle = {
    audio,
    filename,
    getDuration: () => (finitePositive(audio.duration) ? audio.duration : (fallback ?? Number.NaN)),
    getCurrentSpeed: () => SPEEDS[speedIndex] ?? 1,
    setSpeed(speed) {
      const value = storeSpeed(speed);
      speedIndex = SPEEDS.indexOf(value as 1);
      audio.playbackRate = value;
    },
    pausePlayer() {
      audio.pause();
      send(BROWSER_VOICE_PAUSED, url);
    },
    playPlayer() {
      audio.play().catch(() => undefined);
      send(BROWSER_VOICE_RESUMED, url);
    },
    closePlayer() {
      audio.pause();
      if (!released) audio.currentTime = 0;
      if (isPlaying()) {
        playing = null;
        announce(null);
        send(BROWSER_VOICE_END);
      }
      release();
    },
  };

  playing = {
    audio,
    reset: () => {
      if (!released) audio.currentTime = 0;
      release();
      send(BROWSER_VOICE_END, url);
    },
  };

  audio.addEventListener(
    'ended',
    () => {
      if (!isPlaying()) {
        release();
        return;
      }
      const event = new CustomEvent(BROWSER_VOICE_TRACK_ENDED, { detail: { url }, cancelable: true });
      const proceed = window.dispatchEvent(event);
      if (!proceed) {
        if (isPlaying()) playing = null;
        announce(null);
        release();
      } else {
        audio.currentTime = 0;
        send(BROWSER_VOICE_PAUSED, url);
      }
    },
    { signal: life.signal },
  );
  window.addEventListener(BROWSER_VOICE_PAUSE, () => audio.pause(), { signal: life.signal });
  window.addEventListener(
    BROWSER_VOICE_RESUME,
    () => {
      audio.play().catch(() => undefined);
      send(BROWSER_VOICE_RESUMED, url);
    },
    { signal: life.signal },
  );

  audio.play().catch((error) => log.warn('Playback refused', { error: String(error) }));
  announce(handle);
}
