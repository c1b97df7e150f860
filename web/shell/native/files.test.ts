import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../testing/fake_host';
import { openFileDialog } from './dialogs';
import { base64ToBytes, readDir, writeLocalFile } from './files';

afterEach(() => FakeHost.uninstall());

describe('files and dialogs', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });

  it('sends file bytes as base64 that decode to the same bytes', async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) & 0xff);
    await writeLocalFile('/tmp/x.png', bytes);
    const sent = host.callsOf('plugin:fs|write_file')[0]!;
    expect(sent.path).toBe('/tmp/x.png');
    expect(base64ToBytes(sent.dataBase64 as string)).toEqual(bytes);
  });

  it('keeps well-formed answers only', async () => {
    host.handle('plugin:fs|read_dir', () => [
      { name: 'a.jsonl', isDirectory: false },
      { name: 5 },
      null,
      { name: 'd', isDirectory: true },
    ]);
    expect(await readDir('/logs')).toEqual([
      { name: 'a.jsonl', isDirectory: false },
      { name: 'd', isDirectory: true },
    ]);
    host.handle('plugin:dialog|open', () => null);
    expect(await openFileDialog()).toBeNull();
    expect(host.callsOf('plugin:dialog|open')[0]).toEqual({ multiple: false, directory: false });
  });
});
