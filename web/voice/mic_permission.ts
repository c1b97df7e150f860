// The host's record of whether the microphone was ever granted: the voice
// settings' "Allow Microphone" sets it, the media session reports each
// microphone that worked, and the settings pane reads it.
import { createLogger } from '../shell/logger';
import { invokeCommand } from '../shell/native';

const log = createLogger('micPermission');

const describe = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** True once the host has recorded the grant; false when it could not. */
export async function grantMicrophonePermission(): Promise<boolean> {
  try {
    await invokeCommand('grant_microphone_permission');
    return true;
  } catch (error) {
    log.error('Failed to grant microphone permission', { error: describe(error) });
    return false;
  }
}

/** The host's record; false when it cannot be read (also outside the desktop shell). */
export async function isMicrophonePermissionGranted(): Promise<boolean> {
  try {
    return (await invokeCommand<unknown>('get_microphone_permission_granted')) === true;
  } catch (error) {
    log.error('Failed to read microphone permission state', { error: describe(error) });
    return false;
  }
}

/** Records in the background that the microphone worked. */
export function reportMicrophoneAccessGranted(): void {
  invokeCommand('report_microphone_access_granted').catch((error: unknown) => {
    log.error('Failed to report microphone access', { error: describe(error) });
  });
}
