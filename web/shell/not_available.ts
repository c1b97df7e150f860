// The one answer of every entry point whose feature a later part of the
// program builds: an information toast with a fixed text. Nothing else
// happens, so no caller can mistake it for the feature.
import { translate } from './i18n';
import { showToast } from './kit/toast';
import { createLogger } from './logger';

const log = createLogger('main');

/** Shows that this feature is not available yet; `what` only goes to the debug log. */
export function showNotAvailableYet(what?: string): void {
  if (what) log.debug(`${what}: not available yet`);
  showToast(translate('common.notAvailableYet'), 'info');
}
