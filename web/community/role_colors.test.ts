import { afterEach, describe, expect, it } from 'vitest';
import { writePref } from '../shell/preferences';
import { memberStore } from './member_store';
import { memberAvatar, memberRole, roleColor } from './role_colors';

afterEach(() => {
  writePref('roleColors', true);
  memberStore.reset();
});

describe('role colours', () => {
  it('colours the exact names and follows the preference when it changes', () => {
    expect(['owner', 'admin', 'moderator', 'Owner', 'custom'].map(roleColor)).toEqual([
      'var(--role-owner)',
      'var(--role-admin)',
      'var(--role-mod)',
      'var(--role-member)',
      'var(--role-member)',
    ]);
    writePref('roleColors', false);
    expect(roleColor('owner')).toBe('var(--role-member)');
  });

  it('gives "member" and no avatar for an unknown user', () => {
    memberStore.setMembers([{ id: 3, username: 'x', avatar: '/x.png', role: 'admin', status: 'online' }]);
    expect([memberRole(3), memberAvatar(3), memberRole(4), memberAvatar(4)]).toEqual([
      'admin',
      '/x.png',
      'member',
      null,
    ]);
  });
});
