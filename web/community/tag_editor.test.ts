import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../shell/i18n';
import { TagEditor, type TagEditorOptions } from './tag_editor';

beforeEach(() => setLocale('en'));
afterEach(() => document.body.replaceChildren());

const $ = <T extends HTMLElement>(s: string) => document.querySelector<T>(s)!;
const settle = () => new Promise((r) => setTimeout(r, 0));
const chips = () => [...document.querySelectorAll('.tag-editor__list .tag-chip__label')].map((e) => e.textContent);

function open(extra: Partial<TagEditorOptions> = {}) {
  const options: TagEditorOptions = {
    username: 'ann',
    userRole: 'Moderator',
    tags: [{ id: 1, label: 'old', color: '#00ff00' }],
    onAddTag: vi.fn(async (label: string, color: string) => ({ id: 9, label, color })),
    onRemoveTag: vi.fn(async () => {}),
    ...extra,
  };
  TagEditor(options);
  return options;
}

describe('the tag editor', () => {
  it('lists the locked role chip, then the tags; the label field stops at 32', () => {
    open();
    expect($('.modal-title').textContent).toBe('Tags — ann');
    expect(chips()).toEqual(['Moderator', 'old']);
    expect(document.querySelector('.tag-chip--role .tag-chip__delete')).toBeNull();
    expect($<HTMLInputElement>('.tag-editor__label-input').maxLength).toBe(32);
  });

  it('a blank label shows the required text and sends nothing; a label is added trimmed', async () => {
    const options = open({ tags: [] });
    expect($('.tag-editor__empty').textContent).toBe('No custom tags');
    const input = $<HTMLInputElement>('.tag-editor__label-input');
    input.value = '   ';
    $<HTMLButtonElement>('.tag-editor__add-btn').click();
    expect($('.tag-editor__error').textContent).toBe('Tag name is required');
    expect(options.onAddTag).not.toHaveBeenCalled();
    input.value = ' vip ';
    input.dispatchEvent(new Event('input'));
    expect($('.tag-editor__error').hidden).toBe(true);
    expect($('.tag-editor__preview .tag-chip__label').textContent).toBe('vip');
    $<HTMLButtonElement>('.tag-editor__add-btn').click();
    await settle();
    expect(options.onAddTag).toHaveBeenCalledWith('vip', '#5865f2');
    expect(chips()).toEqual(['Moderator', 'vip']);
    expect(input.value).toBe('');
    expect($('.tag-editor__preview .tag-chip__label').textContent).toBe('Name');
  });

  it('a failed removal keeps the chip and shows the failure; a failed addition adds nothing', async () => {
    open({
      onRemoveTag: () => Promise.reject(new Error('server says no')),
      onAddTag: () => Promise.reject(new Error('server says no')),
    });
    $<HTMLButtonElement>('.tag-chip__delete').click();
    await settle();
    expect(chips()).toEqual(['Moderator', 'old']);
    expect($('.tag-editor__error').textContent).toBe('Failed to remove tag');
    $<HTMLInputElement>('.tag-editor__label-input').value = 'x';
    $<HTMLButtonElement>('.tag-editor__add-btn').click();
    await settle();
    expect(chips()).toEqual(['Moderator', 'old']);
    expect($('.tag-editor__error').textContent).toBe('Failed to add tag');
    expect($<HTMLButtonElement>('.tag-editor__add-btn').disabled).toBe(false);
  });

  it('a removal drops the chip', async () => {
    const options = open();
    $<HTMLButtonElement>('.tag-chip__delete').click();
    await settle();
    expect(options.onRemoveTag).toHaveBeenCalledWith(1);
    expect(chips()).toEqual(['Moderator']);
  });

  it('shows a hostile label as text; a hostile colour gets no position', () => {
    const evil = '<img src=x onerror=alert(1)>';
    open({ tags: [{ id: 2, label: evil, color: 'red; position: fixed' }] });
    expect(chips()).toEqual(['Moderator', evil]);
    expect($('.tag-chip__delete').getAttribute('aria-label')).toBe(`Remove tag ${evil}`);
    expect(document.querySelector('.tag-editor img')).toBeNull();
    for (const chip of document.querySelectorAll<HTMLElement>('.tag-chip'))
      expect(chip.style.getPropertyValue('position')).toBe('');
  });
});
