// The server's roles with their permission bits, and the signed-in user's own
// role and bits in the active room.
import { deepEqual } from '../shell/store';
import { ownUserId } from '../connection/auth_store';
import type { Id, RoleDefinition } from '../connection/protocol';
import { memberStore, type MemberEntry } from './member_store';
import { StoreBase } from './store_base';

export type { RoleDefinition } from '../connection/protocol';

/** Permission flags of a role, evaluated as 32-bit integers. */
export const RolePermission = {
  SEND_MESSAGES: 1,
  READ_MESSAGES: 2,
  ATTACH_FILES: 32,
  ADD_REACTIONS: 64,
  USE_SOUNDBOARD: 256,
  CONNECT_VOICE: 512,
  SPEAK_VOICE: 1024,
  USE_VIDEO: 2048,
  SHARE_SCREEN: 4096,
  MANAGE_MESSAGES: 65536,
  MANAGE_CHANNELS: 131072,
  KICK_MEMBERS: 262144,
  BAN_MEMBERS: 524288,
  MUTE_MEMBERS: 1048576,
  MANAGE_ROLES: 16777216,
  MANAGE_SERVER: 33554432,
  MANAGE_INVITES: 67108864,
  VIEW_AUDIT_LOG: 134217728,
  ADMINISTRATOR: 1073741824,
} as const;

/** Administrator grants everything; otherwise every wanted bit must be set. */
export function hasPermission(mask: number, wanted: number): boolean {
  const m = mask | 0;
  const w = wanted | 0;
  if ((m & RolePermission.ADMINISTRATOR) !== 0) return true;
  return (m & w) === w;
}

/** The bits of the first role whose name equals roleName ignoring case, 0 when none does. */
export function permissionBitsOf(roles: readonly RoleDefinition[], roleName: string): number {
  const wanted = roleName.toLowerCase();
  const role = roles.find((r) => typeof r.name === 'string' && r.name.toLowerCase() === wanted);
  return role ? role.permissions | 0 : 0;
}

/** The own role name in the room: "member" when the own entry is absent. */
export function ownRoleOf(members: ReadonlyMap<Id, MemberEntry>, userId: Id): string {
  return members.get(userId)?.role ?? 'member';
}

export interface RoleState {
  roles: RoleDefinition[];
}

export class RoleStore extends StoreBase<RoleState> {
  constructor() {
    super(() => ({ roles: [] }), 'roles');
  }

  setRoles(roles: readonly RoleDefinition[] | null | undefined): void {
    const next = Array.isArray(roles) ? [...roles] : [];
    this.setState((s) => (deepEqual(s.roles, next) ? s : { roles: next }));
  }

  reset(): void {
    this.resetState();
  }
}

export const roleStore = new RoleStore();

/** The signed-in user's role name in the active room, "member" when unknown. */
export function ownRole(): string {
  return ownRoleOf(memberStore.getState().members, ownUserId());
}

/** The signed-in user's permission bits: those of the role named like the own member role. */
export function ownPermissionBits(): number {
  const role = memberStore.getState().members.get(ownUserId())?.role ?? '';
  return permissionBitsOf(roleStore.getState().roles, role);
}
