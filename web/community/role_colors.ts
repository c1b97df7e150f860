// Display colours of role names. The preference "roleColors" turns them off;
// it is read at load and again whenever it changes in this window.
import { PREF_CHANGE_EVENT, readPref, type PrefChangeDetail } from '../shell/preferences';

let roleColorsOn = readPref('roleColors', true);

if (typeof window !== 'undefined') {
  window.addEventListener(PREF_CHANGE_EVENT, (e) => {
    if ((e as CustomEvent<PrefChangeDetail>).detail?.key === 'roleColors') roleColorsOn = readPref('roleColors', true);
  });
}

/** Exact, case-sensitive names; every other name (and everything with the preference off) gets the member colour. */
export function roleColor(roleName: string): string {
  if (!roleColorsOn) return 'var(--role-member)';
  switch (roleName) {
    case 'owner':
      return 'var(--role-owner)';
    case 'admin':
      return 'var(--role-admin)';
    case 'moderator':
      return 'var(--role-mod)';
    default:
      return 'var(--role-member)';
  }
}

export { memberAvatar, memberRole } from './member_store';
