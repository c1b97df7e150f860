// The chat area's two overlay controllers, built on the channel controller:
// the pins panel and the search follow its open channel, unpinning is offered
// where it may pin, and a chosen pin or search result is its jump.
import type { ApiClient } from '../connection/api_client';
import type { Id } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { PinsController } from './pins';
import { SearchController } from './search';

/** What the overlays need of the channel controller. */
export interface OverlayChannelCtrl {
  readonly currentChannelId: Id | null;
  canPin(): boolean;
  jumpToMessage(messageId: Id): void;
}

export interface ChatOverlaysOptions {
  api: ApiClient;
  ws: WsClient;
  getRoot(): HTMLElement | null;
  getChannelCtrl(): OverlayChannelCtrl | null;
}

export interface ChatOverlays {
  pinsCtrl: PinsController;
  searchCtrl: SearchController;
}

export function createChatOverlays(options: ChatOverlaysOptions): ChatOverlays {
  const currentChannelId = (): Id | null => options.getChannelCtrl()?.currentChannelId ?? null;
  const pinsCtrl = new PinsController({
    api: options.api,
    getRoot: options.getRoot,
    getCurrentChannelId: currentChannelId,
    canUnpin: () => options.getChannelCtrl()?.canPin() ?? false,
    onJumpToMessage: (messageId) => options.getChannelCtrl()?.jumpToMessage(messageId),
  });
  const searchCtrl = new SearchController({
    api: options.api,
    ws: options.ws,
    getRoot: options.getRoot,
    getCurrentChannelId: currentChannelId,
    onJumpToMessage: (channelId, messageId) => {
      const ctrl = options.getChannelCtrl();
      // The jump belongs to the channel that was opened for it; another one is open now.
      if (ctrl && ctrl.currentChannelId === channelId) ctrl.jumpToMessage(messageId);
    },
  });
  return { pinsCtrl, searchCtrl };
}
