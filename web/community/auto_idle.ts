// Automatic idle: puts the user's presence to "idle" after the computer has
// had no keyboard or mouse input for a while (system-wide, asked of the
// host), and restores the previous status when input resumes.
import { invokeCommand } from '../shell/native';

export const IDLE_POLL_MS = 15_000;

export interface AutoIdleOptions {
  /** Milliseconds without input after which the user counts as idle. */
  idleAfterMs: number;
  /** The user's current status. */
  getStatus(): string;
  /** Sets the status to idle. */
  onIdle(): void;
  /** Restores a status. */
  onReturn(status: string): void;
  /** Milliseconds since the last input; the host's "get_system_idle_time" unless given. */
  queryIdleMs?: () => Promise<unknown>;
}

const hostIdleMs = (): Promise<unknown> => invokeCommand<unknown>('get_system_idle_time');

export class AutoIdleMonitor {
  private autoIdle = false;
  private savedStatus = 'online';
  private polling = false;
  private destroyed = false;
  private readonly timer: ReturnType<typeof setInterval>;
  private readonly query: () => Promise<unknown>;

  constructor(private readonly options: AutoIdleOptions) {
    this.query = options.queryIdleMs ?? hostIdleMs;
    this.timer = setInterval(() => void this.poll(), IDLE_POLL_MS);
    void this.poll();
  }

  /** The user chose a status by hand: no restore happens later. */
  notifyManualStatusChange(_status: string): void {
    this.autoIdle = false;
  }

  /** Stops polling; an automatic idle is undone first. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    clearInterval(this.timer);
    if (this.autoIdle) {
      this.autoIdle = false;
      this.options.onReturn(this.savedStatus);
    }
  }

  /** One poll; none starts while the previous one is unanswered. */
  private async poll(): Promise<void> {
    if (this.polling || this.destroyed) return;
    this.polling = true;
    let answer: unknown;
    try {
      answer = await this.query();
    } catch {
      return;
    } finally {
      this.polling = false;
    }
    // A late answer after destroy changes nothing; an answer that is not a
    // finite number is a failed poll.
    if (this.destroyed || typeof answer !== 'number' || !Number.isFinite(answer)) return;
    const idle = answer >= this.options.idleAfterMs;
    if (idle && !this.autoIdle) {
      const status = this.options.getStatus();
      if (status === 'idle') return;
      this.savedStatus = status;
      this.autoIdle = true;
      this.options.onIdle();
    } else if (!idle && this.autoIdle) {
      this.autoIdle = false;
      this.options.onReturn(this.savedStatus);
    }
  }
}
