// The frame dispatcher: one listener per server message type, each turning a
// checked payload into calls on the stores. The whole payload is checked
// before the first store call, so a malformed frame never leaves the stores
// half changed.
import { AuthStore, clearAuth, ownUserId, ownUsername, patchUser, setAuth } from '../connection/auth_store';
import type { ServerMessageType, ServerPayloads } from '../connection/protocol';
import { musicErrorSubcode } from '../connection/protocol';
import type { WsClient } from '../connection/ws_client';
import { channelStore } from '../community/channel_store';
import { dmStore, rewriteDmPreview, writeDmPreview } from '../community/dm_store';
import { friendStore } from '../community/friend_store';
import { memberStore } from '../community/member_store';
import { roleStore } from '../community/role_store';
import { loadLastActiveRoom, roomStore } from '../community/room_store';
import { readStorageJson } from '../community/store_base';
import { mentionsMe, messagePreviewText, messageStore } from '../messages/model';
import { translate, type TranslationKey } from '../shell/i18n';
import { showToast } from '../shell/kit/toast';
import { createLogger } from '../shell/logger';
import { readPref } from '../shell/preferences';
import { setTransientError } from '../shell/ui_store';
import { checkFrame } from './frame_shapes';
import { later } from './later';

const log = createLogger('dispatcher');

export const MUTED_MENTIONS_KEY = 'halvo_muted_mentions';

/** Whether the user muted mentions in the channel (the mute list keeps channel ids). */
function mentionsMuted(channelId: number): boolean {
  const value = readStorageJson(MUTED_MENTIONS_KEY);
  return Array.isArray(value) && value.some((v) => v === channelId || v === String(channelId));
}

type Handlers = { [K in ServerMessageType]?: (payload: ServerPayloads[K], id: string | undefined) => void };

const VOICE_TYPES = ['voice_state', 'voice_leave', 'voice_config', 'voice_speakers', 'voice_token'] as const;

/** Registers the listeners on the client; returns the one function that removes them all. */
export function wireDispatcher(ws: WsClient): () => void {
  let pendingRoomFocus = false;
  let lastRoomId: number | null = null;

  const handlers: Handlers = {
    auth_ok: (p) => {
      setAuth(AuthStore.getState().token ?? '', p.user, p.server_name, p.motd);
    },

    auth_error: (p) => {
      log.error('Auth failed', { message: p.message });
      setTransientError(p.message);
      clearAuth();
    },

    ready: (p) => {
      pendingRoomFocus = false;
      later.musicForgetAll();
      const rooms = p.rooms;
      const remembered = roomStore.getState().activeRoomId ?? loadLastActiveRoom();
      const keep = remembered !== null && (rooms.length === 0 || rooms.some((r) => r.id === remembered));
      const serverRoom = p.active_room_id ? p.active_room_id : null;
      const chosen = serverRoom === null ? null : keep ? remembered : serverRoom;
      const applies = serverRoom === null || chosen === serverRoom;

      roleStore.setRoles(p.roles);
      later.voiceStates(p.voice_states.length);
      if (applies) {
        channelStore.setChannels(p.channels);
        memberStore.setMembers(p.members);
        if (p.category_positions && p.category_positions.length > 0)
          channelStore.setCategoryOrder(p.category_positions);
        lastRoomId = chosen ?? serverRoom;
      }
      if (p.dm_channels && p.dm_channels.length > 0) {
        dmStore.setDmChannels(p.dm_channels.map((r) => dmStore.buildDmConversation(r)));
      }
      if (serverRoom !== null && chosen !== null) {
        if (rooms.length > 0) roomStore.setRooms(rooms, chosen);
        else if (!keep) roomStore.setActiveRoom(serverRoom);
        if (chosen !== serverRoom) {
          pendingRoomFocus = true;
          ws.send({ type: 'room_focus', payload: { room_id: chosen } });
        }
      }
      if (p.room_unread !== undefined) {
        roomStore.setRoomUnread(p.room_unread);
        const skip = chosen ?? loadLastActiveRoom();
        if (skip !== null) roomStore.clearRoomUnread(skip);
      }
      log.info('Ready payload applied', {
        channels: p.channels.length,
        members: p.members.length,
        voiceStates: p.voice_states.length,
        dmChannels: p.dm_channels?.length ?? 0,
      });
    },

    room_ready: (p) => {
      later.musicKeepCurrent();
      const wasPending = pendingRoomFocus;
      pendingRoomFocus = false;
      const channels = channelStore.getState();
      const active = channels.activeChannelId;
      const keepChannel =
        active !== null &&
        (p.channels.some((c) => c.id === active) || dmStore.getState().channels.some((c) => c.channelId === active));
      if (lastRoomId !== null && lastRoomId !== p.room_id) {
        let unread = 0;
        let mentions = 0;
        for (const c of channels.channels.values()) {
          if (c.type === 'dm') continue;
          unread += c.unreadCount;
          mentions += c.mentionCount;
        }
        roomStore.setRoomUnreadCounts(lastRoomId, unread, mentions);
      }
      roomStore.clearRoomUnread(p.room_id);
      roomStore.setActiveRoom(p.room_id);
      lastRoomId = p.room_id;
      if (!(wasPending && keepChannel)) channelStore.selectChannel(null);
      channelStore.setChannels(p.channels);
      memberStore.setMembers(p.members);
      if (p.category_positions && p.category_positions.length > 0) channelStore.setCategoryOrder(p.category_positions);
    },

    chat_message: (p) => {
      const replaying = ws.isReplaying();
      if (!replaying) later.notificationDecision();
      const isDm = dmStore.getState().channels.some((c) => c.channelId === p.channel_id);
      const me = ownUserId();
      const own = p.user.id === me;
      if (!isDm && !channelStore.getState().channels.has(p.channel_id)) {
        if (!replaying && p.room_id !== undefined && !own) {
          roomStore.incrementRoomUnread(p.room_id, mentionsMe(p.content, ownUsername()));
        }
        return;
      }
      messageStore.appendLiveMessage(p);
      const mention = !own && mentionsMe(p.content, ownUsername());
      if (!isDm) memberStore.incrementMessageCount(p.user.id);
      const activeId = channelStore.getState().activeChannelId;
      if (p.channel_id !== activeId && !own && !replaying) {
        if (!isDm) {
          channelStore.incrementChannelUnread(p.channel_id);
          if (mention && !readPref('suppressEveryone', false) && !mentionsMuted(p.channel_id)) {
            channelStore.incrementChannelMention(p.channel_id);
          }
        }
      } else if (p.channel_id === activeId && !replaying) {
        ws.send({ type: 'channel_focus', payload: { channel_id: p.channel_id } });
      }
      if (isDm) {
        const preview = messagePreviewText(p.content, p.attachments);
        if (own || p.channel_id === activeId || replaying) {
          dmStore.setDmLastMessage(p.channel_id, p.id, preview, p.timestamp);
        } else {
          dmStore.recordDmMessage(p.channel_id, p.id, preview, p.timestamp, mention);
        }
        writeDmPreview(p.channel_id, p.id, preview);
        if (!replaying) window.dispatchEvent(new CustomEvent('halvo:dm-message', { detail: p }));
      }
    },

    chat_edited: (p) => {
      messageStore.applyMessageEdit(p);
      if (dmStore.getState().channels.some((c) => c.channelId === p.channel_id)) {
        const preview = messagePreviewText(p.content, p.attachments);
        dmStore.updateDmLastMessageText(p.channel_id, p.message_id, preview);
        rewriteDmPreview(p.channel_id, p.message_id, preview);
      }
    },

    chat_deleted: (p) => messageStore.markMessageDeleted(p),

    chat_send_ok: (_p, id) => {
      if (id !== undefined) messageStore.confirmPendingSend(id);
    },

    reaction_update: (p) => {
      const me = ownUserId();
      if (p.user_id === me && messageStore.consumeReactionEcho(p.message_id, p.emoji, p.user_id, p.action)) return;
      const voter = memberStore.getState().members.get(p.user_id)?.username ?? null;
      messageStore.applyReactionUpdate(p, me, voter);
    },

    typing: (p) => memberStore.addTypingUser(p.channel_id, p.user_id),

    presence: (p) => {
      const platforms = p.platforms ?? [];
      memberStore.setMemberPresence(p.user_id, p.status, p.last_seen_at, platforms);
      dmStore.setDmRecipientPresence(p.user_id, p.status, p.last_seen_at);
      friendStore.setFriendPresence(p.user_id, p.status, platforms);
    },

    categories_reorder: (p) => {
      if (p.room_id === roomStore.getState().activeRoomId) channelStore.setCategoryOrder(p.positions);
    },
    channel_create: (p) => {
      if (p.room_id === roomStore.getState().activeRoomId) channelStore.addChannel(p);
    },
    channel_update: (p) => {
      if (p.room_id === roomStore.getState().activeRoomId) channelStore.updateChannel(p);
    },
    channel_delete: (p) => {
      if (p.room_id !== roomStore.getState().activeRoomId) return;
      const wasActive = channelStore.getState().activeChannelId === p.id;
      channelStore.removeChannel(p.id);
      if (!wasActive) return;
      let next: { id: number; position: number } | null = null;
      for (const c of channelStore.getState().channels.values()) {
        if (c.type === 'text' && (next === null || c.position < next.position)) next = c;
      }
      channelStore.selectChannel(next?.id ?? null);
      log.info('Active channel deleted, redirected', { channelId: next?.id ?? null });
    },

    member_join: (p) => {
      memberStore.addMember(p);
      log.info('Member joined', { userId: p.user.id });
    },
    member_leave: (p) => {
      memberStore.removeMember(p.user_id);
      log.info('Member left', { userId: p.user_id });
    },
    member_ban: (p) => {
      memberStore.removeMember(p.user_id);
      log.info('Member banned', { userId: p.user_id });
    },
    member_update: (p) => {
      memberStore.setMemberRole(p.user_id, p.role);
      if (p.user_id === ownUserId()) patchUser({ role: p.role });
      log.info('Member role changed', { userId: p.user_id });
    },
    member_avatar_update: (p) => {
      const avatar = p.avatar === '' ? null : p.avatar;
      memberStore.setMemberAvatar(p.user_id, avatar);
      dmStore.setDmRecipientAvatar(p.user_id, avatar);
      log.info('Member avatar changed', { userId: p.user_id });
    },
    profile_background_update: (p) => {
      memberStore.setMemberProfileBackground(p.user_id, p.profile_background || null);
      log.info('Member profile background changed', { userId: p.user_id });
    },
    member_signature_update: (p) => {
      memberStore.setMemberSignature(p.user_id, p.signature || null);
      log.info('Member signature changed', { userId: p.user_id });
    },
    member_tags_update: (p) => {
      memberStore.setMemberTags(p.user_id, p.tags);
      log.info('Member tags changed', { userId: p.user_id });
    },

    server_restart: (p) => {
      log.warn('Server restart announced', { reason: p.reason, delaySeconds: p.delay_seconds });
      setTransientError('Server is restarting: ' + (p.reason ?? 'maintenance'));
    },

    error: (p) => {
      log.error('Server error', { code: p.code, message: p.message });
      switch (p.code) {
        case 'BANNED':
          setTransientError(p.message || 'You have been banned');
          clearAuth();
          break;
        case 'DM_NOT_ALLOWED':
          showToast(translate('privacy.dmBlocked'), 'info');
          break;
        case 'MUSIC_UNAVAILABLE':
          showToast(translate('music.unavailable'), 'error');
          break;
        case 'MUSIC_ERROR':
          showToast(translate(`music.errors.${musicErrorSubcode(p.message)}` as TranslationKey), 'error');
          break;
        case 'RATE_LIMITED':
        case 'FORBIDDEN':
          setTransientError(p.message || 'Server error');
          break;
        default:
          break;
      }
    },

    dm_channel_open: (p) => {
      dmStore.upsertDmChannel(dmStore.buildDmConversation(p));
      log.info('DM channel opened', { channelId: p.channel_id });
    },
    dm_channel_close: (p) => {
      dmStore.removeDmChannel(p.channel_id);
      log.info('DM channel closed', { channelId: p.channel_id });
    },
    dm_read: (p) => dmStore.recordDmReadReceipt(p.channel_id, p.last_message_id),

    friend_request: (p) => {
      friendStore.addIncomingRequest(p.user);
      showToast(translate('friends.toastRequest', { username: p.user.username }), 'info');
    },
    friend_accepted: (p) => {
      friendStore.addFriend(p.user);
      showToast(translate('friends.toastAccepted', { username: p.user.username }), 'success');
    },
    friend_removed: (p) => friendStore.removeFriendEverywhere(p.user_id),

    room_updated: (p) => {
      // Without an avatar the room has none any more.
      const avatar = typeof p.avatar === 'string' && p.avatar !== '' ? p.avatar : null;
      roomStore.patchRoom(p.room_id, { name: p.name, description: p.description, avatar });
      roomStore.setRoomAvatarCache(p.room_id, avatar);
    },

    room_kicked: (p) => {
      log.info('Kicked/banned from room', { roomId: p.room_id });
      roomStore.removeRoom(p.room_id);
      channelStore.reset();
      window.dispatchEvent(new CustomEvent('halvo:room-kicked', { detail: { roomId: p.room_id } }));
    },

    music_state: () => later.musicState(),
  };
  for (const type of VOICE_TYPES) (handlers as Record<string, () => void>)[type] = () => later.voiceFrame(type);

  const removers: Array<() => void> = [];
  for (const [type, handler] of Object.entries(handlers) as Array<
    [ServerMessageType, (p: unknown, id?: string) => void]
  >) {
    removers.push(
      ws.on(type, (payload, id) => {
        const checked = checkFrame(type, payload);
        if (!checked.ok) {
          log.warn('Malformed frame dropped', { type, problems: checked.problems.slice(0, 5) });
          return;
        }
        if (checked.problems.length > 0) {
          log.warn('Malformed list elements left out', { type, problems: checked.problems.slice(0, 5) });
        }
        handler(checked.value, id);
      }),
    );
  }
  return () => {
    for (const remove of removers.splice(0)) remove();
  };
}
