// Throwaway self-signed certificates for the test server, made with the
// openssl tool, and the fingerprint form the client pins them by.
import { execFileSync } from 'node:child_process';
import { createHash, createPrivateKey, randomBytes, X509Certificate } from 'node:crypto';
import { closeSync, fsyncSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';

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

/** A fresh P-256 key and a certificate for localhost and 127.0.0.1, valid for `days` (two by default). */
export function makeCertificate(days = 2): TestCertificate {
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
        String(days),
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

const PEM_BLOCK = /-----BEGIN ([A-Z ]+)-----\r?\n[A-Za-z0-9+/=\r\n]+-----END \1-----\r?\n?/g;

/** Reads a key and certificate file as `certificateFile` writes it; throws with the reason when it is not one. */
export function readCertificateFile(text: string, path: string): TestCertificate {
  const blocks = [...text.matchAll(PEM_BLOCK)];
  const key = blocks.filter((b) => /PRIVATE KEY$/.test(b[1]!)).map((b) => b[0]);
  const cert = blocks.filter((b) => b[1] === 'CERTIFICATE').map((b) => b[0]);
  if (key.length !== 1 || cert.length !== 1)
    throw new Error(
      `${path} must hold one private key and one certificate in PEM (it holds ${key.length} and ${cert.length})`,
    );
  let matches: boolean;
  try {
    matches = new X509Certificate(cert[0]!).checkPrivateKey(createPrivateKey(key[0]!));
  } catch (e) {
    throw new Error(`${path} does not hold a readable key and certificate: ${(e as Error).message}`);
  }
  if (!matches) throw new Error(`${path}: the private key does not belong to the certificate`);
  return { key: key[0]!, cert: cert[0]!, fingerprint: certFingerprint(cert[0]!) };
}

/**
 * The certificate kept in `path` (its key, then the certificate, in PEM): read
 * when the file exists, else made (valid for a year) and written atomically,
 * readable by the owner only. A file that is not one is an error, never replaced.
 */
export function certificateFile(path: string): TestCertificate {
  let text: string | undefined;
  try {
    text = readFileSync(path, 'utf8');
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code !== 'ENOENT')
      throw new Error(`cannot read the certificate file ${path}: ${(e as Error).message}`);
  }
  if (text !== undefined) return readCertificateFile(text, path);
  const made = makeCertificate(365);
  writeFileAtomically(path, made.key + made.cert);
  return made;
}

/** Writes a temporary file beside `path`, syncs it and renames it over `path`, then syncs the folder. */
function writeFileAtomically(path: string, text: string): void {
  const dir = dirname(path);
  const temp = join(dir, `.${basename(path)}.${randomBytes(6).toString('hex')}.tmp`);
  let fd: number;
  try {
    fd = openSync(temp, 'wx', 0o600);
  } catch (e) {
    throw new Error(`cannot write the certificate file ${path}: ${(e as Error).message}`);
  }
  try {
    try {
      writeSync(fd, text);
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    renameSync(temp, path);
  } catch (e) {
    rmSync(temp, { force: true });
    throw new Error(`cannot write the certificate file ${path}: ${(e as Error).message}`);
  }
  const dirFd = openSync(dir, 'r');
  try {
    fsyncSync(dirFd);
  } finally {
    closeSync(dirFd);
  }
}
