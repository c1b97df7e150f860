// Who is typing in one channel: three animated dots and a line naming the
// typing members the member store knows, the own user left out. A mark lasts
// 5,000 ms after that user's latest typing frame (the member store's timers).
import { html, nothing, render } from 'lit-html';
import type { Id } from '../connection/protocol';
import { memberStore, type MemberEntry } from '../community/member_store';
import { DisposableScope } from '../shell/disposable';
import { translate } from '../shell/i18n';

export interface TypingBarOptions {
  channelId: Id;
  currentUserId: Id;
}

export interface TypingBarView {
  mount(parent: HTMLElement): void;
  destroy(): void;
}

/** The line for the typing members, in the order they started; empty for none. */
export function typingText(members: readonly Pick<MemberEntry, 'username'>[]): string {
  const name = (m: Pick<MemberEntry, 'username'> | undefined): string => m?.username || translate('typing.someone');
  if (members.length === 0) return '';
  if (members.length === 1) return translate('typing.one', { name: name(members[0]) });
  if (members.length === 2) return translate('typing.two', { name1: name(members[0]), name2: name(members[1]) });
  return translate('typing.several');
}

export function TypingBar(options: TypingBarOptions): TypingBarView {
  const { channelId, currentUserId } = options;
  const scope = new DisposableScope();
  const element = document.createElement('div');
  element.className = 'typing-bar';
  element.dataset.testid = 'typing-bar';

  const draw = (): void => {
    const typing = memberStore.selectTypingMembers(channelId).filter((m) => m.id !== currentUserId);
    render(
      typing.length === 0
        ? nothing
        : html`<span class="typing-dots"><span></span><span></span><span></span></span> ${typingText(typing)}`,
      element,
    );
  };

  return {
    mount(parent) {
      if (scope.destroyed) return;
      draw();
      scope.onStoreChange(memberStore, (s) => s.typingUsers.get(channelId), draw);
      parent.appendChild(element);
    },
    destroy() {
      scope.destroy();
      render(nothing, element);
      element.remove();
    },
  };
}
