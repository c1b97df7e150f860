// The view layer and the interface kit in the real program's web view, on
// its own boot page under the policy the host serves (a fresh style nonce per
// load). The kit is not mounted by the shipped page yet, so the test builds it
// from web/ and evaluates it in the page; the style-nonce patches in force are
// the shipped bundle's, installed when the page started.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { launchHost, type HostProcess } from './host';
import { bundleEntry, SHELL } from './web_bundle';

const VIEWPORT = { width: 1100, height: 700 };

const ENTRY = `
import { html, render } from 'lit-html';
import { styleMap } from 'lit-html/directives/style-map.js';
import { TitleBar } from '${SHELL}/kit/titlebar.ts';
import { createToastStack } from '${SHELL}/kit/toast.ts';
import { openModal } from '${SHELL}/kit/modal.ts';
import { showContextMenu } from '${SHELL}/kit/context_menu.ts';
import { attachTooltip } from '${SHELL}/kit/tooltip.ts';
import { createToggle } from '${SHELL}/kit/toggle.ts';

window.kitProbe = {
  html, render, styleMap, TitleBar, createToastStack, openModal, showContextMenu, attachTooltip, createToggle,
};
`;

describe('the view layer in the real program', () => {
  let host: HostProcess;
  let page: CdpSession;
  let kit: { js: string; css: string };

  beforeAll(async () => {
    kit = await bundleEntry(ENTRY);
    host = await launchHost();
    page = await host.mainPage();
    // The hidden window reports a 100 px viewport until shown.
    await page.send('Emulation.setDeviceMetricsOverride', { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
    await page.evaluate(kit.js);
    // The kit's sheet arrives as a script-made style element: the shipped patch gives it the page's nonce.
    await page.evaluate(`(() => {
      const sheet = document.createElement('style');
      sheet.id = 'kit-sheet';
      sheet.textContent = ${JSON.stringify(kit.css)};
      document.head.appendChild(sheet);
      return sheet.sheet.cssRules.length;
    })()`);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
  });

  it('is served under a style nonce, and the kit sheet carries it', async () => {
    const r = await page.evaluate(`({
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      nonce: document.querySelector('style').nonce,
      kitNonce: document.getElementById('kit-sheet').nonce,
      kitRules: document.getElementById('kit-sheet').sheet.cssRules.length,
      engine: /Chrome\\/(\\d+)/.exec(navigator.userAgent)[1],
    })`);
    expect(r.policy).toMatch(new RegExp(`style-src [^;]*'nonce-${r.nonce}'`));
    expect(r.kitNonce).toBe(r.nonce);
    expect(r.kitRules).toBeGreaterThan(20);
    expect(r.engine).toBe('102');
  });

  it('reports static style text in a template as a violation, and applies bound styles', async () => {
    const r = await page.evaluate(`new Promise((resolve) => {
      const { html, render, styleMap } = window.kitProbe;
      const violations = [];
      const onViolation = (e) => violations.push(e.effectiveDirective);
      document.addEventListener('securitypolicyviolation', onViolation);
      const host = document.createElement('div');
      document.body.appendChild(host);
      const textStyle = 'color: rgb(0, 150, 0); padding-left: 5px';
      render(html\`
        <p id="static" style="color: rgb(200, 0, 0); padding-left: 7px">a</p>
        <p id="mapped" style=\${styleMap({ color: 'rgb(0, 0, 200)', paddingLeft: '3px', '--probe': '4px' })}>b</p>
        <p id="bound" style=\${textStyle}>c</p>\`, host);
      const parsed = document.createElement('div');
      host.appendChild(parsed);
      let fromTemplate;
      setTimeout(() => {
        fromTemplate = violations.slice();
        parsed.innerHTML = '<p id="parsed" style="color: rgb(200, 0, 0); padding-left: 7px">d</p>';
      }, 200);
      const look = (id) => {
        const el = document.getElementById(id);
        const cs = getComputedStyle(el);
        return [cs.color, cs.paddingLeft, el.style.getPropertyValue('--probe')];
      };
      setTimeout(() => {
        document.removeEventListener('securitypolicyviolation', onViolation);
        resolve({
          static: look('static'),
          staticAttribute: document.getElementById('static').getAttribute('style'),
          parsed: look('parsed'),
          mapped: look('mapped'),
          bound: look('bound'),
          fromTemplate,
          violations,
        });
        host.remove();
      }, 500);
    })`);
    // What this engine does with static style text in a template: the policy refuses it when the
    // template is parsed (one report), yet the clone that lit-html inserts carries the declarations.
    // The same text parsed straight into the document is refused outright. Templates therefore keep
    // no static style text: whether it applies depends on the engine's path, not on the policy.
    expect(r.static).toEqual(['rgb(200, 0, 0)', '7px', '']);
    expect(r.staticAttribute).toBe('color: rgb(200, 0, 0); padding-left: 7px');
    expect(r.parsed).toEqual(['rgb(219, 222, 225)', '0px', '']);
    expect(r.fromTemplate).toEqual(['style-src-attr']);
    expect(r.violations).toEqual(['style-src-attr', 'style-src-attr']);
    expect(r.mapped).toEqual(['rgb(0, 0, 200)', '3px', '4px']);
    // A bound style text goes through the shell's attribute patch, property by property.
    expect(r.bound).toEqual(['rgb(0, 150, 0)', '5px', '']);
  });

  it('applies text styles through the shipped patches and refuses what bypasses them', async () => {
    const r = await page.evaluate(`(() => {
      const probe = document.createElement('div');
      document.body.appendChild(probe);
      probe.style.cssText = 'color: rgb(1, 2, 3); margin-left: 9px';
      const viaCssText = [getComputedStyle(probe).color, getComputedStyle(probe).marginLeft];
      probe.setAttribute('style', 'color: rgb(4, 5, 6)');
      const viaAttribute = getComputedStyle(probe).color;
      // A style element the patched createElement never saw has no nonce.
      const bare = document.createElementNS('http://www.w3.org/1999/xhtml', 'style');
      bare.textContent = '#app { outline-width: 5px; }';
      document.head.appendChild(bare);
      const bareSheet = bare.sheet === null ? 'none' : 'applied';
      probe.remove();
      bare.remove();
      return { viaCssText, viaAttribute, bareNonce: bare.nonce, bareSheet };
    })()`);
    expect(r).toEqual({
      viaCssText: ['rgb(1, 2, 3)', '9px'],
      viaAttribute: 'rgb(4, 5, 6)',
      bareNonce: '',
      bareSheet: 'none',
    });
  });

  it("gives the kit's widgets their styles", async () => {
    const r = await page.evaluate(`(() => {
      const k = window.kitProbe;
      const cs = (el) => getComputedStyle(el);
      // The page's own title bar (the connect page's) goes, so that this bar is the only one.
      document.querySelectorAll('halvo-titlebar').forEach((b) => b.remove());
      const bar = k.TitleBar();
      document.body.appendChild(bar);
      const buttons = Array.from(bar.querySelectorAll('.titlebar-btn'), (b) => b.getBoundingClientRect().width);
      const dialog = k.openModal({ content: document.createElement('div') });
      const signal = new AbortController().signal;
      k.showContextMenu({ x: 1090, y: 690, items: [{ label: 'Copy', onClick() {} }], signal });
      const menu = document.querySelector('.context-menu');
      const menuBox = menu.getBoundingClientRect();
      const stack = k.createToastStack();
      stack.mount(document.body);
      stack.show('Saved', 'success');
      const toast = document.querySelector('.toast');
      const toggle = k.createToggle(true);
      document.body.appendChild(toggle);
      const out = {
        bar: [cs(bar).position, cs(bar).zIndex, bar.getBoundingClientRect().height, cs(bar).display],
        titlebarH: cs(document.documentElement).getPropertyValue('--titlebar-h').trim(),
        buttons,
        overlay: [cs(dialog.overlay).position, cs(dialog.overlay).zIndex, dialog.overlay.getBoundingClientRect().top, cs(dialog.overlay).backgroundColor],
        modal: [dialog.modal.offsetWidth, cs(dialog.modal).animationName, cs(dialog.modal).animationDuration],
        menu: [cs(menu).position, cs(menu).zIndex, cs(menu).minWidth, menuBox.right <= 1100, menuBox.bottom <= 700, cs(menu).animationDuration],
        toast: [cs(toast.parentElement).zIndex, cs(toast.parentElement).pointerEvents, cs(toast).transitionDuration, cs(toast).borderLeftColor],
        toggle: [cs(toggle).width, cs(toggle).height, cs(toggle).backgroundColor],
      };
      stack.destroy();
      dialog.close();
      menu.remove();
      toggle.remove();
      bar.remove();
      out.titlebarAfter = cs(document.documentElement).getPropertyValue('--titlebar-h').trim();
      return out;
    })()`);
    expect(r).toEqual({
      bar: ['fixed', '20000', 32, 'flex'],
      titlebarH: '32px',
      buttons: [58, 58, 58],
      overlay: ['fixed', '100', 32, 'rgba(0, 0, 0, 0.72)'],
      modal: [440, 'modalIn', '0.3s'],
      menu: ['fixed', '1000', '180px', true, true, '0.12s'],
      toast: ['9999', 'none', '0.3s, 0.3s', 'rgb(35, 165, 90)'],
      toggle: ['40px', '24px', 'rgb(88, 101, 242)'],
      titlebarAfter: '0px',
    });
  });

  it('tooltips keep 8 px inside the window on the side they are given', async () => {
    const r = await page.evaluate(`new Promise((resolve) => {
      const target = document.createElement('button');
      target.textContent = 'Mute';
      target.setAttribute('style', 'position: fixed; left: 1080px; top: 300px; width: 20px; height: 20px');
      document.body.appendChild(target);
      window.kitProbe.attachTooltip(target, 'Mute the microphone', { placement: 'right' });
      target.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }));
      setTimeout(() => {
        const tip = document.querySelector('.halvo-tooltip');
        const box = tip.getBoundingClientRect();
        const cs = getComputedStyle(tip);
        resolve({ leftOfTarget: box.right <= 1080 - 8 + 1, inside: box.left >= 8, look: [cs.position, cs.zIndex, cs.backgroundColor, cs.fontSize, cs.fontWeight, cs.whiteSpace] });
        target.remove();
        tip.remove();
      }, 400);
    })`);
    expect(r).toEqual({
      leftOfTarget: true,
      inside: true,
      look: ['fixed', '9999', 'rgb(12, 13, 15)', '12px', '700', 'nowrap'],
    });
  });

  it('sets every animation and transition to 0s under the reduced-motion class', async () => {
    const r = await page.evaluate(`(() => {
      // The boot splash as the page serves it (the application removes it once it has started).
      const splash = document.createElement('div');
      splash.id = 'boot-splash';
      splash.innerHTML = '<svg class="boot-splash-logo" viewBox="0 0 10 10"></svg>';
      document.body.appendChild(splash);
      const logo = splash.firstElementChild;
      const k = window.kitProbe;
      const stack = k.createToastStack();
      stack.mount(document.body);
      stack.show('Saved');
      const toast = document.querySelector('.toast');
      const knob = k.createToggle(false);
      document.body.appendChild(knob);
      const read = () => {
        return {
          // A zero-length animation is over at once, so the element holds no running animation.
          splash: [getComputedStyle(logo).animationName, getComputedStyle(logo).animationDuration, logo.getAnimations().length],
          toast: getComputedStyle(toast).transitionDuration,
          knob: getComputedStyle(knob.firstElementChild).transitionDuration,
        };
      };
      const before = read();
      document.documentElement.classList.add('reduced-motion');
      const reduced = read();
      document.documentElement.classList.remove('reduced-motion');
      stack.destroy();
      splash.remove();
      knob.remove();
      return { before, reduced };
    })()`);
    expect(r.before).toEqual({ splash: ['boot-splash-pulse', '1.4s', 1], toast: '0.3s, 0.3s', knob: '0.15s' });
    expect(r.reduced).toEqual({ splash: ['boot-splash-pulse', '0s', 0], toast: '0s', knob: '0s' });
  });
});
