// Polls' views: the card drawn from a poll message and its reactions, the
// results window with who voted for what, and the creation dialog. The
// poll's own texts are fixed Russian texts; questions, options and voter
// names enter as text only.
import { html, render, type TemplateResult } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import { memberStore } from '../community/member_store';
import { renderIcon } from '../shell/icons';
import { openModal, type ModalHandle } from '../shell/kit/modal';
import type { ChatMessage } from '../messages/model';
import { resolveMediaUrl } from './media';
import { setAvatarImage } from './media_actions';
import { POLL_MAX_OPTIONS, type ParsedPoll } from './poll';
import './poll_view.css';

export const POLL_QUESTION_MAX = 256;
export const POLL_OPTION_MAX = 128;

/** The count with the Russian plural of "голос". */
export function voteCountText(n: number): string {
  const tens = n % 100;
  const ones = n % 10;
  if (tens >= 11 && tens <= 14) return `${n} голосов`;
  if (ones === 1) return `${n} голос`;
  if (ones >= 2 && ones <= 4) return `${n} голоса`;
  return `${n} голосов`;
}

/** The colour of a voter's initial, from the name. */
export function voterColour(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) & 2147483647;
  return `hsl(${h % 360}, 58%, 42%)`;
}

export interface PollCounts {
  counts: number[];
  voters: string[][];
  /** The own vote's option index, or -1. */
  own: number;
  total: number;
}

/** Votes per option from the message's reactions "p1" to "p10"; others and numbers outside the options are ignored. */
export function pollCounts(message: Pick<ChatMessage, 'reactions'>, poll: ParsedPoll): PollCounts {
  const counts = poll.opts.map(() => 0);
  const voters: string[][] = poll.opts.map(() => []);
  let own = -1;
  for (const reaction of message.reactions ?? []) {
    const m = /^p(\d+)$/.exec(reaction.emoji);
    if (!m) continue;
    const index = Number(m[1]) - 1;
    if (index < 0 || index >= poll.opts.length) continue;
    counts[index] = Number.isFinite(reaction.count) && reaction.count > 0 ? reaction.count : 0;
    if (reaction.me) own = index;
    if (!poll.anon && Array.isArray(reaction.voters) && reaction.voters.length > 0)
      voters[index] = reaction.voters.filter((v): v is string => typeof v === 'string');
  }
  return { counts, voters, own, total: counts.reduce((a, b) => a + b, 0) };
}

export interface PollCardCallbacks {
  onReactionClick(messageId: ChatMessage['id'], emoji: string): void;
}

/** The card of a poll message; rebuilt on every render of the message, it keeps nothing of its own. */
export function PollCard(
  message: ChatMessage,
  poll: ParsedPoll,
  callbacks: PollCardCallbacks,
  signal: AbortSignal,
): HTMLElement {
  const card = document.createElement('div');
  card.className = 'poll-card';
  const { counts, voters, own, total } = pollCounts(message, poll);
  const toggle = (index: number): void => callbacks.onReactionClick(message.id, `p${index + 1}`);
  // Every listener lives on the card's own nodes and does nothing once the signal has ended.
  const choose = (index: number): void => {
    if (signal.aborted) return;
    if (index === own) {
      toggle(index);
      return;
    }
    // One vote per user: the old one goes first.
    if (own >= 0) toggle(own);
    toggle(index);
  };
  const percent = (n: number): number => (total === 0 ? 0 : Math.round((n / total) * 100));
  const footer = (): TemplateResult =>
    html`<div class="poll-footer">
      ${
        !poll.anon && total > 0
          ? html`<button
              type="button"
              class="poll-view-votes-btn"
              @click=${() => !signal.aborted && showPollResults(poll, counts, voters)}
            >
              ${`Посмотреть голоса (${total})`}
            </button>`
          : html`<span class="poll-total">${voteCountText(total)}</span>`
      }
      ${
        own >= 0
          ? html`<button type="button" class="poll-retract-btn" @click=${() => !signal.aborted && toggle(own)}>
              Отменить голос
            </button>`
          : ''
      }
    </div>`;
  render(
    html`<div class="poll-header">
        <div class="poll-question">${poll.q}</div>
        <div class="poll-meta">${poll.anon ? 'Анонимный опрос' : 'Публичный опрос'}</div>
      </div>
      <div class="poll-options">
        ${poll.opts.map(
          (option, index) =>
            html`<button
              type="button"
              class=${index === own ? 'poll-option selected' : 'poll-option'}
              @click=${() => choose(index)}
            >
              <span class="poll-option-fill" style=${styleMap({ width: `${percent(counts[index]!)}%` })}></span>
              <span class="poll-option-label">${option}</span>
              <span class="poll-option-right"
                ><span class="poll-option-pct">${`${percent(counts[index]!)}%`}</span></span
              >
            </button>`,
        )}
      </div>
      ${footer()}`,
    card,
  );
  return card;
}

let openResults: ModalHandle | null = null;

function memberAvatarByName(name: string): string | null {
  for (const member of memberStore.getState().members.values()) {
    if (member.username === name) return member.avatar ?? null;
  }
  return null;
}

function voterRow(name: string): TemplateResult {
  const initial = name === '' ? '?' : [...name][0]!.toUpperCase();
  const fill = (element: Element | undefined): void => {
    if (!(element instanceof HTMLElement) || element.dataset.filled === '1') return;
    element.dataset.filled = '1';
    const avatar = memberAvatarByName(name);
    setAvatarImage(element, avatar === null ? null : resolveMediaUrl(avatar), initial, voterColour(name));
  };
  return html`<div class="poll-results-voter-row">
    <span class="poll-results-voter-av" ${ref(fill)}></span>
    <span class="poll-results-voter-name">${name}</span>
  </div>`;
}

/** The results window of a poll: per option its votes and voters. At most one is open. */
export function showPollResults(poll: ParsedPoll, counts: number[], voters: string[][]): void {
  openResults?.close();
  const content = document.createElement('div');
  content.className = 'poll-results-content';
  let handle: ModalHandle | null = null;
  render(
    html`<div class="poll-results-header">
        <div class="poll-results-title">Результаты опроса</div>
        <button type="button" class="poll-results-close" aria-label="Закрыть" @click=${() => handle?.close()}>✕</button>
      </div>
      <div class="poll-results-question">${poll.q}</div>
      <div class="poll-results-body">
        ${poll.opts.map((option, index) => {
          const count = counts[index] ?? 0;
          const names = voters[index] ?? [];
          return html`<div class="poll-results-section">
            <div class="poll-results-sec-header">
              <span class="poll-results-opt-label">${option}</span>
              <span class="poll-results-opt-count">${voteCountText(count)}</span>
            </div>
            ${
              count === 0
                ? html`<div class="poll-results-empty">Нет голосов</div>`
                : names.length === 0
                  ? html`<div class="poll-results-empty">Данные загружаются…</div>`
                  : names.map((name) => voterRow(name))
            }
          </div>`;
        })}
      </div>`,
    content,
  );
  handle = openModal({
    content,
    className: 'poll-results-modal',
    closeOnBackdrop: false,
    overlayAttrs: { class: 'modal-overlay visible poll-results-overlay' },
    onClose: () => {
      if (openResults === handle) openResults = null;
    },
  });
  const overlay = handle.overlay;
  overlay.addEventListener('mousedown', (event) => {
    if (event.target === overlay) handle?.close();
  });
  openResults = handle;
}

interface OptionRow {
  key: number;
  placeholder: string;
  value: string;
}

/** The creation dialog; `send` gets the poll's compact JSON text and answers false when it was not sent (the dialog stays). */
export function PollModal(send: (content: string) => boolean | void): ModalHandle {
  const content = document.createElement('div');
  content.className = 'poll-modal-content';
  let nextKey = 1;
  const rows: OptionRow[] = [];
  let handle: ModalHandle | null = null;
  let anon = false;
  let question = '';

  const addRow = (): void => {
    if (rows.length >= POLL_MAX_OPTIONS) return;
    rows.push({ key: nextKey++, placeholder: `Вариант ${rows.length + 1}`, value: '' });
    draw();
  };
  const removeRow = (key: number): void => {
    const at = rows.findIndex((r) => r.key === key);
    if (at >= 0) rows.splice(at, 1);
    draw();
  };
  const questionInput = (): HTMLInputElement | null =>
    content.querySelector<HTMLInputElement>('.poll-modal-input:not(.poll-modal-option-input)');
  const submit = (): void => {
    const q = question.trim();
    if (q === '') {
      questionInput()?.focus();
      return;
    }
    const opts = rows.map((r) => r.value.trim()).filter((v) => v !== '');
    if (opts.length < 2) {
      const empty = rows.findIndex((r) => r.value.trim() === '');
      if (empty >= 0) content.querySelectorAll<HTMLInputElement>('.poll-modal-option-input')[empty]?.focus();
      return;
    }
    if (send(JSON.stringify({ _t: 'poll', q, opts, anon })) === false) return;
    handle?.close();
  };

  function draw(): void {
    render(
      html`<div class="poll-modal-header">
          <div class="poll-modal-title">Создать опрос</div>
          <button type="button" class="poll-modal-close" aria-label="Закрыть" @click=${() => handle?.close()}>
            ${renderIcon('x', 18)}
          </button>
        </div>
        <label class="poll-modal-label" for="poll-question-input">Вопрос</label>
        <input
          id="poll-question-input"
          class="poll-modal-input"
          type="text"
          placeholder="Введите вопрос..."
          maxlength=${POLL_QUESTION_MAX}
          .value=${question}
          @input=${(e: Event) => (question = (e.target as HTMLInputElement).value)}
        />
        <div class="poll-modal-label">Варианты ответа</div>
        <div class="poll-modal-options-list">
          ${repeat(
            rows,
            (row) => row.key,
            (row) =>
              html`<div class="poll-modal-option-row">
                <input
                  class="poll-modal-input poll-modal-option-input"
                  type="text"
                  placeholder=${row.placeholder}
                  maxlength=${POLL_OPTION_MAX}
                  .value=${row.value}
                  @input=${(e: Event) => (row.value = (e.target as HTMLInputElement).value)}
                />
                <button
                  type="button"
                  class="poll-modal-remove-btn"
                  aria-label="Удалить вариант"
                  ?hidden=${rows.length <= 1}
                  @click=${() => removeRow(row.key)}
                >
                  ${renderIcon('x', 14)}
                </button>
              </div>`,
          )}
        </div>
        <button type="button" class="poll-modal-add-option" @click=${addRow}>+ Добавить вариант</button>
        <div class="poll-modal-anon-row">
          <input
            id="poll-anon-toggle"
            type="checkbox"
            .checked=${anon}
            @change=${(e: Event) => (anon = (e.target as HTMLInputElement).checked)}
          />
          <label class="poll-modal-anon-label" for="poll-anon-toggle">Анонимный опрос</label>
        </div>
        <button type="button" class="poll-modal-submit" @click=${submit}>Создать опрос</button>`,
      content,
    );
  }

  rows.push({ key: nextKey++, placeholder: 'Вариант 1', value: '' });
  draw();
  handle = openModal({
    content,
    className: 'poll-modal',
    overlayAttrs: { class: 'modal-overlay visible poll-modal-overlay' },
  });
  requestAnimationFrame(() => questionInput()?.focus());
  return handle;
}
