// The remembered sign-in per server: user name, last session token and, when
// the user asked for it, the password. In the desktop shell the host keeps it
// in the system's credential vault; the plain web page keeps user name and
// token in local storage and never a password.
import { createLogger } from '../shell/logger';
import { hasNativeBridge, invokeCommand } from '../shell/native';

const log = createLogger('credentials');

export interface SavedCredential {
  username: string;
  token: string;
  password?: string;
}

export const WEB_CREDENTIAL_PREFIX = 'halvo:credential:';

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** A record with text user name and token; the password only when it is a text. */
function asCredential(value: unknown): SavedCredential | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as { username?: unknown; token?: unknown; password?: unknown };
  if (typeof v.username !== 'string' || typeof v.token !== 'string') return null;
  const record: SavedCredential = { username: v.username, token: v.token };
  if (typeof v.password === 'string') record.password = v.password;
  return record;
}

/** Stores the record for the host; true when stored. */
export async function saveCredential(
  host: string,
  username: string,
  token: string,
  password?: string | null,
): Promise<boolean> {
  if (hasNativeBridge()) {
    try {
      await invokeCommand('save_credential', { host, username, token, password: password ?? null });
      return true;
    } catch (err) {
      log.error('Failed to save credential', { host, error: errorText(err) });
      return false;
    }
  }
  try {
    localStorage.setItem(WEB_CREDENTIAL_PREFIX + host, JSON.stringify({ username, token }));
    return true;
  } catch (err) {
    log.error('Failed to save credential (web)', { host, error: errorText(err) });
    return false;
  }
}

/** The record stored for the host, or null (also on any failure). */
export async function loadCredential(host: string): Promise<SavedCredential | null> {
  if (hasNativeBridge()) {
    try {
      return asCredential(await invokeCommand<unknown>('load_credential', { host }));
    } catch (err) {
      log.error('Failed to load credential', { host, error: errorText(err) });
      return null;
    }
  }
  try {
    const raw = localStorage.getItem(WEB_CREDENTIAL_PREFIX + host);
    return raw === null ? null : asCredential(JSON.parse(raw));
  } catch {
    return null;
  }
}

/** Removes the record; true when removed or absent. */
export async function deleteCredential(host: string): Promise<boolean> {
  if (hasNativeBridge()) {
    try {
      await invokeCommand('delete_credential', { host });
      return true;
    } catch (err) {
      log.error('Failed to delete credential', { host, error: errorText(err) });
      return false;
    }
  }
  try {
    localStorage.removeItem(WEB_CREDENTIAL_PREFIX + host);
    return true;
  } catch (err) {
    log.error('Failed to delete credential (web)', { host, error: errorText(err) });
    return false;
  }
}
