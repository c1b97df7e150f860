// A stand-in for the desktop's URL handler: an "xdg-open" first on PATH that
// records each call, one line per call with its arguments.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface FakeOpener {
  /** The folder to put first on the program's PATH. */
  bin: string;
  /** The calls so far, oldest first. */
  calls: () => string[];
  cleanup: () => void;
}

export function fakeOpener(): FakeOpener {
  const bin = mkdtempSync(join(tmpdir(), 'halvo-opener-'));
  const record = join(bin, 'calls.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return {
    bin,
    calls: () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []),
    cleanup: () => rmSync(bin, { recursive: true, force: true }),
  };
}
