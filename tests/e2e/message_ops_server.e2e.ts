// The test server's message operations as raw clients meet them over TLS:
// edits, deletions, forwards and reactions with the frames each sends to the
// channel's audience, the refusals (an "error" carrying the frame's id), what
// the history shows afterwards, and the scenario key that refuses "chat_send".
import { randomUUID } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TestServer } from '../server/server.ts';
import type { RawClient } from '../server/test_client.ts';
import { framesOf, serverCall, signedInSocket } from './server_rest.ts';

let server: TestServer;
const clients: RawClient[] = [];

beforeEach(async () => {
  server = await TestServer.start();
});
afterEach(async () => {
  for (const c of clients.splice(0)) c.socket.destroy();
  await server?.stop();
});

const signedIn = (username: string) => signedInSocket(server, clients, username);

/** Sends a client frame; answers its id. */
function send(c: RawClient, type: string, payload: Record<string, unknown>): string {
  const id = randomUUID();
  c.sendJson({ type, id, payload });
  return id;
}

/** The server's direct answer to the frame `id`, once it came. */
async function answerTo(c: RawClient, id: string) {
  await c.until(() => c.frames().some((f) => f.id === id), `the answer to ${id}`);
  return c.frames().find((f) => f.id === id);
}

/** Posts a message; answers its id. */
async function post(c: RawClient, channelId: number, content: string, attachments: string[] = []): Promise<number> {
  const id = send(c, 'chat_send', { channel_id: channelId, content, reply_to: null, attachments });
  const answer = await answerTo(c, id);
  expect(answer.type).toBe('chat_send_ok');
  return answer.payload.message_id;
}

/** Sends a frame the server must refuse; answers the error's payload. */
async function refused(c: RawClient, type: string, payload: Record<string, unknown>) {
  const answer = await answerTo(c, send(c, type, payload));
  expect(answer.type).toBe('error');
  return answer.payload;
}

/** A frame of `type` about `messageId`, once it came (the `count`-th one). */
async function frameAbout(c: RawClient, type: string, messageId: number, count = 1) {
  const about = () => framesOf(c, type).filter((f) => (f.payload.message_id ?? f.payload.id) === messageId);
  await c.until(() => about().length >= count, `${type} of ${messageId}`);
  return about()[count - 1];
}

/** One message of the history as `token`'s user reads it (a page around it). */
async function historyItem(token: string, channelId: number, messageId: number) {
  const page = await serverCall(server, 'GET', `/api/v1/channels/${channelId}/messages?around=${messageId}`, token);
  expect(page.status).toBe(200);
  return page.body.messages.find((m: { id: number }) => m.id === messageId);
}

// Lobby (room 1): tester owner, friend admin, mira moderator, kai DJ, olga and pavel members,
// ren "Moderator" (other letter case). "totp" is in Book Club only. Conversation 1000: tester and friend.
describe('message operations', () => {
  it('chat_edit: the author changes the text, everyone in the room hears chat_edited; refusals change nothing', async () => {
    const tester = await signedIn('tester');
    const friend = await signedIn('friend');
    const outsider = await signedIn('totp');
    const id = await post(tester.c, 4, 'first');

    const cases: [string, RawClient, Record<string, unknown>, string][] = [
      ['another member', friend.c, { message_id: id, content: 'mine now' }, 'FORBIDDEN'],
      ['blank text', tester.c, { message_id: id, content: ' \n ' }, 'BAD_REQUEST'],
      ['a room the user is not in', outsider.c, { message_id: id, content: 'x' }, 'NOT_FOUND'],
      ['an unknown message', tester.c, { message_id: 999_999, content: 'x' }, 'NOT_FOUND'],
    ];
    for (const [what, c, payload, code] of cases)
      expect((await refused(c, 'chat_edit', payload)).code, what).toBe(code);
    expect((await historyItem(friend.token, 4, id)).content).toBe('first');

    send(tester.c, 'chat_edit', { message_id: id, content: 'second' });
    for (const c of [tester.c, friend.c]) {
      const edited = await frameAbout(c, 'chat_edited', id);
      expect(edited.payload).toEqual({
        channel_id: 4,
        message_id: id,
        content: 'second',
        edited_at: expect.any(String),
        attachments: [],
      });
    }
    expect(await historyItem(friend.token, 4, id)).toMatchObject({ content: 'second', edited_at: expect.any(String) });
    expect(framesOf(outsider.c, 'chat_edited')).toEqual([]);
  });

  it('chat_delete: the author, or MANAGE_MESSAGES in a room; in a conversation the author only', async () => {
    const tester = await signedIn('tester');
    const olga = await signedIn('olga');
    const friend = await signedIn('friend');
    const table: [string, boolean][] = [
      ['olga', true], // the author
      ['mira', true], // moderator
      ['ren', true], // "Moderator"
      ['kai', false], // DJ
      ['pavel', false], // member
    ];
    for (const [who, allowed] of table) {
      const id = await post(olga.c, 4, `by olga, for ${who}`);
      const deleter = who === 'olga' ? olga : await signedIn(who);
      if (!allowed) {
        expect((await refused(deleter.c, 'chat_delete', { message_id: id })).code, who).toBe('FORBIDDEN');
        expect((await historyItem(tester.token, 4, id)).deleted, who).toBe(false);
        continue;
      }
      send(deleter.c, 'chat_delete', { message_id: id });
      expect((await frameAbout(tester.c, 'chat_deleted', id)).payload).toEqual({ channel_id: 4, message_id: id });
      expect(await historyItem(tester.token, 4, id)).toMatchObject({ deleted: true, content: '', attachments: [] });
      expect((await refused(deleter.c, 'chat_delete', { message_id: id })).code, `${who} again`).toBe('NOT_FOUND');
    }

    // Conversation 1000: the room's owner may not delete the partner's message there.
    const dmMessage = await post(friend.c, 1000, 'just between us');
    expect((await refused(tester.c, 'chat_delete', { message_id: dmMessage })).code).toBe('FORBIDDEN');
    send(friend.c, 'chat_delete', { message_id: dmMessage });
    expect((await frameAbout(tester.c, 'chat_deleted', dmMessage)).payload).toEqual({
      channel_id: 1000,
      message_id: dmMessage,
    });
  });

  it('chat_forward: one copy per target and message, in order, naming the first author', async () => {
    const tester = await signedIn('tester');
    const friend = await signedIn('friend');
    const one = await post(friend.c, 4, 'one', ['att-1']);
    const two = await post(friend.c, 4, 'two');
    // A copy of a copy still names the first author.
    send(tester.c, 'chat_forward', { message_ids: [two, one], target_channel_ids: [6, 1000] });
    const copies = () => framesOf(friend.c, 'chat_message').filter((f) => f.payload.forwarded_from);
    await friend.c.until(() => copies().length >= 4, 'four forwarded copies');
    const origin = { user_id: 2, username: 'friend', avatar: '/api/v1/files/avatar-friend.png' };
    expect(copies().map((f) => [f.payload.channel_id, f.payload.content])).toEqual([
      [6, 'two'],
      [6, 'one'],
      [1000, 'two'],
      [1000, 'one'],
    ]);
    for (const f of copies())
      expect(f.payload).toMatchObject({ user: { id: 1 }, reply_to: null, forwarded_from: origin });
    expect(copies()[1]!.payload.attachments).toEqual([expect.objectContaining({ id: 'att-1' })]);
    const copyId = copies()[0]!.payload.id;
    expect((await historyItem(tester.token, 6, copyId)).forwarded_from).toEqual(origin);

    send(tester.c, 'chat_forward', { message_ids: [copyId], target_channel_ids: [7] });
    expect((await frameAbout(friend.c, 'chat_message', copyId + 4)).payload).toMatchObject({
      channel_id: 7,
      forwarded_from: origin,
    });

    // Refusals forward nothing, not even to the good targets of the same frame.
    const deleted = await post(tester.c, 4, 'gone soon');
    send(tester.c, 'chat_delete', { message_id: deleted });
    await frameAbout(tester.c, 'chat_deleted', deleted);
    const outsider = await signedIn('totp');
    const ownBook = await post(outsider.c, 20, 'from the book club');
    const world = server.world;
    const othersDm = world.dmBetween(world.userNamed('friend')!, world.userNamed('olga')!).id;
    const cases: [string, RawClient, number[], number[], string][] = [
      ['no message', tester.c, [], [6], 'BAD_REQUEST'],
      ['21 messages', tester.c, Array.from({ length: 21 }, (_, i) => 1 + i), [6], 'BAD_REQUEST'],
      ['no target', tester.c, [one], [], 'BAD_REQUEST'],
      ['an announcement channel', tester.c, [one], [6, 2], 'BAD_REQUEST'],
      ['a voice channel', tester.c, [one], [6, 3], 'BAD_REQUEST'],
      ['an unknown channel', tester.c, [one], [6, 99_999], 'NOT_FOUND'],
      ['a deleted message', tester.c, [one, deleted], [6], 'NOT_FOUND'],
      ['a message the sender cannot see', outsider.c, [one], [20], 'NOT_FOUND'],
      ['a room the sender is not in', outsider.c, [ownBook], [6], 'FORBIDDEN'],
      ["others' conversation", tester.c, [one], [6, othersDm], 'FORBIDDEN'],
    ];
    const stored = () => server.world.channelMessages(6).length;
    const before = stored();
    for (const [what, c, ids, targets, code] of cases) {
      const payload = await refused(c, 'chat_forward', { message_ids: ids, target_channel_ids: targets });
      expect(payload.code, what).toBe(code);
    }
    expect(stored()).toBe(before);
  });

  it('reactions: one per user and emoji, reaction_update to the room, history with me per reader and poll voters', async () => {
    const tester = await signedIn('tester');
    const friend = await signedIn('friend');
    const id = await post(tester.c, 4, 'react to me');
    const react = (c: RawClient, action: 'add' | 'remove', emoji: string) =>
      send(c, `reaction_${action}`, { message_id: id, emoji });

    react(friend.c, 'add', '👍');
    expect((await frameAbout(tester.c, 'reaction_update', id)).payload).toEqual({
      message_id: id,
      channel_id: 4,
      emoji: '👍',
      user_id: 2,
      action: 'add',
    });
    expect((await refused(friend.c, 'reaction_add', { message_id: id, emoji: '👍' })).code).toBe('BAD_REQUEST');
    react(tester.c, 'add', 'p1');
    react(friend.c, 'add', 'p1');
    await frameAbout(tester.c, 'reaction_update', id, 3);
    expect((await historyItem(tester.token, 4, id)).reactions).toEqual([
      { emoji: '👍', count: 1, me: false },
      { emoji: 'p1', count: 2, me: true, voters: ['tester', 'friend'] },
    ]);
    expect((await historyItem(friend.token, 4, id)).reactions.map((r: { me: boolean }) => r.me)).toEqual([true, true]);

    react(friend.c, 'remove', '👍');
    expect((await frameAbout(friend.c, 'reaction_update', id, 4)).payload).toMatchObject({
      emoji: '👍',
      user_id: 2,
      action: 'remove',
    });
    expect((await refused(friend.c, 'reaction_remove', { message_id: id, emoji: '👍' })).code).toBe('BAD_REQUEST');
    expect((await historyItem(tester.token, 4, id)).reactions.map((r: { emoji: string }) => r.emoji)).toEqual(['p1']);

    send(tester.c, 'chat_delete', { message_id: id });
    await frameAbout(tester.c, 'chat_deleted', id);
    expect((await refused(friend.c, 'reaction_add', { message_id: id, emoji: '🎉' })).code).toBe('NOT_FOUND');
  });

  it('chat_send: refused with the scenario code while it is set; blank text with attachments is a message', async () => {
    const tester = await signedIn('tester');
    const friend = await signedIn('friend');
    const stored = () => server.world.channelMessages(4).length;
    const before = stored();
    server.scenario = { refuseChatSend: { code: 'SLOW_MODE', message: 'Slow mode is on' } };
    const payload = { channel_id: 4, content: 'hello', reply_to: null, attachments: [] };
    expect(await refused(tester.c, 'chat_send', payload)).toEqual({ code: 'SLOW_MODE', message: 'Slow mode is on' });
    expect(stored()).toBe(before);

    server.scenario = {};
    const id = await post(tester.c, 4, '', ['att-1']);
    const message = await frameAbout(friend.c, 'chat_message', id);
    expect(message.payload).toMatchObject({ content: '', attachments: [expect.objectContaining({ id: 'att-1' })] });
    expect((await refused(tester.c, 'chat_send', { ...payload, content: '  ' })).code).toBe('BAD_REQUEST');
    expect(framesOf(friend.c, 'chat_message').map((f) => f.payload.id)).toEqual([id]);
  });
});
