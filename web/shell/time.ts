// Server times and their display. A server time without a zone is UTC; all
// display forms use the device's local time zone. A time that cannot be read
// is never shown as a broken text: the formatters give the empty text (the
// last-seen line its "a while ago" form) and never throw.
import { getLocale, translate } from './i18n';

export const GROUPING_WINDOW_MS = 300_000;

const SERVER_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;

const invalidDate = (): Date => new Date(Number.NaN);

/** The date holds a real time (not an invalid date). */
function isReadableTime(date: Date): boolean {
  return date instanceof Date && Number.isFinite(date.getTime());
}

/**
 * Reads a server time text: a date, optionally a time joined by "T" or a
 * blank (seconds and their fraction optional), optionally "Z" or a numeric
 * offset. Without a zone the time is UTC. Fields out of their range (month
 * 13, 30 February, 25 o'clock) make the text unreadable rather than rolling
 * over into another day. Other texts go to the platform's date parser as
 * they stand; what it cannot read, and anything that is not a text, is an
 * invalid date.
 */
export function parseServerTime(text: string): Date {
  if (typeof text !== 'string') return invalidDate();
  const m = SERVER_TIME.exec(text.trim());
  if (!m) return new Date(text);
  const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '', zone = 'Z'] = m;
  const [year, month, day, hours, minutes, seconds] = [y, mo, d, h, mi, s].map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth || hours > 23 || minutes > 59 || seconds > 59) {
    return invalidDate();
  }
  const ms = Number(frac.slice(0, 3).padEnd(3, '0'));
  let offsetMin = 0;
  if (zone.toUpperCase() !== 'Z') {
    const digits = zone.slice(1).replace(':', '');
    const offHours = Number(digits.slice(0, 2));
    const offMinutes = Number(digits.slice(2) || '0');
    if (offHours > 23 || offMinutes > 59) return invalidDate();
    offsetMin = (offHours * 60 + offMinutes) * (zone[0] === '-' ? -1 : 1);
  }
  const utc = Date.UTC(year, month - 1, day, hours, minutes, seconds, ms);
  return new Date(utc - offsetMin * 60_000);
}

/** Last-seen times follow the same rule as every other server time. */
export const parseLastSeenTime = parseServerTime;

const two = (n: number): string => String(n).padStart(2, '0');

function clock24(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

function clock12(date: Date): string {
  const h = date.getHours();
  return `${h % 12 || 12}:${two(date.getMinutes())} ${h < 12 ? 'AM' : 'PM'}`;
}

function startOfDay(date: Date, daysBack = 0): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - daysBack).getTime();
}

/** Local hours and minutes, 24-hour clock, in both languages. */
export function formatClock(text: string): string {
  const date = parseServerTime(text);
  return isReadableTime(date) ? clock24(date) : '';
}

/** The long local date: "14 декабря 2026 г." in Russian, "December 14, 2026" in English. */
export function formatLongDate(text: string): string {
  const date = parseServerTime(text);
  if (!isReadableTime(date)) return '';
  const locale = getLocale() === 'ru' ? 'ru-RU' : 'en-US';
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long', day: 'numeric' }).format(date);
}

/** A message time: today or yesterday (calendar days) with the clock, else the numeric date and the clock. */
export function formatTimestamp(text: string, now: Date = new Date()): string {
  const date = parseServerTime(text);
  if (!isReadableTime(date)) return '';
  const ru = getLocale() === 'ru';
  const time = ru ? clock24(date) : clock12(date);
  const t = date.getTime();
  if (t >= startOfDay(now)) return translate('timestamp.todayAt', { time });
  if (t >= startOfDay(now, 1)) return translate('timestamp.yesterdayAt', { time });
  const dd = two(date.getDate());
  const mm = two(date.getMonth() + 1);
  const yyyy = String(date.getFullYear()).padStart(4, '0');
  return `${ru ? `${dd}.${mm}.${yyyy}` : `${mm}/${dd}/${yyyy}`} ${time}`;
}

/** Both times on the same local calendar day. */
export function isSameDay(a: string, b: string): boolean {
  const da = parseServerTime(a);
  const db = parseServerTime(b);
  return da.getFullYear() === db.getFullYear() && da.getMonth() === db.getMonth() && da.getDate() === db.getDate();
}

export interface GroupableMessage {
  user: { id: number | string };
  deleted?: boolean;
  timestamp: string;
}

/** The message goes under the previous one's header: same author, neither deleted, less than 5 minutes later. */
export function isGroupedWith(previous: GroupableMessage, message: GroupableMessage): boolean {
  if (previous.user.id !== message.user.id || previous.deleted || message.deleted) return false;
  return (
    parseServerTime(message.timestamp).getTime() - parseServerTime(previous.timestamp).getTime() < GROUPING_WINDOW_MS
  );
}

/** "Last seen …" for a server time text or a date; "a while ago" when it cannot be read. */
export function formatLastSeen(time: string | Date, now: Date = new Date()): string {
  const date = time instanceof Date ? time : parseLastSeenTime(time);
  if (!isReadableTime(date)) {
    return translate('memberCard.lastSeenFull', { when: translate('memberCard.lastSeenUnknown') });
  }
  const diff = now.getTime() - date.getTime();
  const minutes = Math.floor(diff / 60_000);
  const hours = Math.floor(diff / 3_600_000);
  let when: string;
  if (!(minutes >= 1)) {
    when = translate('memberCard.lastSeenJustNow');
  } else if (minutes < 60) {
    when = translate('memberCard.lastSeenMinutes', { n: minutes });
  } else if (hours < 24) {
    when = translate('memberCard.lastSeenHours', { n: hours });
  } else {
    // The clock here follows the system's regional format, not the app's language.
    const clock = date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    const day = startOfDay(date);
    if (day === startOfDay(now)) when = translate('memberCard.lastSeenToday', { time: clock });
    else if (day === startOfDay(now, 1)) when = translate('memberCard.lastSeenYesterday', { time: clock });
    else {
      const dayMonth = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long' }).format(date);
      when = translate('memberCard.lastSeenDate', { date: dayMonth, time: clock });
    }
  }
  return translate('memberCard.lastSeenFull', { when });
}

/** The presence line: the last-seen line for an offline user with a known time, else the status name. */
export function presenceText(status: string, lastSeen?: string | Date | null): string {
  if (status === 'offline' && lastSeen) return formatLastSeen(lastSeen);
  switch (status) {
    case 'online':
      return translate('account.statusOnline');
    case 'idle':
      return translate('account.statusIdle');
    case 'dnd':
      return translate('account.statusDnd');
    default:
      return translate('account.statusOffline');
  }
}
