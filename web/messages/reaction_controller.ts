// The user's own reactions: a toggle applies the reaction at once and sends
// it, within the reactions limit and only over a connected socket; an empty
// emoji opens the emoji picker beside the message instead.
import type { ClientFrame, Id } from '../connection/protocol';
import type { WsConnectionState } from '../connection/ws_client';
import type { RateLimiter } from '../connection/rate_limiter';
import { ownUserId, ownUsername } from '../connection/auth_store';
import { memberStore } from '../community/member_store';
import { EmojiPicker } from '../content/emoji_picker';
import { makeElement } from '../shell/dom';
import { translate } from '../shell/i18n';
import { createLogger } from '../shell/logger';
import { messageStore } from './model';
import './reaction_controller.css';

export const PICKER_WIDTH = 300;
export const PICKER_HEIGHT = 340;
export const PICKER_MARGIN = 8;
export const SLOW_DOWN_TEXT = 'Slow down! Please wait before reacting again.';

/** A poll vote: "p" and the option's number. */
const POLL_VOTE = /^p\d+$/;

const log = createLogger('reaction-ctrl');

export interface ReactionControllerOptions {
  ws: { send(frame: ClientFrame): string; getState(): WsConnectionState };
  /** The reactions limiter of the page's send limiters. */
  limiter: RateLimiter;
  /** The open channel, 0 when none. */
  getChannelId(): Id;
  showError(text: string): void;
  /** The rendered element of a message (the message list's `elementFor`); the picker's anchor. */
  getMessageElement(messageId: Id): HTMLElement | null;
}

/** Where the picker goes for an anchor's box in a window of `width` by `height`. */
export function pickerPosition(
  anchor: { left: number; top: number; bottom: number },
  width: number,
  height: number,
): { left: number; top: number } {
  let left = anchor.left;
  let top = anchor.bottom + PICKER_MARGIN;
  if (left + PICKER_WIDTH > width - PICKER_MARGIN) left = width - PICKER_WIDTH - PICKER_MARGIN;
  left = Math.max(PICKER_MARGIN, left);
  if (top + PICKER_HEIGHT > height - PICKER_MARGIN) top = anchor.top - PICKER_HEIGHT - PICKER_MARGIN;
  top = Math.max(PICKER_MARGIN, top);
  return { left, top };
}

export class ReactionController {
  private closePicker: (() => void) | null = null;

  constructor(private readonly options: ReactionControllerOptions) {}

  /** An empty emoji opens (or closes) the picker for the message; any other toggles that reaction. */
  handleReaction(messageId: Id, emoji: string): void {
    if (emoji === '') this.togglePicker(messageId);
    else this.toggle(messageId, emoji);
  }

  /** Closes the picker. */
  destroy(): void {
    this.closePicker?.();
  }

  get pickerOpen(): boolean {
    return this.closePicker !== null;
  }

  private toggle(messageId: Id, emoji: string): void {
    const { ws, limiter, getChannelId, showError } = this.options;
    // A reaction the server never gets must not show: its echo would later swallow a real update.
    if (ws.getState() !== 'connected') {
      log.warn('Cannot toggle a reaction: not connected', { messageId });
      showError(translate('channel.notConnectedAction'));
      return;
    }
    if (!limiter.tryConsume()) {
      showError(SLOW_DOWN_TEXT);
      return;
    }
    const channelId = getChannelId();
    const message = messageStore.selectChannelMessages(channelId).find((m) => m.id === messageId);
    const action = message?.reactions.some((r) => r.emoji === emoji && r.me) ? 'remove' : 'add';
    const own = ownUserId();
    if (own !== 0) {
      const voter = POLL_VOTE.test(emoji) ? (memberStore.getState().members.get(own)?.username ?? ownUsername()) : null;
      messageStore.applyOwnReaction(messageId, channelId, emoji, own, action, voter);
    }
    ws.send({ type: action === 'add' ? 'reaction_add' : 'reaction_remove', payload: { message_id: messageId, emoji } });
  }

  private togglePicker(messageId: Id): void {
    if (this.closePicker) {
      this.closePicker();
      return;
    }
    const anchor = this.options.getMessageElement(messageId);
    if (!anchor) return;
    const box = anchor.getBoundingClientRect();
    const { left, top } = pickerPosition(box, window.innerWidth, window.innerHeight);
    const backdrop = makeElement('div', { class: 'reaction-picker-backdrop' });
    const host = makeElement('div', { class: 'reaction-picker-host' });
    host.style.setProperty('left', `${left}px`);
    host.style.setProperty('top', `${top}px`);
    const picker = EmojiPicker({
      onSelect: (emoji) => {
        close();
        this.toggle(messageId, emoji);
      },
      onClose: () => close(),
    });
    const close = () => {
      if (this.closePicker !== close) return;
      this.closePicker = null;
      picker.destroy();
      host.remove();
      backdrop.remove();
    };
    backdrop.addEventListener('click', close);
    host.append(picker.element);
    document.body.append(backdrop, host);
    this.closePicker = close;
  }
}
