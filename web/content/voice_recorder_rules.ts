// The voice recorder's rules that do not depend on the page: gestures on
// the microphone button, the recording's type and file name, times, and the
// trim selection.

export const HOLD_DELAY_MS = 100;
export const CHUNK_MS = 250;
export const MAX_RECORDING_SECONDS = 180;
export const LOCK_DISTANCE_PX = 110;
/** How far the lock knob travels (72 − 20). */
export const KNOB_TRAVEL_PX = 52;
export const CANCEL_SIDEWAYS_PX = 40;
export const CANCEL_DOWN_PX = 30;
export const HOLD_HINT_MS = 2500;
export const MIN_TRIM_GAP = 0.02;
export const TRIM_EDGE = 0.02;
export const DURATION_WAIT_MS = 1500;

export const RECORDING_TYPES = ['audio/webm;codecs=opus', 'audio/ogg;codecs=opus'] as const;

/** The first type the platform records, else plain "audio/webm". */
export function chooseRecordingType(isTypeSupported: (type: string) => boolean): string {
  for (const type of RECORDING_TYPES) {
    try {
      if (isTypeSupported(type)) return type;
    } catch {
      // an engine that throws for a type does not record it
    }
  }
  return 'audio/webm';
}

/** "voice-<ms>.ogg" for an Ogg type, else "voice-<ms>.webm". */
export function voiceFileName(type: string, nowMs: number): string {
  return `voice-${Math.floor(nowMs)}.${type.includes('ogg') ? 'ogg' : 'webm'}`;
}

/** Minutes, a colon and two-digit seconds of whole seconds. */
export function formatRecTime(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The trim player's time: position and total, seconds rounded. */
export function formatTrimTime(position: number, total: number): string {
  const round = (s: number) => (Number.isFinite(s) && s > 0 ? Math.round(s) : 0);
  return `${formatRecTime(round(position))} / ${formatRecTime(round(total))}`;
}

export type Gesture = { kind: 'lock' } | { kind: 'slide'; progress: number; knobPx: number; cancel: boolean };

/** What a pointer move while holding means: up and side measured from the press. */
export function holdGesture(startX: number, startY: number, x: number, y: number): Gesture {
  const up = startY - y;
  const side = Math.abs(x - startX);
  if (up >= LOCK_DISTANCE_PX) return { kind: 'lock' };
  const progress = Math.min(1, Math.max(0, up / LOCK_DISTANCE_PX));
  return {
    kind: 'slide',
    progress,
    knobPx: progress * KNOB_TRAVEL_PX,
    cancel: side >= CANCEL_SIDEWAYS_PX || up <= -CANCEL_DOWN_PX,
  };
}

/**
 * A duration that can be used for positions: a recorded WebM reports
 * Infinity (or NaN) until it was read through, which counts as not known.
 */
export function usableDuration(value: number | null | undefined): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

export interface TrimSelection {
  start: number;
  end: number;
}

export function moveStartHandle(sel: TrimSelection, fraction: number): TrimSelection {
  return { start: Math.max(0, Math.min(fraction, sel.end - MIN_TRIM_GAP)), end: sel.end };
}

export function moveEndHandle(sel: TrimSelection, fraction: number): TrimSelection {
  return { start: sel.start, end: Math.min(1, Math.max(fraction, sel.start + MIN_TRIM_GAP)) };
}

/** Whether sending trims: only a selection that leaves out more than the edges. */
export function needsTrim(sel: TrimSelection): boolean {
  return sel.start > TRIM_EDGE || sel.end < 1 - TRIM_EDGE;
}

/** A press on the track seeks within the selection. */
export function seekTime(fraction: number, sel: TrimSelection, duration: number): number {
  return Math.min(sel.end * duration, Math.max(sel.start * duration, fraction * duration));
}

/** Where playback starts when Play is pressed at `position`. */
export function playStart(position: number, sel: TrimSelection, duration: number): number {
  return position >= sel.end * duration - 0.05 || position < sel.start * duration ? sel.start * duration : position;
}

/** The span to render for a trim, in seconds and frames. */
export function trimSpan(
  sel: TrimSelection,
  duration: number,
  sampleRate: number,
): { from: number; length: number; frames: number } {
  const from = sel.start * duration;
  const length = sel.end * duration - from;
  return { from, length, frames: Math.ceil(length * sampleRate) };
}
