// Which moderation the views offer, decided by role names on the ladder
// owner > admin > moderator > member (never by permission bits). Each rule is
// a pure function of the own role, and for member actions of the target's
// role and whether the target is the user.

const lower = (role: string): string => (typeof role === 'string' ? role.toLowerCase() : '');

/** Own role, ignoring case, is owner, admin or moderator. */
export function isStaff(ownRole: string): boolean {
  const r = lower(ownRole);
  return r === 'owner' || r === 'admin' || r === 'moderator';
}

/** Category context menu: edit, delete. */
export const canManageCategory = (ownRole: string): boolean => isStaff(ownRole);
/** Context menu of a voice channel (others get no menu there). */
export const canOpenVoiceChannelMenu = (ownRole: string): boolean => isStaff(ownRole);
/** Channel menu items edit and delete. */
export const canEditChannel = (ownRole: string): boolean => isStaff(ownRole);
/** The "+" button of a category header. */
export const canCreateChannel = (ownRole: string): boolean => isStaff(ownRole);
/** Dragging channels and categories to reorder them. */
export const canReorderChannels = (ownRole: string): boolean => isStaff(ownRole);

/** The create-category button: owner or admin, ignoring case. */
export function canCreateCategory(ownRole: string): boolean {
  const r = lower(ownRole);
  return r === 'owner' || r === 'admin';
}

/** The room settings button: exactly "owner" or "admin". */
export function canOpenRoomSettings(ownRole: string): boolean {
  return ownRole === 'owner' || ownRole === 'admin';
}

/** The room deletion area: exactly "owner". */
export function canDeleteRoom(ownRole: string): boolean {
  return ownRole === 'owner';
}

const isOwnerOrAdmin = (role: string): boolean => lower(role) === 'owner' || lower(role) === 'admin';

/** Member menu kick, ban and change role. */
export function canModerateMember(ownRole: string, targetRole: string, targetIsSelf: boolean): boolean {
  if (targetIsSelf) return false;
  const own = lower(ownRole);
  return own === 'owner' || (own === 'admin' && !isOwnerOrAdmin(targetRole));
}

/** The roles that change role offers. */
export function assignableRoles(ownRole: string): string[] {
  const own = lower(ownRole);
  if (own === 'owner') return ['owner', 'admin', 'moderator', 'member'];
  if (own === 'admin') return ['moderator', 'member'];
  return [];
}

/** Member menu edit tags. */
export function canEditMemberTags(ownRole: string, targetRole: string, targetIsSelf: boolean): boolean {
  if (targetIsSelf) return isStaff(ownRole);
  const own = lower(ownRole);
  if (own === 'owner') return true;
  if (own === 'admin') return !isOwnerOrAdmin(targetRole);
  if (own === 'moderator') return lower(targetRole) === 'member';
  return false;
}

/** Member menu edit signature: only on oneself. */
export function canEditMemberSignature(_ownRole: string, _targetRole: string, targetIsSelf: boolean): boolean {
  return targetIsSelf;
}

/** Member menu message, call, add friend and mention: only on another member. */
export function canContactMember(_ownRole: string, _targetRole: string, targetIsSelf: boolean): boolean {
  return !targetIsSelf;
}

/** The member list of the default room leaves out plain members. */
export function isListedInDefaultRoom(memberRole: string): boolean {
  return lower(memberRole) !== 'member';
}
