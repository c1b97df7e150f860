import { afterEach, describe, expect, it, vi } from 'vitest';
import { appendChildren, applyCssText, clearChildren, makeElement, pageStyleNonce, queryOne, setText } from './dom';

afterEach(() => {
  document.head.replaceChildren();
  document.body.replaceChildren();
});

const props = (el: HTMLElement): Record<string, string> => {
  const out: Record<string, string> = {};
  for (let i = 0; i < el.style.length; i++) out[el.style.item(i)] = el.style.getPropertyValue(el.style.item(i));
  return out;
};

/** A style object that records the declarations it is given, as written. */
function recordingStyle(initial: string[] = []) {
  const names = [...initial];
  const set: Array<[string, string]> = [];
  const style = {
    get length() {
      return names.length;
    },
    item: (i: number) => names[i] ?? '',
    removeProperty: (name: string) => {
      names.splice(names.indexOf(name), 1);
      return '';
    },
    setProperty: (name: string, value: string) => {
      set.push([name, value]);
      names.push(name);
    },
  };
  return { style: style as unknown as CSSStyleDeclaration, set, names };
}

describe('applyCssText', () => {
  it('keeps a semicolon inside quotes and brackets within its declaration', () => {
    const r = recordingStyle(['margin']);
    applyCssText(r.style, "color: red; background: url('a;b.png'); width: 10px;");
    expect(r.set).toEqual([
      ['color', 'red'],
      ['background', "url('a;b.png')"],
      ['width', '10px'],
    ]);
    expect(r.names).toEqual(['color', 'background', 'width']);
    const s = recordingStyle();
    applyCssText(s.style, 'font-family: "A;B", serif; grid-template-areas: "a;b"');
    expect(s.set).toEqual([
      ['font-family', '"A;B", serif'],
      ['grid-template-areas', '"a;b"'],
    ]);
  });

  it.each([[''], [undefined], [null], [42]])('removes every inline property for %o', (text) => {
    const el = document.createElement('div');
    el.style.setProperty('color', 'red');
    el.style.setProperty('width', '1px');
    applyCssText(el.style, text);
    expect(el.style.length).toBe(0);
  });

  it('drops declarations without a name or colon and keeps the rest', () => {
    const r = recordingStyle();
    applyCssText(r.style, 'nonsense; color: blue; : 5px;; width: 3px');
    expect(r.set).toEqual([
      ['color', 'blue'],
      ['width', '3px'],
    ]);
  });

  it('drops an unbalanced last declaration', () => {
    const r = recordingStyle();
    applyCssText(r.style, "color: red; background: url('x.png");
    expect(r.set).toEqual([['color', 'red']]);
    const s = recordingStyle();
    applyCssText(s.style, 'width: 2px; height: calc(1px + (2px)');
    expect(s.set).toEqual([['width', '2px']]);
  });

  it('replaces what was there before', () => {
    const el = document.createElement('div');
    applyCssText(el.style, 'color: red; width: 1px');
    applyCssText(el.style, 'height: 2px');
    expect(props(el)).toEqual({ height: '2px' });
  });
});

describe('the page patches', () => {
  it('turns a style attribute, in any spelling, into single properties', () => {
    const el = document.createElement('div');
    el.setAttribute('  STYLE ', 'color: red; width: 4px');
    expect(props(el)).toEqual({ color: 'red', width: '4px' });
    el.setAttribute('data-x', 'y');
    expect(el.getAttribute('data-x')).toBe('y');
  });

  it('routes cssText writes through applyCssText and still reads cssText', () => {
    const el = document.createElement('div');
    const setProperty = vi.spyOn(el.style, 'setProperty');
    el.style.cssText = "width: 1px; background-image: url('a;b.png')";
    expect(setProperty.mock.calls).toEqual([
      ['width', '1px'],
      ['background-image', "url('a;b.png')"],
    ]);
    expect(el.style.getPropertyValue('background-image')).toContain('a;b.png');
    expect(el.style.cssText).toContain('width: 1px');
  });

  it('gives new style elements the nonce of the first element that carries one', () => {
    expect(document.createElement('style').hasAttribute('nonce')).toBe(false);
    const boot = document.createElement('style');
    boot.setAttribute('nonce', 'abc123');
    document.head.appendChild(boot);
    expect(pageStyleNonce()).toBe('abc123');
    expect(document.createElement('STYLE').getAttribute('nonce')).toBe('abc123');
    expect(makeElement('style').getAttribute('nonce')).toBe('abc123');
    expect(document.createElement('div').hasAttribute('nonce')).toBe(false);
  });
});

describe('element helpers', () => {
  it('makeElement applies class, style, attributes and then text', () => {
    const el = makeElement('button', { className: 'a b', style: 'color: red', 'data-id': 7, 'aria-label': 'go' }, '');
    expect(el).toBeInstanceOf(HTMLButtonElement);
    expect(el.className).toBe('a b');
    expect(el.hasAttribute('className')).toBe(false);
    expect(el.style.getPropertyValue('color')).toBe('red');
    expect(el.getAttribute('data-id')).toBe('7');
    expect(el.getAttribute('aria-label')).toBe('go');
    expect(el.textContent).toBe('');
    expect(makeElement('span', undefined, 'hi').textContent).toBe('hi');
    expect(makeElement('span').childNodes).toHaveLength(0);
  });

  it('appendChildren, setText, clearChildren and queryOne', () => {
    const parent = makeElement('div');
    appendChildren(parent, 'a', makeElement('b', { class: 'x' }, 'bold'), 'c');
    expect(parent.textContent).toBe('aboldc');
    expect(parent.childNodes[0]!.nodeType).toBe(Node.TEXT_NODE);
    document.body.appendChild(parent);
    expect(queryOne('.x')?.textContent).toBe('bold');
    expect(queryOne('.x', makeElement('div'))).toBeNull();
    setText(parent, '<i>plain</i>');
    expect(parent.childNodes).toHaveLength(1);
    expect(parent.textContent).toBe('<i>plain</i>');
    clearChildren(parent);
    expect(parent.childNodes).toHaveLength(0);
  });
});
