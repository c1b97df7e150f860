/// <reference types="node" />
// Runs in a zone with daylight saving (Berlin: UTC+1, UTC+2 from the last
// Sunday of March to the last Sunday of October) and with the system clock
// format fixed to en-GB.
process.env.TZ = 'Europe/Berlin';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from './i18n';
import {
  formatClock,
  formatLastSeen,
  formatLongDate,
  formatTimestamp,
  isGroupedWith,
  isSameDay,
  parseLastSeenTime,
  parseServerTime,
  presenceText,
} from './time';

const realLocaleTime = Date.prototype.toLocaleTimeString;
beforeEach(() => {
  vi.spyOn(Date.prototype, 'toLocaleTimeString').mockImplementation(function (this: Date, _l, options) {
    return realLocaleTime.call(this, 'en-GB', options);
  });
});
afterEach(() => {
  vi.useRealTimers();
  setLocale('ru');
});

const at = (iso: string) => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(iso));
};

it('runs in the zone with daylight saving', () => {
  expect(new Date('2024-01-15T12:00:00Z').getTimezoneOffset()).toBe(-60);
  expect(new Date('2024-07-15T12:00:00Z').getTimezoneOffset()).toBe(-120);
});

describe('parseServerTime', () => {
  it.each([
    ['2024-03-10 12:00:00', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10T12:00:00', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10T12:00', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10T12:00:00Z', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10T15:00:00+03:00', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10T07:00:00-05:00', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10 07:00:00-05:00', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10T15:00:00+0300', '2024-03-10T12:00:00.000Z'],
    ['2024-03-10 12:00:00.123456', '2024-03-10T12:00:00.123Z'],
    ['2024-03-10T07:00:00.5-05:00', '2024-03-10T12:00:00.500Z'],
    ['2024-03-10T12:00:00.250Z', '2024-03-10T12:00:00.250Z'],
    ['2024-07-10 12:00:00', '2024-07-10T12:00:00.000Z'],
    ['2024-03-10', '2024-03-10T00:00:00.000Z'],
  ])('%s is %s', (text, iso) => {
    expect(parseServerTime(text).toISOString()).toBe(iso);
  });

  it('gives an invalid date for a text that is no time', () => {
    expect(Number.isNaN(parseServerTime('yesterday').getTime())).toBe(true);
  });

  it('reads last-seen times by the same rule, "T" or blank', () => {
    expect(parseLastSeenTime('2024-03-10T12:00:00').getTime()).toBe(parseLastSeenTime('2024-03-10 12:00:00').getTime());
    expect(parseLastSeenTime('2024-03-10T12:00:00').toISOString()).toBe('2024-03-10T12:00:00.000Z');
  });
});

describe('clock, long date and day tests', () => {
  it('formats the local clock in both languages', () => {
    expect(formatClock('2024-03-10 08:05:00')).toBe('09:05');
    setLocale('en');
    expect(formatClock('2024-07-10 07:05:00')).toBe('09:05');
  });

  it('formats the long date by the language', () => {
    expect(formatLongDate('2024-03-10 12:00:00')).toBe('10 марта 2024 г.');
    setLocale('en');
    expect(formatLongDate('2024-03-10 12:00:00')).toBe('March 10, 2024');
  });

  it('separates days at local midnight', () => {
    expect(isSameDay('2024-03-09T22:59:59Z', '2024-03-09T23:00:00Z')).toBe(false);
    expect(isSameDay('2024-03-09T23:00:00Z', '2024-03-10 22:59:59')).toBe(true);
  });

  it('groups one author within 5 minutes, never a deleted message', () => {
    const m = (id: number, ts: string, deleted = false) => ({ user: { id }, deleted, timestamp: ts });
    expect(isGroupedWith(m(1, '2024-03-10 12:00:00'), m(1, '2024-03-10 12:04:59'))).toBe(true);
    expect(isGroupedWith(m(1, '2024-03-10 12:00:00'), m(1, '2024-03-10 12:05:00'))).toBe(false);
    expect(isGroupedWith(m(1, '2024-03-10 12:00:00'), m(2, '2024-03-10 12:00:01'))).toBe(false);
    expect(isGroupedWith(m(1, '2024-03-10 12:00:00', true), m(1, '2024-03-10 12:00:01'))).toBe(false);
    expect(isGroupedWith(m(1, '2024-03-10 12:00:00'), m(1, '2024-03-10 12:00:01', true))).toBe(false);
    expect(isGroupedWith(m(1, '2024-03-10 12:10:00'), m(1, '2024-03-10 12:00:00'))).toBe(true);
  });
});

describe('formatTimestamp', () => {
  it.each([
    ['ru', '2024-03-10T11:50:00Z', 'Сегодня в 12:50'],
    ['ru', '2024-03-10T14:05:00Z', 'Сегодня в 15:05'],
    ['en', '2024-03-10T14:05:00Z', 'Today at 3:05 PM'],
    ['en', '2024-03-09T23:30:00Z', 'Today at 12:30 AM'],
    ['ru', '2024-03-09T22:59:00Z', 'Вчера в 23:59'],
    ['ru', '2024-03-08T12:00:00Z', '08.03.2024 13:00'],
    ['en', '2024-03-08T12:00:00Z', '03/08/2024 1:00 PM'],
  ])('in %s, %s reads %s at noon of 10 March', (locale, text, expected) => {
    at('2024-03-10T11:00:00Z');
    setLocale(locale);
    expect(formatTimestamp(text)).toBe(expected);
  });

  it('takes yesterday as the previous calendar day across a change of clocks', () => {
    // Day after the spring change: the day before had 23 hours.
    at('2024-04-01T10:00:00Z');
    expect(formatTimestamp('2024-03-30T23:30:00Z')).toBe('Вчера в 00:30');
    expect(formatTimestamp('2024-03-30T22:30:00Z')).toBe('30.03.2024 23:30');
    // Day after the autumn change: the day before had 25 hours.
    at('2024-10-28T11:00:00Z');
    expect(formatTimestamp('2024-10-26T22:30:00Z')).toBe('Вчера в 00:30');
  });
});

describe('formatLastSeen and presenceText', () => {
  const now = '2024-03-10T11:00:00Z';
  const ago = (ms: number) => new Date(Date.parse(now) - ms);

  it.each([
    [59_000, 'Last seen just now'],
    [-60_000, 'Last seen just now'],
    [60_000, 'Last seen 1 min ago'],
    [59 * 60_000 + 59_000, 'Last seen 59 min ago'],
    [60 * 60_000, 'Last seen 1 hr ago'],
    [23 * 3_600_000 + 59 * 60_000, 'Last seen 23 hr ago'],
    [25 * 3_600_000, 'Last seen yesterday at 11:00'],
    [7 * 86_400_000, 'Last seen 3 марта at 12:00'],
  ])('%i ms ago reads %s', (ms, expected) => {
    at(now);
    setLocale('en');
    expect(formatLastSeen(ago(ms))).toBe(expected);
  });

  it('gives the date form for 25 hours ago when that is two calendar days back', () => {
    at('2024-03-09T23:30:00Z'); // 00:30 local on 10 March
    expect(formatLastSeen(new Date('2024-03-08T22:30:00Z'))).toBe('Был(а) в сети 8 марта в 23:30');
  });

  it('reads "T" and blank forms of one time as the same line', () => {
    at(now);
    expect(formatLastSeen('2024-03-10T08:00:00')).toBe(formatLastSeen('2024-03-10 08:00:00'));
    expect(formatLastSeen('2024-03-10 08:00:00')).toBe('Был(а) в сети 3 ч. назад');
  });

  it('compares calendar days for yesterday across a change of clocks', () => {
    at('2024-04-01T10:00:00Z');
    expect(formatLastSeen('2024-03-30T23:30:00Z')).toBe('Был(а) в сети вчера в 00:30');
    at('2024-10-28T11:00:00Z');
    expect(formatLastSeen('2024-10-26T22:30:00Z')).toBe('Был(а) в сети вчера в 00:30');
  });

  it.each([
    ['online', null, 'В сети'],
    ['idle', null, 'Отошёл'],
    ['dnd', null, 'Не беспокоить'],
    ['offline', null, 'Не в сети'],
    ['invisible', '2024-03-10 10:00:00', 'Не в сети'],
    ['offline', '2024-03-10 10:00:00', 'Был(а) в сети 1 ч. назад'],
  ])('presenceText(%s, %s) is %s', (status, lastSeen, expected) => {
    at(now);
    expect(presenceText(status, lastSeen)).toBe(expected);
  });
});

describe('unreadable times', () => {
  const unreadable: Array<[string, unknown]> = [
    ['a word', 'yesterday'],
    ['the empty text', ''],
    ['month 13', '2024-13-01 10:00:00'],
    ['30 February', '2024-02-30T10:00:00Z'],
    ['25 o’clock', '2024-03-10 25:00:00'],
    ['minute 60', '2024-03-10T10:60:00Z'],
    ['an offset of 24 hours', '2024-03-10T10:00:00+24:00'],
    ['null', null],
    ['undefined', undefined],
    ['a number', 1_710_064_800_000],
    ['an invalid date', new Date(Number.NaN)],
  ];
  const whileAgo = 'Last seen a while ago';
  // The presence line of an offline user without any time is the status name.
  const presence = (input: unknown) => (input === null || input === undefined || input === '' ? 'Offline' : whileAgo);
  const formatters: Array<[string, (time: never) => string, (input: unknown) => string]> = [
    ['formatClock', formatClock, () => ''],
    ['formatLongDate', formatLongDate, () => ''],
    ['formatTimestamp', formatTimestamp, () => ''],
    ['formatLastSeen', formatLastSeen, () => whileAgo],
    ['presenceText offline', (t) => presenceText('offline', t), presence],
  ];
  const cases = formatters.flatMap(([name, format, expected]) =>
    unreadable.map(([what, input]) => [name, what, format, input, expected(input)] as const),
  );

  it.each(cases)('%s of %s gives its fixed text', (_name, _what, format, input, expected) => {
    at('2024-03-10T11:00:00Z');
    setLocale('en');
    expect(format(input as never)).toBe(expected);
  });

  it('neither groups nor joins days with a time it cannot read', () => {
    const m = (timestamp: string) => ({ user: { id: 1 }, timestamp });
    expect(isGroupedWith(m('2024-03-10 12:00:00'), m('garbage'))).toBe(false);
    expect(isSameDay('garbage', 'garbage')).toBe(false);
  });
});
