import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from './i18n';
import { clearToastStack, setToastStack, type ToastStack } from './kit/toast';
import { showNotAvailableYet } from './not_available';

afterEach(() => clearToastStack());

describe('showNotAvailableYet', () => {
  it('shows one information toast with the fixed text of the language', () => {
    const show = vi.fn();
    setToastStack({ show } as unknown as ToastStack);
    setLocale('en');
    showNotAvailableYet('Voice');
    setLocale('ru');
    showNotAvailableYet();
    expect(show.mock.calls).toEqual([
      ['Not available yet.', 'info'],
      ['Пока недоступно.', 'info'],
    ]);
    setLocale('en');
  });
});
