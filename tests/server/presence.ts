// Presence on the test server: a user goes "online" with its platforms at
// its first connection and "offline" with `last_seen_at` after its last;
// a status the user picks ("presence_update") is kept across reconnects,
// and a picked "offline" keeps the user hidden as offline to the others.
import type { ClientConnection, OutFrame, ProtocolHub } from './protocol.ts';
import type { Platform, Presence, User } from './model.ts';

export class PresenceRelay {
  constructor(
    private readonly hub: ProtocolHub,
    private readonly now: () => string = () => new Date().toISOString(),
  ) {
    hub.on('close', (conn) => this.closed(conn));
  }

  /** The platforms of the user's open signed-in connections, in the order they connected. */
  private platformsOf(user: User, leaving?: ClientConnection): Platform[] {
    const list: Platform[] = [];
    for (const conn of this.hub.openConnections()) {
      const platform = conn.platform as Platform | undefined;
      if (conn !== leaving && conn.session?.user === user && platform && !list.includes(platform)) list.push(platform);
    }
    return list;
  }

  private connectionsOf(user: User): number {
    return this.hub.openConnections().filter((c) => c.session?.user === user).length;
  }

  private hidden(user: User): boolean {
    return user.chosenStatus === 'offline';
  }

  /** A frame to every session of the other users. */
  private toOthers(user: User, frame: OutFrame): void {
    for (const session of this.hub.world.allSessions())
      if (session.user.id !== user.id) this.hub.deliver(session, frame);
  }

  /** A connection has signed in: its platform joins the user's, and the others hear of it. */
  connected(conn: ClientConnection): void {
    const user = conn.session!.user;
    const first = this.connectionsOf(user) === 1;
    const before = this.platformsOf(user, conn);
    const platforms = this.platformsOf(user);
    user.platforms = platforms;
    if (this.hidden(user)) return;
    if (!first && platforms.length === before.length) return;
    const status = this.hub.world.presence(user, this.hub.onlineUsers());
    this.toOthers(user, { type: 'presence', payload: { user_id: user.id, status, platforms } });
  }

  private closed(conn: ClientConnection): void {
    const user = conn.session?.user;
    if (!user) return;
    const platforms = this.platformsOf(user);
    const before = user.platforms ?? [];
    user.platforms = platforms;
    if (this.connectionsOf(user) > 0) {
      if (platforms.length !== before.length && !this.hidden(user)) {
        const status = this.hub.world.presence(user, this.hub.onlineUsers());
        this.toOthers(user, { type: 'presence', payload: { user_id: user.id, status, platforms } });
      }
      return;
    }
    user.status = 'offline';
    // A hidden user already shows as offline since it chose so; its last time stays the one shown then.
    if (this.hidden(user)) return;
    const lastSeenAt = this.now();
    user.profile.last_seen_at = lastSeenAt;
    this.toOthers(user, {
      type: 'presence',
      payload: { user_id: user.id, status: 'offline', last_seen_at: lastSeenAt, platforms: [] },
    });
  }

  /** "presence_update": kept for the user's next connections and sent to every other session. */
  picked(conn: ClientConnection, status: Presence): void {
    const session = conn.session!;
    const user = session.user;
    user.chosenStatus = status;
    const payload: Record<string, unknown> = { user_id: user.id, status };
    if (status === 'offline') {
      const lastSeenAt = this.now();
      user.profile.last_seen_at = lastSeenAt;
      payload.last_seen_at = lastSeenAt;
    }
    const frame = { type: 'presence', payload };
    for (const other of this.hub.world.allSessions()) if (other !== session) this.hub.deliver(other, frame);
  }
}
