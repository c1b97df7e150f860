// Throwaway self-signed certificates for the test server, made with the
// openssl tool, and the fingerprint form the client pins them by.
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface TestCertificate {
  key: string;
  cert: string;
  /** SHA-256 of the certificate's DER bytes as lower-case hex pairs joined by ":". */
  fingerprint: string;
}

export function certFingerprint(certPem: string): string {
  const der = new X509Certificate(certPem).raw;
  const hex = createHash('sha256').update(der).digest('hex');
  return hex.match(/../g)!.join(':');
}

/** A fresh P-256 key and a two-day certificate for localhost and 127.0.0.1. */
export function makeCertificate(): TestCertificate {
  const dir = mkdtempSync(join(tmpdir(), 'halvo-test-cert-'));
  try {
    const keyPath = join(dir, 'key.pem');
    const certPath = join(dir, 'cert.pem');
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'ec',
        '-pkeyopt',
        'ec_paramgen_curve:prime256v1',
        '-nodes',
        '-subj',
        '/CN=localhost',
        '-addext',
        'subjectAltName=DNS:localhost,IP:127.0.0.1',
        '-days',
        '2',
        '-keyout',
        keyPath,
        '-out',
        certPath,
      ],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    const key = readFileSync(keyPath, 'utf8');
    const cert = readFileSync(certPath, 'utf8');
    return { key, cert, fingerprint: certFingerprint(cert) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
