// Forwarding messages of the open channel: the targets the user may pick
// (the active room's text channels, the saved-messages conversation first,
// then the other conversations), the modal that picks them, and the page's
// forward handler that sends "chat_forward".
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { repeat } from 'lit-html/directives/repeat.js';
import type { Id } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { channelStore } from '../community/channel_store';
import { dmStore } from '../community/dm_store';
import { resolveMediaUrl } from '../content/media';
import { setAvatarImage } from '../content/media_actions';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';
import { renderIcon } from '../shell/icons';
import { openModal, type ModalHandle } from '../shell/kit/modal';
import { showToast, type ToastKind } from '../shell/kit/toast';
import { createLogger } from '../shell/logger';
import { firstLetter } from '../shell/text';
import './overlays.css';

const log = createLogger('overlays');

export interface ForwardTarget {
  channelId: Id;
  label: string;
  /** The partner's avatar reference, or null. */
  avatar: string | null;
  kind: 'channel' | 'saved' | 'dm';
}

/**
 * The targets as the stores hold them now: text channels of the active room
 * in the store's order, each saved-messages conversation put before all of
 * them, then the other conversations in the DM list's order.
 */
export function forwardTargets(): ForwardTarget[] {
  const targets: ForwardTarget[] = [];
  for (const c of channelStore.getState().channels.values())
    if (c.type === 'text') targets.push({ channelId: c.id, label: c.name, avatar: null, kind: 'channel' });
  const conversations = dmStore.getState().channels;
  for (const d of conversations)
    if (d.isSaved)
      targets.unshift({ channelId: d.channelId, label: translate('dm.saved'), avatar: null, kind: 'saved' });
  for (const d of conversations)
    if (!d.isSaved)
      targets.push({ channelId: d.channelId, label: d.recipient.username, avatar: d.recipient.avatar, kind: 'dm' });
  return targets;
}

/** The targets whose label holds the trimmed filter text, in any letter case. */
export function filterTargets(targets: readonly ForwardTarget[], filter: string): ForwardTarget[] {
  const needle = filter.trim().toLowerCase();
  return needle === '' ? [...targets] : targets.filter((t) => t.label.toLowerCase().includes(needle));
}

export interface ForwardModalOptions {
  onConfirm(targetChannelIds: Id[]): void;
  onClose(): void;
  /** The targets offered; those of the stores at mount time when absent. */
  targets?: readonly ForwardTarget[];
}

export interface ForwardModalView {
  mount(parent?: HTMLElement): void;
  destroy(): void;
}

export function ForwardModal(options: ForwardModalOptions): ForwardModalView {
  const scope = new DisposableScope();
  const card = document.createElement('div');
  card.className = 'forward-modal-card';
  card.dataset.testid = 'forward-modal';
  let handle: ModalHandle | null = null;
  let targets: readonly ForwardTarget[] = [];
  let filter = '';
  /** The chosen channel ids in the order they were chosen. */
  let chosen: Id[] = [];

  const close = (): void => {
    handle?.close();
  };

  const toggle = (id: Id): void => {
    chosen = chosen.includes(id) ? chosen.filter((c) => c !== id) : [...chosen, id];
    draw();
  };

  const confirm = (): void => {
    if (chosen.length === 0) return;
    const ids = [...chosen];
    options.onConfirm(ids);
    close();
  };

  const avatar = (t: ForwardTarget) =>
    ref((el) => {
      if (el instanceof HTMLElement && !el.dataset.drawn) {
        el.dataset.drawn = '1';
        setAvatarImage(el, resolveMediaUrl(t.avatar), firstLetter(t.label), 'var(--accent)');
      }
    });

  const mark = (t: ForwardTarget): TemplateResult => {
    if (t.kind === 'channel') return html`<span class="forward-target-icon">${renderIcon('hash', 16)}</span>`;
    if (t.kind === 'saved') return html`<span class="forward-target-icon">${renderIcon('bookmark', 16)}</span>`;
    return html`<span class="forward-target-avatar" ${avatar(t)}></span>`;
  };

  const row = (t: ForwardTarget): TemplateResult => {
    const on = chosen.includes(t.channelId);
    return html`<div
      class=${on ? 'forward-target forward-target--chosen' : 'forward-target'}
      role="option"
      aria-selected=${on ? 'true' : 'false'}
      data-channel-id=${String(t.channelId)}
      @click=${() => toggle(t.channelId)}
    >
      ${mark(t)}<span class="forward-target-label">${t.label}</span>
      <span class="forward-target-check">${on ? renderIcon('check', 16) : nothing}</span>
    </div>`;
  };

  function draw(): void {
    if (scope.destroyed) return;
    const shown = filterTargets(targets, filter);
    const count = chosen.length;
    render(
      html`<div class="forward-modal-header">
          <h3 class="forward-modal-title">${translate('forward.title')}</h3>
          <button type="button" class="forward-modal-close" @click=${close}>${renderIcon('x', 16)}</button>
        </div>
        <input
          class="forward-modal-filter"
          type="text"
          autocomplete="off"
          spellcheck="false"
          placeholder=${translate('forward.searchPlaceholder')}
          @input=${(e: Event) => {
            filter = (e.target as HTMLInputElement).value;
            draw();
          }}
        />
        <div class="forward-target-list" role="listbox" aria-multiselectable="true">
          ${
            shown.length === 0
              ? html`<div class="forward-empty">${translate('forward.noTargets')}</div>`
              : repeat(shown, (t) => t.channelId, row)
          }
        </div>
        <div class="forward-modal-footer">
          <button type="button" class="forward-modal-confirm" ?disabled=${count === 0} @click=${confirm}>
            ${count > 1 ? translate('forward.confirmN', { count }) : translate('forward.confirm')}
          </button>
        </div>`,
      card,
    );
  }

  return {
    mount(parent = document.body) {
      if (scope.destroyed || handle) return;
      targets = options.targets ?? forwardTargets();
      draw();
      handle = openModal(
        {
          content: card,
          className: 'forward-modal',
          signal: scope.signal,
          onClose: () => {
            handle = null;
            scope.destroy();
            render(nothing, card);
            options.onClose();
          },
        },
        parent,
      );
      const frame = requestAnimationFrame(() => card.querySelector<HTMLInputElement>('.forward-modal-filter')?.focus());
      scope.addCleanup(() => cancelAnimationFrame(frame));
    },
    destroy() {
      if (scope.destroyed) return;
      // Aborting the scope closes the modal, whose onClose runs once.
      scope.destroy();
      render(nothing, card);
    },
  };
}

export interface ForwardHandlerOptions {
  ws: Pick<WsClient, 'send' | 'getState'>;
  /** The page's toasts by default. */
  toast?(text: string, kind: ToastKind): void;
  /** Where the modal goes; the document's body by default. */
  getRoot?(): HTMLElement | null;
}

export interface ForwardHandler {
  /** Opens the modal for the messages; `done` runs once they were sent (the caller clears its selection). */
  forwardMessages(messageIds: readonly Id[], done: () => void): void;
  /** Closes an open modal. */
  cleanup(): void;
}

/** The main page's forward handler, given to the channel controller as its onForwardMessages. */
export function createForwardHandler(options: ForwardHandlerOptions): ForwardHandler {
  const toast = options.toast ?? showToast;
  let open: ForwardModalView | null = null;

  const send = (messageIds: Id[], targetIds: Id[], done: () => void): void => {
    if (options.ws.getState() !== 'connected') {
      log.warn('Cannot forward: not connected', { count: messageIds.length });
      toast(translate('channel.notConnectedAction'), 'error');
      return;
    }
    options.ws.send({ type: 'chat_forward', payload: { message_ids: messageIds, target_channel_ids: targetIds } });
    done();
    toast(
      targetIds.length > 1 ? translate('forward.sentN', { count: targetIds.length }) : translate('forward.sent'),
      'success',
    );
  };

  return {
    forwardMessages(messageIds, done) {
      if (open || messageIds.length === 0) return;
      const ids = [...messageIds];
      const view = ForwardModal({
        onConfirm: (targets) => send(ids, targets, done),
        onClose: () => {
          if (open === view) open = null;
        },
      });
      open = view;
      view.mount(options.getRoot?.() ?? document.body);
    },
    cleanup() {
      const view = open;
      open = null;
      view?.destroy();
    },
  };
}
