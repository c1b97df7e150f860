import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../shell/i18n';
import { SignatureEditor } from './signature_editor';

beforeEach(() => setLocale('en'));
afterEach(() => document.body.replaceChildren());

const $ = <T extends HTMLElement>(s: string) => document.querySelector<T>(s)!;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the signature editor', () => {
  it('counts 0/128 when empty, follows input, and takes at most 128 characters', () => {
    SignatureEditor('', { onUpdateSignature: vi.fn(), onRemoveSignature: vi.fn() });
    expect($('.signature-modal__counter').textContent).toBe('0/128');
    const input = $<HTMLTextAreaElement>('.signature-modal__input');
    expect(input.maxLength).toBe(128);
    input.value = 'héllo';
    input.dispatchEvent(new Event('input'));
    expect($('.signature-modal__counter').textContent).toBe('5/128');
  });

  it('saves the trimmed text, an emptied one as ""; success closes', async () => {
    const onUpdateSignature = vi.fn(async () => {});
    SignatureEditor('old', { onUpdateSignature, onRemoveSignature: vi.fn() });
    $<HTMLTextAreaElement>('.signature-modal__input').value = '   ';
    $<HTMLButtonElement>('.btn-primary').click();
    await settle();
    expect(onUpdateSignature).toHaveBeenCalledWith('');
    expect(document.querySelector('.signature-editor-modal')).toBeNull();
  });

  it.each([
    ['save', '.btn-primary', new Error('Signature too long'), 'Signature too long'],
    ['save', '.btn-primary', 'nope', 'Failed to save signature'],
    ['remove', '.btn-ghost', new Error(''), 'Failed to remove signature'],
  ])('a failed %s stays open with the message (%s) and the button enabled', async (_, button, error, text) => {
    let fail!: (e: unknown) => void;
    const pending = () => new Promise((_r, reject) => (fail = reject));
    SignatureEditor('', { onUpdateSignature: pending, onRemoveSignature: pending });
    const btn = $<HTMLButtonElement>(button);
    btn.click();
    await settle();
    expect(btn.disabled).toBe(true);
    fail(error);
    await settle();
    expect(btn.disabled).toBe(false);
    expect($('.signature-modal__error').hidden).toBe(false);
    expect($('.signature-modal__error').textContent).toBe(text);
    expect(document.querySelector('.signature-editor-modal')).not.toBeNull();
  });
});
