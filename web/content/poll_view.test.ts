import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage, MessageReaction } from '../messages/model';
import { parsePoll, type ParsedPoll } from './poll';
import { PollCard, PollModal, showPollResults, voteCountText, voterColour } from './poll_view';

afterEach(() => document.body.replaceChildren());

function message(reactions: MessageReaction[]): ChatMessage {
  return {
    id: 77,
    channelId: 1,
    user: { id: 1, username: 'tester', avatar: null },
    content: '',
    replyTo: null,
    attachments: [],
    reactions,
    pinned: false,
    editedAt: null,
    deleted: false,
    timestamp: '2026-01-01T00:00:00Z',
    forwardedFrom: null,
  } as unknown as ChatMessage;
}

const publicPoll: ParsedPoll = { _t: 'poll', q: '<b>Best?</b>', opts: ['<i>one</i>', 'two', 'three'], anon: false };
const anonPoll: ParsedPoll = { ...publicPoll, anon: true };

function card(poll: ParsedPoll, reactions: MessageReaction[], signal = new AbortController().signal) {
  const clicks: Array<[unknown, string]> = [];
  const element = PollCard(
    message(reactions),
    poll,
    { onReactionClick: (id, emoji) => clicks.push([id, emoji]) },
    signal,
  );
  document.body.append(element);
  return { element, clicks };
}

const optionButtons = (el: HTMLElement) => [...el.querySelectorAll<HTMLButtonElement>('.poll-option')];

describe('vote count text', () => {
  it.each([
    [0, '0 голосов'],
    [1, '1 голос'],
    [3, '3 голоса'],
    [5, '5 голосов'],
    [11, '11 голосов'],
    [21, '21 голос'],
    [112, '112 голосов'],
    [122, '122 голоса'],
  ])('%d', (n, want) => expect(voteCountText(n)).toBe(want));

  it('voter colour from the name', () => {
    // h = 97 for "a".
    expect(voterColour('a')).toBe('hsl(97, 58%, 42%)');
    expect(voterColour('')).toBe('hsl(0, 58%, 42%)');
  });
});

describe('PollCard', () => {
  it('draws question, options, shares and the own vote, texts as text; odd votes ignored', () => {
    const { element } = card(publicPoll, [
      { emoji: 'p1', count: 1, me: false, voters: ['mira'] },
      { emoji: 'p2', count: 3, me: true, voters: ['tester', 'kai', 'olga'] },
      { emoji: 'p11', count: 9, me: false },
      { emoji: 'p0', count: 9, me: false },
      { emoji: '👍', count: 2, me: false },
    ]);
    expect(element.querySelector('.poll-question')!.textContent).toBe('<b>Best?</b>');
    expect(element.querySelector('b, i')).toBeNull();
    expect(element.querySelector('.poll-meta')!.textContent).toBe('Публичный опрос');
    const options = optionButtons(element);
    expect(options.map((o) => o.querySelector('.poll-option-label')!.textContent)).toEqual([
      '<i>one</i>',
      'two',
      'three',
    ]);
    expect(options.map((o) => o.querySelector('.poll-option-pct')!.textContent)).toEqual(['25%', '75%', '0%']);
    expect(options.map((o) => o.querySelector<HTMLElement>('.poll-option-fill')!.style.width)).toEqual([
      '25%',
      '75%',
      '0%',
    ]);
    expect(options.map((o) => o.className)).toEqual(['poll-option', 'poll-option selected', 'poll-option']);
    expect(element.querySelector('.poll-view-votes-btn')!.textContent!.trim()).toBe('Посмотреть голоса (4)');
    expect(element.querySelector('.poll-retract-btn')!.textContent!.trim()).toBe('Отменить голос');
  });

  it('a switch sends the removal, then the addition; the own vote and retract remove it', () => {
    const { element, clicks } = card(publicPoll, [{ emoji: 'p1', count: 1, me: true }]);
    optionButtons(element)[1]!.click();
    expect(clicks).toEqual([
      [77, 'p1'],
      [77, 'p2'],
    ]);
    clicks.length = 0;
    optionButtons(element)[0]!.click();
    element.querySelector<HTMLElement>('.poll-retract-btn')!.click();
    expect(clicks).toEqual([
      [77, 'p1'],
      [77, 'p1'],
    ]);
  });

  it('a first vote is one addition; no retract button without a vote', () => {
    const { element, clicks } = card(publicPoll, []);
    expect(element.querySelector('.poll-retract-btn')).toBeNull();
    expect(element.querySelector('.poll-view-votes-btn')).toBeNull();
    expect(element.querySelector('.poll-total')!.textContent).toBe('0 голосов');
    optionButtons(element)[2]!.click();
    expect(clicks).toEqual([[77, 'p3']]);
  });

  it('an anonymous poll with voters shows the total, never the button', () => {
    const { element } = card(anonPoll, [{ emoji: 'p1', count: 21, me: false, voters: ['mira'] }]);
    expect(element.querySelector('.poll-meta')!.textContent).toBe('Анонимный опрос');
    expect(element.querySelector('.poll-view-votes-btn')).toBeNull();
    expect(element.querySelector('.poll-total')!.textContent).toBe('21 голос');
  });

  it('does nothing once its signal has ended', () => {
    const controller = new AbortController();
    const { element, clicks } = card(publicPoll, [], controller.signal);
    controller.abort();
    optionButtons(element)[0]!.click();
    expect(clicks).toEqual([]);
  });

  it('opens the results window from the view button', () => {
    const { element } = card(publicPoll, [{ emoji: 'p2', count: 2, me: false, voters: ['kai', 'Зоя'] }]);
    element.querySelector<HTMLElement>('.poll-view-votes-btn')!.click();
    const names = [...document.querySelectorAll('.poll-results-voter-name')].map((n) => n.textContent);
    expect(names).toEqual(['kai', 'Зоя']);
  });
});

describe('showPollResults', () => {
  it('lists per option its count and voters; one window at a time; closes by button, overlay and Escape', () => {
    showPollResults(publicPoll, [0, 2, 1], [[], ['<script>x</script>', 'olga'], []]);
    const sections = [...document.querySelectorAll('.poll-results-section')];
    expect(sections.map((s) => s.querySelector('.poll-results-opt-count')!.textContent)).toEqual([
      '0 голосов',
      '2 голоса',
      '1 голос',
    ]);
    expect(sections[0]!.querySelector('.poll-results-empty')!.textContent).toBe('Нет голосов');
    expect(sections[2]!.querySelector('.poll-results-empty')!.textContent).toBe('Данные загружаются…');
    const rows = sections[1]!.querySelectorAll('.poll-results-voter-row');
    expect(rows[0]!.querySelector('.poll-results-voter-name')!.textContent).toBe('<script>x</script>');
    expect(document.querySelector('script')).toBeNull();
    const avatar = rows[1]!.querySelector<HTMLElement>('.poll-results-voter-av')!;
    expect(avatar.textContent).toBe('O');
    expect(avatar.style.background).toContain('hsl');
    expect(document.querySelector('.poll-results-title')!.textContent).toBe('Результаты опроса');

    showPollResults(publicPoll, [0, 0, 0], [[], [], []]);
    expect(document.querySelectorAll('.poll-results-overlay')).toHaveLength(1);
    document.querySelector<HTMLElement>('.poll-results-close')!.click();
    expect(document.querySelector('.poll-results-overlay')).toBeNull();

    showPollResults(publicPoll, [0, 0, 0], [[], [], []]);
    const overlay = document.querySelector<HTMLElement>('.poll-results-overlay')!;
    document.querySelector('.poll-results-modal')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(overlay.isConnected).toBe(true);
    overlay.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(overlay.isConnected).toBe(false);

    showPollResults(publicPoll, [0, 0, 0], [[], [], []]);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.poll-results-overlay')).toBeNull();
  });
});

describe('PollModal', () => {
  const q = () => document.querySelector<HTMLInputElement>('.poll-modal-input:not(.poll-modal-option-input)')!;
  const rows = () => [...document.querySelectorAll<HTMLInputElement>('.poll-modal-option-input')];
  const type = (input: HTMLInputElement, value: string) => {
    input.value = value;
    input.dispatchEvent(new Event('input'));
  };
  const add = () => document.querySelector<HTMLElement>('.poll-modal-add-option')!.click();
  const submit = () => document.querySelector<HTMLElement>('.poll-modal-submit')!.click();

  it('refuses a blank question and one filled option, then sends compact JSON that parses as the poll', () => {
    const send = vi.fn();
    PollModal(send);
    expect(rows()).toHaveLength(1);
    expect(q().maxLength).toBe(256);
    expect(rows()[0]!.maxLength).toBe(128);
    expect(rows()[0]!.placeholder).toBe('Вариант 1');
    expect(document.querySelector<HTMLElement>('.poll-modal-remove-btn')!.hidden).toBe(true);

    submit();
    expect(send).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(q());

    type(q(), '  Lunch? ');
    type(rows()[0]!, 'soup');
    add();
    submit();
    expect(send).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(rows()[1]);

    type(rows()[1]!, '  "salad" ');
    add();
    document.querySelector<HTMLInputElement>('#poll-anon-toggle')!.click();
    submit();
    expect(send).toHaveBeenCalledTimes(1);
    const text = send.mock.calls[0]![0] as string;
    expect(text).toBe('{"_t":"poll","q":"Lunch?","opts":["soup","\\"salad\\""],"anon":true}');
    expect(parsePoll(text)).toEqual({ _t: 'poll', q: 'Lunch?', opts: ['soup', '"salad"'], anon: true });
    expect(document.querySelector('.poll-modal-overlay')).toBeNull();
  });

  it('stays open with its texts when the send is refused, and closes once it is accepted', () => {
    const answers = [false, true];
    const send = vi.fn(() => answers.shift());
    PollModal(send);
    type(q(), 'Lunch?');
    type(rows()[0]!, 'soup');
    add();
    type(rows()[1]!, 'salad');
    submit();
    expect(document.querySelector('.poll-modal-overlay')).not.toBeNull();
    expect([q().value, ...rows().map((r) => r.value)]).toEqual(['Lunch?', 'soup', 'salad']);
    submit();
    expect(send).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.poll-modal-overlay')).toBeNull();
  });

  it('allows a tenth row, not an eleventh; removing keeps the other values', () => {
    PollModal(() => undefined);
    for (let i = 0; i < 12; i++) add();
    expect(rows()).toHaveLength(10);
    expect(rows()[9]!.placeholder).toBe('Вариант 10');
    type(rows()[0]!, 'first');
    type(rows()[2]!, 'third');
    document.querySelectorAll<HTMLElement>('.poll-modal-remove-btn')[1]!.click();
    expect(rows()).toHaveLength(9);
    expect(
      rows()
        .slice(0, 2)
        .map((r) => r.value),
    ).toEqual(['first', 'third']);
  });

  it('closes by its button and Escape without sending', () => {
    const send = vi.fn();
    PollModal(send);
    document.querySelector<HTMLElement>('.poll-modal-close')!.click();
    expect(document.querySelector('.poll-modal-overlay')).toBeNull();
    PollModal(send);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.poll-modal-overlay')).toBeNull();
    expect(send).not.toHaveBeenCalled();
  });
});
