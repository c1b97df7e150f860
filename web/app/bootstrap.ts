// Entry of the web application in every window: the page by window label.

// The style-nonce patches must be in place before any view is built.
import '../shell/dom';
import { createLogger } from '../shell/logger';
import { startApp } from './start';

try {
  startApp();
} catch (err) {
  createLogger('main').error('Start-up failed', err);
  throw err;
}
