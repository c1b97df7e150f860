// The text the sign-in form shows for a failed request.
import { translate } from '../../shell/i18n';
import { ApiClientError } from '../api_client';

export function signInErrorText(err: unknown): string {
  if (err instanceof ApiClientError) {
    if (err.code === 'EMAIL_TAKEN') return translate('login.errors.emailTaken');
    if (err.code === 'EMAIL_UNAVAILABLE') return translate('login.errors.emailNotConfigured');
    switch (err.status) {
      case 429:
        return translate('login.errors.tooManyRequests');
      case 503:
        return translate('login.errors.emailNotConfigured');
      case 401:
        return translate('login.errors.invalidCredentials');
      case 404:
        return translate('login.errors.userNotFound');
      case 409:
        return translate('login.errors.usernameTaken');
      default:
        return err.status >= 500 ? translate('login.errors.serverError') : err.message;
    }
  }
  if (err instanceof Error) {
    const text = err.message.toLowerCase();
    if (/invalid.credential|invalid password|wrong password/.test(text)) {
      return translate('login.errors.invalidCredentials');
    }
    if (text.includes('too many request')) return translate('login.errors.tooManyRequests');
    if (/username.*taken|already taken/.test(text)) return translate('login.errors.usernameTaken');
    if (/econnrefused|failed to fetch|network/.test(text)) return translate('login.errors.connectionFailed');
    return err.message;
  }
  return String(err);
}
