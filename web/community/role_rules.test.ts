import { afterEach, describe, expect, it } from 'vitest';
import { AuthStore, setAuth } from '../connection/auth_store';
import { memberStore } from './member_store';
import { hasPermission, ownPermissionBits, ownRole, permissionBitsOf, roleStore, RolePermission } from './role_store';
import {
  assignableRoles,
  canContactMember,
  canCreateCategory,
  canCreateChannel,
  canDeleteRoom,
  canEditMemberSignature,
  canEditMemberTags,
  canModerateMember,
  canOpenRoomSettings,
  isListedInDefaultRoom,
  isStaff,
} from './role_rules';

afterEach(() => {
  memberStore.reset();
  roleStore.reset();
  AuthStore.setState(() => ({ token: null, user: null, serverName: null, motd: null, isAuthenticated: false }));
});

const ROLES = ['owner', 'Admin', 'admin', 'moderator', 'member', 'custom'] as const;

// Expected answers per own role, for targets in the order of TARGETS.
const TARGETS = ['owner', 'admin', 'moderator', 'member', 'custom'] as const;
const MODERATE: Record<string, boolean[]> = {
  owner: [true, true, true, true, true],
  Admin: [false, false, true, true, true],
  admin: [false, false, true, true, true],
  moderator: [false, false, false, false, false],
  member: [false, false, false, false, false],
  custom: [false, false, false, false, false],
};
const TAGS: Record<string, boolean[]> = {
  owner: [true, true, true, true, true],
  Admin: [false, false, true, true, true],
  admin: [false, false, true, true, true],
  moderator: [false, false, false, true, false],
  member: [false, false, false, false, false],
  custom: [false, false, false, false, false],
};

describe('member actions over own role x target role', () => {
  it.each(ROLES)('own role %s', (own) => {
    expect(TARGETS.map((t) => canModerateMember(own, t, false))).toEqual(MODERATE[own]);
    expect(TARGETS.map((t) => canEditMemberTags(own, t, false))).toEqual(TAGS[own]);
    // On oneself: never kick, ban or role change; tags for staff; the signature always; no contact items.
    expect(canModerateMember(own, own, true)).toBe(false);
    expect(canEditMemberTags(own, own, true)).toBe(isStaff(own));
    expect(canEditMemberSignature(own, own, true)).toBe(true);
    expect(canEditMemberSignature(own, 'member', false)).toBe(false);
    expect(canContactMember(own, own, true)).toBe(false);
    expect(canContactMember(own, 'member', false)).toBe(true);
  });
});

describe('room and channel actions by own role', () => {
  it.each([
    // own, staff, create category, room settings, delete room, assignable roles
    ['owner', true, true, true, true, ['owner', 'admin', 'moderator', 'member']],
    ['Owner', true, true, false, false, ['owner', 'admin', 'moderator', 'member']],
    ['admin', true, true, true, false, ['moderator', 'member']],
    ['Admin', true, true, false, false, ['moderator', 'member']],
    ['MODERATOR', true, false, false, false, []],
    ['member', false, false, false, false, []],
    ['custom', false, false, false, false, []],
  ] as const)('%s', (own, staff, category, settings, deletion, roles) => {
    expect([
      isStaff(own),
      canCreateChannel(own),
      canCreateCategory(own),
      canOpenRoomSettings(own),
      canDeleteRoom(own),
    ]).toEqual([staff, staff, category, settings, deletion]);
    expect(assignableRoles(own)).toEqual(roles);
  });

  it('lists everybody in the default room except plain members, any case', () => {
    expect(['member', 'Member', 'admin', 'custom'].map(isListedInDefaultRoom)).toEqual([false, false, true, true]);
  });
});

describe('permissions', () => {
  it.each([
    [RolePermission.ADMINISTRATOR, RolePermission.MANAGE_MESSAGES, true],
    [65536 + 1, 65536 + 2, false],
    [65536 + 2, 65536 + 2, true],
    [0x7fffffff, RolePermission.MANAGE_MESSAGES, true],
    // Values past 32 bits wrap like the server's 32-bit integers.
    [2 ** 32 + 65536, RolePermission.MANAGE_MESSAGES, true],
    [2 ** 32, 1, false],
    [-1, RolePermission.BAN_MEMBERS, true],
    [0, 0, true],
  ])('hasPermission(%d, %d) is %s', (mask, wanted, expected) => {
    expect(hasPermission(mask, wanted)).toBe(expected);
  });

  it('finds the own bits by role name ignoring case, 0 for an unknown role or a missing entry', () => {
    setAuth('t', { id: 5, username: 'me' }, 'srv', '');
    roleStore.setRoles([
      { name: 'moderator', permissions: 65536 },
      { name: 'member', permissions: 3 },
    ]);
    expect(ownPermissionBits()).toBe(0);
    expect(ownRole()).toBe('member');
    memberStore.setMembers([{ id: 5, username: 'me', avatar: null, role: 'Moderator', status: 'online' }]);
    expect(ownRole()).toBe('Moderator');
    expect(ownPermissionBits()).toBe(65536);
    memberStore.setMemberRole(5, 'ghost');
    expect(ownPermissionBits()).toBe(0);
    expect(
      permissionBitsOf(
        [
          { name: 'A', permissions: 1 },
          { name: 'a', permissions: 2 },
        ],
        'a',
      ),
    ).toBe(1);
  });

  it('keeps the role list when the same roles come again', () => {
    roleStore.setRoles([{ name: 'a', permissions: 1 }]);
    const s = roleStore.getState();
    roleStore.setRoles([{ name: 'a', permissions: 1 }]);
    expect(roleStore.getState()).toBe(s);
    roleStore.setRoles(undefined);
    expect(roleStore.getState().roles).toEqual([]);
  });
});
