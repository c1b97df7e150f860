// The sign-in state of this window: the session token, the signed-in user
// from "auth_ok", the server's name and message of the day.
import { createStore } from '../shell/store';
import type { AuthOkUser } from './protocol';

export interface AuthState {
  token: string | null;
  user: AuthOkUser | null;
  serverName: string | null;
  motd: string | null;
  isAuthenticated: boolean;
}

const initialAuthState = (): AuthState => ({
  token: null,
  user: null,
  serverName: null,
  motd: null,
  isAuthenticated: false,
});

export const AuthStore = createStore<AuthState>(initialAuthState(), 'auth');

export function setAuth(token: string, user: AuthOkUser, serverName: string | null, motd: string | null): void {
  AuthStore.setState(() => ({ token, user, serverName, motd, isAuthenticated: true }));
}

/** Back to the signed-out state: no token, no user, not signed in. */
export function clearAuth(): void {
  AuthStore.setState(() => initialAuthState());
}

/** Merges the fields into the signed-in user; nothing when no user is set. */
export function patchUser(fields: Partial<AuthOkUser>): void {
  AuthStore.setState((s) => (s.user ? { ...s, user: { ...s.user, ...fields } } : s));
}

export function selectUser(): AuthOkUser | null {
  return AuthStore.getState().user;
}

/** The signed-in user's id, 0 when nobody is signed in. */
export function ownUserId(): number {
  return AuthStore.getState().user?.id ?? 0;
}

/** The signed-in user's name, "" when nobody is signed in. */
export function ownUsername(): string {
  const name = AuthStore.getState().user?.username;
  return typeof name === 'string' ? name : '';
}
