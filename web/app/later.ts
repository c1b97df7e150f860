// Pages, overlays and frame handlers that later parts of the program build.
// Each is called where it belongs, changes nothing and logs once that it is
// not available yet.
import { createLogger } from '../shell/logger';

const log = createLogger('main');
const logged = new Set<string>();

function notAvailableYet(name: string, data?: unknown): void {
  if (logged.has(name)) return;
  logged.add(name);
  log.info(`${name} is not available yet`, data);
}

/** The parsed values of a notification window's record. */
export interface ToastRecord {
  title: string;
  body: string;
  avatar: string;
  timeString: string;
  duration: number;
  channelId: number;
  isDm: boolean;
  messageId: number;
  roomId: number;
}

export const later = {
  clearAllPage: (_root: HTMLElement) => notAvailableYet('The clear-all notification page'),
  notificationPage: (_root: HTMLElement, record: ToastRecord) =>
    notAvailableYet('The notification page', { duration: record.duration }),
  closeAllToasts: () => notAvailableYet('Closing the notification windows'),
  updateNotifier: (_serverUrl: string) => notAvailableYet('The update notifier'),
  callOverlay: () => notAvailableYet('The call overlay'),
  selfCameraPreview: () => notAvailableYet('The self-camera preview'),
  savedAppearance: () => notAvailableYet('The saved appearance'),
  pushToTalk: () => notAvailableYet('Push-to-talk'),
  voiceFrame: (type: string) => notAvailableYet(`Voice frame handling (${type})`),
  voiceStates: (count: number) => notAvailableYet('Voice presence from "ready"', { count }),
  leaveVoice: () => notAvailableYet('Leaving voice'),
  musicState: () => notAvailableYet('The music state'),
  musicForgetAll: () => notAvailableYet('The music store'),
  musicKeepCurrent: () => notAvailableYet('The music store'),
  notificationDecision: () => notAvailableYet('The notification decision'),
  callManager: () => notAvailableYet('The call manager'),
  friendsAndMuteLoads: () => notAvailableYet('The mute state load'),
};

/** For tests: forget which entry points have logged. */
export function resetLaterLog(): void {
  logged.clear();
}
