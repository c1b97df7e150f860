// Relaunch of the application, with one action to run before it (the main
// page leaves voice there).
import { relaunch } from './native';

export type BeforeRestartHook = () => void | Promise<void>;

let beforeRestart: BeforeRestartHook | null = null;

/** Records the one action to run before a relaunch; a later call replaces it. */
export function setBeforeRestartHook(hook: BeforeRestartHook | null): void {
  beforeRestart = hook;
}

/**
 * Runs the recorded action, then asks the host to relaunch. The relaunch
 * happens even when the action fails, so that a restart button never leaves
 * the user stuck; the action's failure still reaches the caller if the
 * relaunch itself returns.
 */
export async function restartApp(): Promise<void> {
  const hook = beforeRestart;
  try {
    if (hook) await hook();
  } finally {
    await relaunch();
  }
}
