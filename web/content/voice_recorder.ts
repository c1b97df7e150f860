// Voice messages recorded in the composer's input box: press and hold the
// microphone button to record and release to send, slide up to lock, slide
// away to cancel. A locked recording can be paused; while paused, what was
// recorded so far can be played and trimmed at both ends before sending.
// The result is uploaded as "voice-<ms>.webm" (or .ogg) and sent as a
// message with that one attachment and empty text.
import { html, render, svg } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import type { ProgressCallback, UploadResult } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import type { SendAnswer } from './composer_rules';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { createLogger } from '../shell/logger';
import {
  CHUNK_MS,
  DURATION_WAIT_MS,
  HOLD_DELAY_MS,
  HOLD_HINT_MS,
  KNOB_TRAVEL_PX,
  MAX_RECORDING_SECONDS,
  chooseRecordingType,
  formatRecTime,
  formatTrimTime,
  holdGesture,
  moveEndHandle,
  moveStartHandle,
  needsTrim,
  playStart,
  seekTime,
  trimSpan,
  usableDuration,
  voiceFileName,
  type TrimSelection,
} from './voice_recorder_rules';
import './voice_recorder.css';

const log = createLogger('voiceRecorder');

export interface ErrorLineAction {
  label: string;
  run: () => void;
}

export interface VoiceRecorderOptions {
  /** The composer's upload; no queued row and no progress are shown. */
  onUploadFile: (file: File, onProgress?: ProgressCallback) => Promise<UploadResult>;
  /** The composer's send: content, reply message id or none, attachment ids; a refused send keeps the reply. */
  onSend: (content: string, replyTo: Id | null, attachmentIds: string[]) => SendAnswer | void;
  /** The message the composer replies to, or none. */
  replyTo: () => Id | null;
  clearReply: () => void;
  /** The composer's error line, with an optional action button. */
  showError: (text: string, action?: ErrorLineAction) => void;
  /** Told when recording begins and ends, so the composer redraws its buttons. */
  onRecordingChange?: (recording: boolean) => void;
}

export interface VoiceRecorder {
  /** The hold hint, the lock hint and the recording bar (first in the input box). */
  readonly leading: HTMLElement;
  /** The microphone button and the recording send button. */
  readonly buttons: HTMLElement;
  /** Places both parts: `leading` first in the box, `buttons` before `before` (else last). */
  mount(inputBox: HTMLElement, before?: Node | null): void;
  isRecording(): boolean;
  /** Cancels a running recording or trim without sending; a failed recording can no longer be sent again. */
  destroy(): void;
}

interface Session {
  stream: MediaStream;
  recorder: MediaRecorder;
  chunks: Blob[];
  type: string;
  cancelled: boolean;
}

interface Preview {
  audio: HTMLAudioElement;
  url: string;
  duration: number;
  position: number;
  playing: boolean;
  frame: number | null;
}

const LOCK_ICON = svg`<svg class="icon" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor"
  stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
  <rect x="5" y="11" width="14" height="10" rx="2"></rect><path d="M8 11V7a4 4 0 0 1 8 0v4"></path></svg>`;

export function createVoiceRecorder(options: VoiceRecorderOptions): VoiceRecorder {
  const scope = new DisposableScope();
  const leading = document.createElement('div');
  leading.className = 'voice-rec-slot';
  const buttons = document.createElement('div');
  buttons.className = 'voice-rec-slot';
  const icons = {
    mic: renderIcon('mic', 20),
    send: renderIcon('send', 20),
    pause: renderIcon('pause', 14),
    play: renderIcon('play', 14),
    trimPlay: renderIcon('play', 14),
    trimPause: renderIcon('pause', 14),
  };
  let inputBox: HTMLElement | null = null;

  // Pointer gesture on the microphone button.
  let holdTimer: ReturnType<typeof setTimeout> | null = null;
  let hintTimer: ReturnType<typeof setTimeout> | null = null;
  let startX = 0;
  let startY = 0;
  let pointerId: number | null = null;

  // Recording.
  let starting = false;
  let startAbandoned = false;
  let session: Session | null = null;
  let recording = false;
  let locked = false;
  let paused = false;
  let cancelMark = false;
  let lockProgress = 0;
  let hintVisible = false;
  let elapsed = 0;
  let counter: ReturnType<typeof setInterval> | null = null;

  // Trim mode.
  let selection: TrimSelection = { start: 0, end: 1 };
  let preview: Preview | null = null;
  let trimMode = false;
  let pauseGeneration = 0;
  let dragging: 'start' | 'end' | null = null;

  // Sending.
  let trimAbort: (() => void) | null = null;

  const el = <T extends Element>(sel: string): T | null => (inputBox ?? leading).querySelector<T>(sel);

  function draw(): void {
    if (scope.destroyed) return;
    inputBox?.classList.toggle('rec-hold', recording && !locked);
    inputBox?.classList.toggle('rec-locked', recording && locked);
    const duration = preview?.duration ?? 0;
    const pos = preview ? preview.position : 0;
    const pct = (f: number) => `${(f * 100).toFixed(3)}%`;
    render(
      html`<div class=${classMap({ 'mic-hold-hint': true, visible: hintVisible })} role="status">
          ${translate('input.holdToRecord')}
        </div>
        <div
          class=${classMap({ 'lock-hint': true, locked })}
          style=${styleMap({ '--lock-p': String(lockProgress) })}
          aria-hidden=${locked ? 'false' : 'true'}
        >
          <span class="lock-icon">${LOCK_ICON}</span>
          <span class="lock-track"
            ><span
              class="lock-knob"
              style=${styleMap({ transform: `translateY(${-lockProgress * KNOB_TRAVEL_PX}px)` })}
            ></span
          ></span>
          <button
            type="button"
            class="lock-pause-btn"
            aria-label=${translate('input.pauseVoice')}
            @click=${() => (paused ? resume() : pause())}
          >
            ${paused ? icons.play : icons.pause}
          </button>
        </div>
        <div class=${classMap({ 'rec-bar': true, 'trim-mode': trimMode })}>
          <span class="rec-dot"></span>
          <span class="rec-time-display">${formatRecTime(elapsed)}</span>
          ${
            trimMode && preview
              ? html`<div class="rec-trim-player">
                  <button
                    type="button"
                    class="rec-trim-play"
                    aria-label=${translate('input.playVoice')}
                    @click=${togglePlay}
                  >
                    ${preview.playing ? icons.trimPause : icons.trimPlay}
                  </button>
                  <div class="rec-trim-track" @pointerdown=${trackDown}>
                    <div
                      class="rec-trim-sel"
                      style=${styleMap({ left: pct(selection.start), width: pct(selection.end - selection.start) })}
                    ></div>
                    <div
                      class="rec-trim-pos"
                      style=${styleMap({ left: pct(duration > 0 ? Math.min(1, pos / duration) : 0) })}
                    ></div>
                    <div
                      class="rec-trim-handle rec-trim-handle-start"
                      style=${styleMap({ left: pct(selection.start) })}
                      @pointerdown=${(e: PointerEvent) => handleDown(e, 'start')}
                    ></div>
                    <div
                      class="rec-trim-handle rec-trim-handle-end"
                      style=${styleMap({ left: pct(selection.end) })}
                      @pointerdown=${(e: PointerEvent) => handleDown(e, 'end')}
                    ></div>
                  </div>
                  <span class="rec-trim-time">${formatTrimTime(pos, duration)}</span>
                </div>`
              : html`<span class="rec-hint">${translate('input.recHint')}</span>`
          }
          <button
            type="button"
            class="rec-cancel-btn"
            aria-label=${translate('input.cancelVoice')}
            @click=${() => cancel()}
          >
            ${translate('input.cancelVoice')}
          </button>
        </div>`,
      leading,
    );
    render(
      html`<button
          type="button"
          class=${classMap({ 'mic-btn': true, recording, 'rec-cancel': cancelMark })}
          aria-label=${translate('input.recordVoice')}
          @pointerdown=${micDown}
          @pointermove=${micMove}
          @pointerup=${micUp}
          @pointercancel=${micCancel}
          @contextmenu=${(e: Event) => e.preventDefault()}
        >
          ${icons.mic}
        </button>
        <button
          type="button"
          class="rec-send-btn"
          aria-label=${translate('input.sendMessage')}
          @click=${() => stopAndSend()}
        >
          ${icons.send}
        </button>`,
      buttons,
    );
  }

  // --- the microphone button ---

  function micDown(e: PointerEvent): void {
    if (recording || starting || e.button !== 0) return;
    const button = e.currentTarget as HTMLElement;
    try {
      button.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is already gone
    }
    pointerId = e.pointerId;
    startX = e.clientX;
    startY = e.clientY;
    holdTimer = setTimeout(() => {
      holdTimer = null;
      void start();
    }, HOLD_DELAY_MS);
  }

  function micMove(e: PointerEvent): void {
    if (!recording || locked || e.pointerId !== pointerId) return;
    const g = holdGesture(startX, startY, e.clientX, e.clientY);
    if (g.kind === 'lock') {
      try {
        (e.currentTarget as HTMLElement).releasePointerCapture(e.pointerId);
      } catch {
        // not captured any more
      }
      cancelMark = false;
      lock();
      return;
    }
    lockProgress = g.progress;
    cancelMark = g.cancel;
    draw();
  }

  function micUp(e: PointerEvent): void {
    if (e.pointerId !== pointerId) return;
    if (holdTimer !== null) {
      clearTimeout(holdTimer);
      holdTimer = null;
      showHint();
      return;
    }
    if (starting) {
      // Released before the microphone was there: nothing was recorded yet.
      startAbandoned = true;
      return;
    }
    if (recording && !locked) {
      if (cancelMark) cancel();
      else stopAndSend();
    }
  }

  function micCancel(e: PointerEvent): void {
    if (e.pointerId !== pointerId) return;
    if (holdTimer !== null) {
      clearTimeout(holdTimer);
      holdTimer = null;
      return;
    }
    if (starting) startAbandoned = true;
    else if (recording && !locked) cancel();
  }

  function showHint(): void {
    hintVisible = true;
    if (hintTimer !== null) clearTimeout(hintTimer);
    hintTimer = setTimeout(() => {
      hintTimer = null;
      hintVisible = false;
      draw();
    }, HOLD_HINT_MS);
    draw();
  }

  // --- recording ---

  async function start(): Promise<void> {
    starting = true;
    startAbandoned = false;
    let stream: MediaStream | null = null;
    let recorder: MediaRecorder;
    let type: string;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      type = chooseRecordingType((t) => MediaRecorder.isTypeSupported(t));
      recorder = new MediaRecorder(stream, { mimeType: type });
    } catch (error) {
      starting = false;
      stream?.getTracks().forEach((t) => t.stop());
      if (scope.destroyed) return;
      log.warn('No microphone for a voice message', { error: String(error) });
      options.showError(translate('input.micAccessDenied'));
      return;
    }
    starting = false;
    if (scope.destroyed || startAbandoned) {
      stream.getTracks().forEach((t) => t.stop());
      return;
    }
    const s: Session = { stream, recorder, chunks: [], type, cancelled: false };
    session = s;
    recorder.addEventListener('dataavailable', (e: BlobEvent) => {
      if (e.data && e.data.size > 0) s.chunks.push(e.data);
    });
    recorder.addEventListener('stop', () => void onStopped(s));
    try {
      recorder.start(CHUNK_MS);
    } catch (error) {
      session = null;
      stream.getTracks().forEach((t) => t.stop());
      log.warn('The recorder did not start', { error: String(error) });
      options.showError(translate('input.micAccessDenied'));
      return;
    }
    recording = true;
    locked = false;
    paused = false;
    cancelMark = false;
    lockProgress = 0;
    elapsed = 0;
    selection = { start: 0, end: 1 };
    counter = setInterval(tick, 1000);
    options.onRecordingChange?.(true);
    draw();
  }

  function tick(): void {
    if (paused || !recording) return;
    elapsed += 1;
    if (elapsed >= MAX_RECORDING_SECONDS) {
      stopAndSend();
      return;
    }
    draw();
  }

  function lock(): void {
    if (!recording || locked) return;
    locked = true;
    lockProgress = 1;
    draw();
  }

  function pause(): void {
    const s = session;
    if (!s || !locked || paused || s.recorder.state !== 'recording') return;
    s.recorder.pause();
    paused = true;
    const generation = ++pauseGeneration;
    draw();
    void enterTrimMode(s, generation);
  }

  function resume(): void {
    const s = session;
    if (!s || !locked || !paused) return;
    leaveTrimMode();
    selection = { start: 0, end: 1 };
    pauseGeneration++;
    paused = false;
    if (s.recorder.state === 'paused') s.recorder.resume();
    draw();
  }

  function cancel(): void {
    const s = session;
    if (!s) return;
    s.cancelled = true;
    stopRecorder(s);
  }

  function stopAndSend(): void {
    const s = session;
    if (!s) return;
    stopRecorder(s);
  }

  // A paused recorder is stopped as it is, so that nothing after the pause
  // (what the preview showed) is added.
  function stopRecorder(s: Session): void {
    if (s.recorder.state !== 'inactive') {
      try {
        s.recorder.stop();
        return;
      } catch (error) {
        log.warn('Stopping the recorder failed', { error: String(error) });
      }
    }
    void onStopped(s);
  }

  async function onStopped(s: Session): Promise<void> {
    if (session !== s) return;
    session = null;
    s.stream.getTracks().forEach((t) => t.stop());
    if (counter !== null) clearInterval(counter);
    counter = null;
    elapsed = 0;
    recording = false;
    locked = false;
    paused = false;
    cancelMark = false;
    lockProgress = 0;
    pauseGeneration++;
    const sel = selection;
    selection = { start: 0, end: 1 };
    leaveTrimMode();
    draw();
    options.onRecordingChange?.(false);
    if (s.cancelled || scope.destroyed || s.chunks.length === 0) return;
    const whole = new Blob(s.chunks, { type: s.type });
    let body: Blob = whole;
    if (needsTrim(sel)) {
      try {
        const trimmed = await trimRecording(whole, s.type, sel);
        if (trimmed === null) return; // cancelled by destroy
        body = trimmed;
      } catch (error) {
        if (scope.destroyed) return;
        log.warn('Trimming failed; the whole recording is sent', { error: String(error) });
      }
    }
    if (scope.destroyed) return;
    await send(new File([body], voiceFileName(s.type, Date.now()), { type: s.type }));
  }

  async function send(file: File): Promise<void> {
    try {
      const result = await options.onUploadFile(file);
      if (options.onSend('', options.replyTo(), [result.id]) !== 'refused') options.clearReply();
    } catch (error) {
      // The recording is kept so the user can send it again, once.
      const reason = error instanceof Error && error.message ? error.message : '';
      const text = reason ? translate('input.uploadFailedReason', { reason }) : translate('input.uploadFailed');
      log.warn('A voice message upload failed', { error: String(error) });
      if (scope.destroyed) return;
      let retried = false;
      options.showError(text, {
        label: translate('input.retryVoice'),
        run: () => {
          if (retried || scope.destroyed) return;
          retried = true;
          void send(file);
        },
      });
    }
  }

  // --- trimming ---

  /** Renders the selected span and records it again in real time; null when cancelled. */
  async function trimRecording(whole: Blob, type: string, sel: TrimSelection): Promise<Blob | null> {
    let cancelled = false;
    let context: AudioContext | null = null;
    let trimRecorder: MediaRecorder | null = null;
    let settle: (() => void) | null = null;
    trimAbort = () => {
      cancelled = true;
      if (trimRecorder && trimRecorder.state !== 'inactive') trimRecorder.stop();
      settle?.();
    };
    try {
      const decoded = await decodeAudio(await whole.arrayBuffer());
      if (cancelled) return null;
      const span = trimSpan(sel, decoded.duration, decoded.sampleRate);
      if (!(span.frames > 0)) throw new Error('empty trim selection');
      const offline = new OfflineAudioContext(decoded.numberOfChannels, span.frames, decoded.sampleRate);
      const source = offline.createBufferSource();
      source.buffer = decoded;
      source.connect(offline.destination);
      source.start(0, span.from, span.length);
      const rendered = await offline.startRendering();
      if (cancelled) return null;
      // Played only into the recorder's stream: never to the speakers.
      context = new AudioContext({ sampleRate: decoded.sampleRate });
      const destination = context.createMediaStreamDestination();
      const player = context.createBufferSource();
      player.buffer = rendered;
      player.connect(destination);
      const chunks: Blob[] = [];
      const rec = new MediaRecorder(destination.stream, { mimeType: type });
      trimRecorder = rec;
      const done = new Promise<void>((resolve, reject) => {
        settle = resolve;
        rec.addEventListener('dataavailable', (e: BlobEvent) => {
          if (e.data && e.data.size > 0) chunks.push(e.data);
        });
        rec.addEventListener('stop', () => resolve());
        rec.addEventListener('error', () => reject(new Error('trim encode failed')));
      });
      player.addEventListener('ended', () => {
        if (rec.state !== 'inactive') rec.stop();
      });
      // A context the page may not start (no press yet) must not hold the
      // message: the whole recording goes instead.
      if (context.state === 'suspended') await withTimeout(context.resume(), 2000, 'audio output unavailable');
      rec.start(CHUNK_MS);
      player.start();
      await withTimeout(done, span.length * 1000 + 5000, 'trim encode failed');
      if (cancelled) return null;
      if (chunks.length === 0) throw new Error('trim encode failed');
      return new Blob(chunks, { type });
    } finally {
      trimAbort = null;
      if (trimRecorder && trimRecorder.state !== 'inactive') trimRecorder.stop();
      if (context) void context.close().catch(() => undefined);
    }
  }

  // --- trim mode ---

  async function enterTrimMode(s: Session, generation: number): Promise<void> {
    // What the recorder holds since its last chunk comes out first.
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, 500);
      s.recorder.addEventListener(
        'dataavailable',
        () => {
          clearTimeout(timer);
          resolve();
        },
        { once: true },
      );
      try {
        s.recorder.requestData();
      } catch {
        clearTimeout(timer);
        resolve();
      }
    });
    if (generation !== pauseGeneration || session !== s) return;
    const blob = new Blob(s.chunks, { type: s.type });
    const url = URL.createObjectURL(blob);
    const audio = new Audio();
    audio.preload = 'metadata';
    let duration: number | null = null;
    try {
      duration = await elementDuration(audio, url);
      if (duration === null) duration = usableDuration((await decodeAudio(await blob.arrayBuffer())).duration);
    } catch (error) {
      log.warn('The paused recording could not be read', { error: String(error) });
    }
    if (generation !== pauseGeneration || session !== s || scope.destroyed || duration === null) {
      audio.removeAttribute('src');
      URL.revokeObjectURL(url);
      return;
    }
    preview = { audio, url, duration, position: 0, playing: false, frame: null };
    audio.addEventListener('ended', () => stopPlaying());
    trimMode = true;
    draw();
  }

  function leaveTrimMode(): void {
    dragging = null;
    if (preview) {
      stopPlaying();
      preview.audio.pause();
      preview.audio.removeAttribute('src');
      preview.audio.load();
      URL.revokeObjectURL(preview.url);
      preview = null;
    }
    trimMode = false;
  }

  function togglePlay(): void {
    const p = preview;
    if (!p) return;
    if (p.playing) {
      stopPlaying();
      draw();
      return;
    }
    p.position = playStart(p.position, selection, p.duration);
    p.audio.currentTime = p.position;
    p.playing = true;
    void p.audio.play().catch((error) => {
      log.warn('The preview did not play', { error: String(error) });
      stopPlaying();
      draw();
    });
    const follow = (): void => {
      if (!p.playing || preview !== p) return;
      p.position = p.audio.currentTime;
      const end = selection.end * p.duration;
      if (p.position >= end) {
        p.position = end;
        stopPlaying();
      } else {
        p.frame = requestAnimationFrame(follow);
      }
      draw();
    };
    p.frame = requestAnimationFrame(follow);
    draw();
  }

  function stopPlaying(): void {
    const p = preview;
    if (!p) return;
    p.playing = false;
    if (p.frame !== null) cancelAnimationFrame(p.frame);
    p.frame = null;
    p.audio.pause();
  }

  function fractionAt(e: PointerEvent): number {
    const track = el<HTMLElement>('.rec-trim-track');
    if (!track) return 0;
    const rect = track.getBoundingClientRect();
    return rect.width > 0 ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0;
  }

  function setPosition(p: Preview, seconds: number): void {
    p.position = seconds;
    try {
      p.audio.currentTime = seconds;
    } catch {
      // not seekable yet
    }
  }

  function applyHandle(which: 'start' | 'end', fraction: number): void {
    const p = preview;
    if (!p) return;
    if (which === 'start') {
      selection = moveStartHandle(selection, fraction);
      if (p.playing && p.position < selection.start * p.duration) setPosition(p, selection.start * p.duration);
    } else {
      selection = moveEndHandle(selection, fraction);
      if (p.position > selection.end * p.duration) setPosition(p, selection.end * p.duration);
    }
    draw();
  }

  function handleDown(e: PointerEvent, which: 'start' | 'end'): void {
    e.stopPropagation();
    e.preventDefault();
    const handle = e.currentTarget as HTMLElement;
    dragging = which;
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // gone already
    }
    const move = (ev: PointerEvent) => {
      if (dragging === which) applyHandle(which, fractionAt(ev));
    };
    const up = () => {
      dragging = null;
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
    };
    handle.addEventListener('pointermove', move, { signal: scope.signal });
    handle.addEventListener('pointerup', up, { signal: scope.signal });
    handle.addEventListener('pointercancel', up, { signal: scope.signal });
    applyHandle(which, fractionAt(e));
  }

  function trackDown(e: PointerEvent): void {
    const p = preview;
    if (!p) return;
    setPosition(p, seekTime(fractionAt(e), selection, p.duration));
    draw();
  }

  scope.addCleanup(() => {
    if (holdTimer !== null) clearTimeout(holdTimer);
    if (hintTimer !== null) clearTimeout(hintTimer);
    if (counter !== null) clearInterval(counter);
    trimAbort?.();
    const s = session;
    if (s) {
      s.cancelled = true;
      session = null;
      try {
        if (s.recorder.state !== 'inactive') s.recorder.stop();
      } catch {
        // already stopped
      }
      s.stream.getTracks().forEach((t) => t.stop());
    }
    recording = false;
    locked = false;
    paused = false;
    leaveTrimMode();
    inputBox?.classList.remove('rec-hold', 'rec-locked');
    leading.remove();
    buttons.remove();
  });

  draw();

  return {
    leading,
    buttons,
    mount(box: HTMLElement, before: Node | null = null) {
      inputBox = box;
      box.insertBefore(leading, box.firstChild);
      box.insertBefore(buttons, before);
      draw();
    },
    isRecording: () => recording || starting,
    destroy: () => scope.destroy(),
  };
}

/** The element's duration once its metadata arrive, if finite and within the wait; else null. */
function elementDuration(audio: HTMLAudioElement, url: string): Promise<number | null> {
  return new Promise((resolve) => {
    const finish = (value: number | null) => {
      clearTimeout(timer);
      audio.removeEventListener('loadedmetadata', onMeta);
      audio.removeEventListener('error', onError);
      resolve(value);
    };
    // A recorded WebM reports Infinity here: that counts as not arrived.
    const onMeta = () => finish(usableDuration(audio.duration));
    const onError = () => finish(null);
    const timer = setTimeout(() => finish(null), DURATION_WAIT_MS);
    audio.addEventListener('loadedmetadata', onMeta);
    audio.addEventListener('error', onError);
    audio.src = url;
  });
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

async function decodeAudio(bytes: ArrayBuffer): Promise<AudioBuffer> {
  const context = new OfflineAudioContext(1, 1, 48000);
  return context.decodeAudioData(bytes);
}
