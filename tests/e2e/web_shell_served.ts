// The web shell as the test server serves it, opened in Debian's Chromium:
// the page built once per test file into a throwaway folder, and a browser
// that trusts exactly the test server's throwaway certificate.
import { createHash, createPublicKey } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '../..');

/** Builds the web application for serving under /web/; answers the new folder. */
export async function buildWebShell(prefix = 'halvo-web-'): Promise<string> {
  const webDir = mkdtempSync(join(tmpdir(), prefix));
  await build({
    configFile: join(ROOT, 'vite.config.ts'),
    base: '/web/',
    logLevel: 'silent',
    build: { outDir: webDir, emptyOutDir: true },
  });
  return webDir;
}

/** The base64 SHA-256 of a PEM certificate's public key, as Chromium's SPKI list takes it. */
export function spkiHash(certPem: string): string {
  const spki = createPublicKey(certPem).export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('base64');
}

/** Headless Debian Chromium that accepts the certificate `certPem` and no other unsigned one. */
export function launchTrustingChromium(certPem: string, extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--no-first-run',
      `--ignore-certificate-errors-spki-list=${spkiHash(certPem)}`,
      ...extraArgs,
    ],
  });
}
