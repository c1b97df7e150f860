// Opener, start at sign-in and the notification permission.
import { invokeCommand } from './invoke';

/** Opens the URL with the system's default application. */
export async function openWithDefaultHandler(url: string): Promise<void> {
  await invokeCommand('plugin:opener|open_url', { url });
}

/** Shows the file in its folder in the system's file manager. */
export async function revealItemInDir(path: string): Promise<void> {
  await invokeCommand('plugin:opener|reveal_item_in_dir', { path });
}

export const StartAtSignIn = {
  async isEnabled(): Promise<boolean> {
    return (await invokeCommand<unknown>('plugin:autostart|is_enabled')) === true;
  },
  async enable(): Promise<void> {
    await invokeCommand('plugin:autostart|enable');
  },
  async disable(): Promise<void> {
    await invokeCommand('plugin:autostart|disable');
  },
} as const;

export type NotificationPermissionState = 'granted' | 'denied' | 'default';

export const NotificationPermission = {
  async isPermissionGranted(): Promise<boolean> {
    return (await invokeCommand<unknown>('plugin:notification|is_permission_granted')) === true;
  },
  async requestPermission(): Promise<NotificationPermissionState> {
    const answer = await invokeCommand<unknown>('plugin:notification|request_permission');
    return answer === 'granted' || answer === 'denied' ? answer : 'default';
  },
} as const;
