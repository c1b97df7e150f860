import { describe, expect, it } from 'vitest';
import {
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
} from './voice_recorder_rules';
import { isVoiceFileName } from './media';

describe('the recording type and name', () => {
  it('takes WebM with Opus first, then Ogg, else plain WebM', () => {
    expect(chooseRecordingType(() => true)).toBe('audio/webm;codecs=opus');
    expect(chooseRecordingType((t) => t.startsWith('audio/ogg'))).toBe('audio/ogg;codecs=opus');
    expect(chooseRecordingType(() => false)).toBe('audio/webm');
    expect(
      chooseRecordingType(() => {
        throw new Error('no');
      }),
    ).toBe('audio/webm');
  });

  it('names the file by its type, and players know it as a voice message', () => {
    expect(voiceFileName('audio/webm;codecs=opus', 1700000000123)).toBe('voice-1700000000123.webm');
    expect(voiceFileName('audio/ogg;codecs=opus', 5)).toBe('voice-5.ogg');
    expect(isVoiceFileName(voiceFileName('audio/webm', Date.now()))).toBe(true);
  });
});

describe('times', () => {
  it.each([
    [0, '0:00'],
    [9.9, '0:09'],
    [61, '1:01'],
    [180, '3:00'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
  ])('%s s reads %s', (s, text) => expect(formatRecTime(s)).toBe(text));

  it('rounds the trim player seconds', () => {
    expect(formatTrimTime(0, 9.6)).toBe('0:00 / 0:10');
    expect(formatTrimTime(59.5, 125.2)).toBe('1:00 / 2:05');
  });
});

describe('the hold gesture', () => {
  it.each([
    // dx, dy (screen, down is positive), expected
    [0, -50, { kind: 'slide', cancel: false, progress: 50 / 110 }],
    [0, -110, { kind: 'lock' }],
    [0, -200, { kind: 'lock' }],
    [39, 0, { kind: 'slide', cancel: false, progress: 0 }],
    [40, 0, { kind: 'slide', cancel: true, progress: 0 }],
    [-40, -20, { kind: 'slide', cancel: true }],
    [0, 29, { kind: 'slide', cancel: false, progress: 0 }],
    [0, 30, { kind: 'slide', cancel: true, progress: 0 }],
  ])('moved by %i, %i', (dx, dy, expected) => {
    expect(holdGesture(100, 500, 100 + dx, 500 + dy)).toMatchObject(expected);
  });

  it('raises the knob up to 52 px', () => {
    const g = holdGesture(0, 0, 0, -109);
    expect(g.kind === 'slide' && g.knobPx).toBeCloseTo((109 / 110) * 52);
  });
});

describe('durations', () => {
  it('treats the Infinity of a recorded WebM, NaN and zero as unknown', () => {
    expect(usableDuration(Infinity)).toBeNull();
    expect(usableDuration(NaN)).toBeNull();
    expect(usableDuration(0)).toBeNull();
    expect(usableDuration(undefined)).toBeNull();
    expect(usableDuration(3.2)).toBe(3.2);
  });
});

describe('the trim selection', () => {
  it('keeps the handles at least 0.02 apart and inside the track', () => {
    const sel = { start: 0, end: 1 };
    expect(moveStartHandle(sel, 0.3)).toEqual({ start: 0.3, end: 1 });
    expect(moveStartHandle({ start: 0, end: 0.5 }, 0.9).start).toBeCloseTo(0.48);
    expect(moveStartHandle(sel, -0.2).start).toBe(0);
    expect(moveEndHandle({ start: 0.4, end: 1 }, 0.1).end).toBeCloseTo(0.42);
    expect(moveEndHandle(sel, 1.5).end).toBe(1);
  });

  it('trims only past the edges', () => {
    expect(needsTrim({ start: 0, end: 1 })).toBe(false);
    expect(needsTrim({ start: 0.02, end: 0.98 })).toBe(false);
    expect(needsTrim({ start: 0.03, end: 1 })).toBe(true);
    expect(needsTrim({ start: 0, end: 0.97 })).toBe(true);
  });

  it('seeks and starts playback inside the selection', () => {
    const sel = { start: 0.25, end: 0.75 };
    expect(seekTime(0.1, sel, 8)).toBe(2);
    expect(seekTime(0.5, sel, 8)).toBe(4);
    expect(seekTime(0.9, sel, 8)).toBe(6);
    expect(playStart(4, sel, 8)).toBe(4);
    expect(playStart(5.96, sel, 8)).toBe(2);
    expect(playStart(0, sel, 8)).toBe(2);
  });

  it('renders a finite span, never NaN, for a known duration', () => {
    expect(trimSpan({ start: 0.3, end: 1 }, 3, 48000)).toEqual({
      from: 0.8999999999999999,
      length: 2.1,
      frames: 100800,
    });
    const span = trimSpan({ start: 0.3, end: 1 }, 3, 48000);
    expect(Number.isFinite(span.frames)).toBe(true);
  });
});
