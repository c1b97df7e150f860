// Process: relaunch and exit.
import { invokeCommand } from './invoke';

export async function relaunch(): Promise<void> {
  await invokeCommand('plugin:process|restart');
}

export async function exitApp(code: number): Promise<void> {
  await invokeCommand('plugin:process|exit', { code });
}
