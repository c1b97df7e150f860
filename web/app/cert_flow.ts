// The one certificate-mismatch dialog of the main window. It hears every
// "cert-tofu" report of the host, from the WebSocket proxy and from the
// host's HTTPS requests alike, and opens only for the server of the sign-in
// or session under way.
import { storedFingerprintFrom, type TofuResult, type WsClient } from '../connection/ws_client';
import { createCertMismatchModal } from '../connection/sign_in/cert_mismatch_modal';
import { createLogger } from '../shell/logger';
import { listenEvent } from '../shell/native';
import type { Session } from './session';

const log = createLogger('main');

export function handleCertReport(payload: unknown, session: Session, ws: WsClient): void {
  if (payload === null || typeof payload !== 'object') return;
  const report = payload as TofuResult;
  if (report.status !== 'mismatch') return;
  if (!session.concerns(report)) {
    log.warn('Certificate mismatch for another server', { host: report.host });
    return;
  }
  if (session.isCertDialogOpen()) return;
  session.certDialogOpened();
  const host = String(report.host);
  const fingerprint = typeof report.fingerprint === 'string' ? report.fingerprint : '';
  const modal = createCertMismatchModal({
    host,
    storedFingerprint: storedFingerprintFrom(report.message) ?? '',
    newFingerprint: fingerprint,
    onAccept: () => {
      ws.acceptCertFingerprint(host, fingerprint).then(
        () => session.certAccepted(),
        (err: unknown) => {
          // The block stays: no further attempt until a sign-out and a new sign-in.
          log.error('Failed to accept cert fingerprint', { error: err instanceof Error ? err.message : String(err) });
          session.certAcceptFailed();
        },
      );
    },
    onReject: () => session.certRefused(),
  });
  modal.mount(document.body);
}

/** Listens for the host's reports for the page's life; without a host there are none. */
export function listenForCertReports(session: Session, ws: WsClient): void {
  listenEvent<unknown>('cert-tofu', (e) => handleCertReport(e.payload, session, ws)).catch(() => undefined);
}
