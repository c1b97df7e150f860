// Element helpers and the style rules that keep inline styles working under
// the page's content-security policy. The host puts a fresh nonce on the
// policy's style sources at every load; the policy then refuses style
// elements without that nonce and style text set as a whole (a style
// attribute, or cssText), while properties set one by one through the style
// object stay allowed. So every style text is applied property by property,
// and every new style element gets the page's nonce.

let applying = 0;

/** Replaces all inline properties of the style object with the declarations of the text. */
export function applyCssText(style: CSSStyleDeclaration, text: unknown): void {
  applying++;
  try {
    while (style.length > 0) {
      const before = style.length;
      style.removeProperty(style.item(0));
      if (style.length >= before) break; // a property the platform will not remove
    }
    if (typeof text !== 'string' || text === '') return;
    let acc = '';
    for (const piece of text.split(';')) {
      const trimmed = piece.trim();
      if (trimmed === '' && acc === '') continue;
      acc = acc === '' ? trimmed : `${acc};${trimmed}`;
      if (!isBalanced(acc)) continue; // the semicolon stood inside brackets or quotes
      const colon = acc.indexOf(':');
      if (colon > 0) {
        const name = acc.slice(0, colon).trim();
        const value = acc.slice(colon + 1).trim();
        if (name !== '') style.setProperty(name, value);
      }
      acc = '';
    }
  } finally {
    applying--;
  }
}

function isBalanced(text: string): boolean {
  let open = 0;
  let close = 0;
  let single = 0;
  let double = 0;
  for (const ch of text) {
    if (ch === '(') open++;
    else if (ch === ')') close++;
    else if (ch === "'") single++;
    else if (ch === '"') double++;
  }
  return open === close && single % 2 === 0 && double % 2 === 0;
}

/** The nonce of the first element that carries one (the boot page's style element), or "". */
export function pageStyleNonce(doc: Document = document): string {
  const carrier = doc.querySelector('[nonce]');
  if (!carrier) return '';
  const viaProperty = (carrier as HTMLElement).nonce;
  return typeof viaProperty === 'string' && viaProperty !== '' ? viaProperty : (carrier.getAttribute('nonce') ?? '');
}

function styleObjectOf(target: object): CSSStyleDeclaration | null {
  const style = (target as { style?: unknown }).style;
  return typeof style === 'object' && style !== null && typeof (style as CSSStyleDeclaration).setProperty === 'function'
    ? (style as CSSStyleDeclaration)
    : null;
}

function ownerOf(proto: object | null, name: string): object | null {
  for (let p = proto; p; p = Object.getPrototypeOf(p)) {
    if (Object.prototype.hasOwnProperty.call(p, name)) return p;
  }
  return null;
}

const INSTALLED = Symbol.for('halvo.styleNonceSupport');

/** Installs the three patches once per window; there is no undo. */
export function installStyleNonceSupport(): void {
  const w = window as unknown as Record<symbol, boolean>;
  if (w[INSTALLED]) return;
  w[INSTALLED] = true;

  // 1. New style elements get the page's nonce.
  const createOwner = ownerOf(document, 'createElement') as Document | null;
  if (createOwner) {
    const create = createOwner.createElement as (
      this: Document,
      tag: string,
      options?: ElementCreationOptions,
    ) => Element;
    Object.defineProperty(createOwner, 'createElement', {
      configurable: true,
      writable: true,
      value: function createElement(this: Document, tag: string, options?: ElementCreationOptions): Element {
        const el = create.call(this, tag, options);
        if (typeof tag === 'string' && tag.toLowerCase() === 'style') {
          const nonce = pageStyleNonce(this);
          if (nonce) el.setAttribute('nonce', nonce);
        }
        return el;
      },
    });
  }

  // 2. A style attribute becomes single property assignments.
  const setAttr = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function setAttribute(this: Element, name: string, value: string): void {
    if (applying === 0 && String(name).trim().toLowerCase() === 'style') {
      const style = styleObjectOf(this);
      if (style) {
        applyCssText(style, value);
        return;
      }
    }
    setAttr.call(this, name, value);
  };

  // 3. Writing cssText does the same.
  const cssOwner = ownerOf(CSSStyleDeclaration.prototype, 'cssText');
  const desc = cssOwner ? Object.getOwnPropertyDescriptor(cssOwner, 'cssText') : undefined;
  if (cssOwner && desc?.set) {
    const get = desc.get;
    const set = desc.set;
    Object.defineProperty(cssOwner, 'cssText', {
      configurable: true,
      enumerable: desc.enumerable ?? false,
      get(this: CSSStyleDeclaration): string {
        return get ? String(get.call(this)) : '';
      },
      set(this: CSSStyleDeclaration, text: string): void {
        if (applying > 0) set.call(this, text);
        else applyCssText(this, text);
      },
    });
  }
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') installStyleNonceSupport();

export type ElementAttributes = Readonly<Record<string, string | number>>;

/**
 * Creates an element (a style element gets the page's nonce), applies the
 * attributes in their order ("class"/"className" set the class text, "style"
 * is applied property by property) and then the text, when given.
 */
export function makeElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes?: ElementAttributes,
  text?: string,
): HTMLElementTagNameMap[K];
export function makeElement(tag: string, attributes?: ElementAttributes, text?: string): HTMLElement;
export function makeElement(tag: string, attributes?: ElementAttributes, text?: string): HTMLElement {
  const el = document.createElement(tag);
  if (attributes) {
    for (const [key, raw] of Object.entries(attributes)) {
      const value = String(raw);
      const norm = key.trim().toLowerCase();
      if (norm === 'class' || norm === 'classname') el.className = value;
      else if (norm === 'style') applyCssText(el.style, value);
      else el.setAttribute(key, value);
    }
  }
  if (text !== undefined) el.textContent = text;
  return el;
}

export function setText(el: Node, text: string): void {
  el.textContent = text;
}

/** Appends the children in order; texts become text nodes. */
export function appendChildren(parent: Node, ...children: Array<Node | string>): void {
  for (const child of children) {
    parent.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

export function clearChildren(el: Node): void {
  while (el.firstChild) el.removeChild(el.firstChild);
}

export function queryOne<E extends Element = HTMLElement>(selector: string, root: ParentNode = document): E | null {
  return root.querySelector<E>(selector);
}
