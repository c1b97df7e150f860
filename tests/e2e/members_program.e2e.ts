// The member list in the real program under Xvfb, signed in through its
// connect page: a non-default room's members in their role groups with one
// presence dot per row (with a screenshot), a row click opening the profile
// card, and the card opened and closed many times leaving no listener behind.
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { ipc } from './host';
import { launchSignedIn, waitForPage } from './sign_in';
import { TestServer } from '../server/server.ts';

export const MEMBERS_SHOT = join(process.env.HALVO_E2E_SHOTS ?? tmpdir(), 'halvo-member-list.png');
const WIDE = { width: 1280, height: 760, deviceScaleFactor: 1, mobile: false };

describe('the member list in the real program', () => {
  let server: TestServer;
  let program: Awaited<ReturnType<typeof launchSignedIn>>;
  let page: CdpSession;
  const until = <T>(expr: string, check: (v: T) => boolean, what: string) => waitForPage<T>(page, expr, check, what);
  const listenerCounts = async () => {
    const count = async (expr: string) => {
      const { result } = await page.send<{ result: { objectId: string } }>('Runtime.evaluate', { expression: expr });
      const { listeners } = await page.send<{ listeners: { type: string }[] }>('DOMDebugger.getEventListeners', {
        objectId: result.objectId,
      });
      return listeners.map((l) => l.type).sort();
    };
    return { document: await count('document'), window: await count('window') };
  };

  beforeAll(async () => {
    server = await TestServer.start();
    program = await launchSignedIn({ address: server.host, username: 'tester', password: server.password });
    page = program.page;
    await page.evaluate(ipc(`await ipc.invoke('plugin:window|show', { label: 'main' }); return true;`));
    await page.send('Emulation.setDeviceMetricsOverride', WIDE);
    await until<number>(`document.querySelectorAll('.server-strip-item').length`, (n) => n > 0, 'the strip');
  }, 90_000);
  afterAll(async () => {
    await program?.stop();
    await server?.stop();
  });

  it('lists Design Guild in role groups with their counts, one dot per row in its status colour', async () => {
    await page.evaluate(`document.querySelector('.server-strip-item[title="Design Guild"]').click()`);
    await until<string[]>(
      `[...document.querySelectorAll('[data-testid="member-list"] .member-role-group')].map((e) => e.textContent.trim())`,
      (groups) => groups.length === 4,
      "Design Guild's role groups",
    );
    const shown = await page.evaluate<any>(`(() => {
      const probe = document.createElement('div');
      document.body.appendChild(probe);
      const colourOf = (value) => { probe.style.setProperty('background-color', value); return getComputedStyle(probe).backgroundColor; };
      const expected = { online: colourOf('var(--green)'), idle: colourOf('var(--yellow)'), dnd: colourOf('var(--red)'), offline: colourOf('var(--text-micro)') };
      const list = document.querySelector('[data-testid="member-list"]');
      const out = {
        visible: list.getBoundingClientRect().width > 100,
        outline: [...list.querySelectorAll('.member-role-group, .mi-name')].map((e) => e.textContent.trim()),
        rows: [...list.querySelectorAll('.member-item')].map((row) => {
          const dots = row.querySelectorAll('.mi-status');
          const dot = dots[0];
          return {
            dots: dots.length,
            status: dot.dataset.status,
            painted: getComputedStyle(dot).backgroundColor === expected[dot.dataset.status],
            size: dot.getBoundingClientRect().width,
          };
        }),
      };
      probe.remove();
      return out;
    })()`);
    expect(shown.visible).toBe(true);
    expect(shown.outline).toEqual([
      'ВЛАДЕЛЕЦ — 1',
      'friend',
      'АДМИНИСТРАТОР — 1',
      'kai',
      'МОДЕРАТОР — 1',
      'tester',
      'УЧАСТНИК — 2',
      'pavel',
      'Зоя',
    ]);
    for (const row of shown.rows) {
      expect(row.dots).toBe(1);
      expect(['online', 'idle', 'dnd', 'offline']).toContain(row.status);
      expect(row.painted).toBe(true);
      expect(row.size).toBeGreaterThan(4);
    }
    expect(shown.rows.find((r: any) => r.status === 'online')).toBeTruthy();
    const box = await page.evaluate<any>(
      `(() => { const r = document.querySelector('.right-member-panel').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()`,
    );
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', {
      format: 'png',
      clip: { ...box, scale: 1 },
    });
    writeFileSync(MEMBERS_SHOT, Buffer.from(shot.data, 'base64'));
  });

  it('a row click opens the profile card left of the panel; an outside press closes it; 50 times leave no listener', async () => {
    const before = await listenerCounts();
    for (let i = 0; i < 50; i++) {
      await page.evaluate(`document.querySelector('[data-testid="member-2"]').click()`);
      const card = await page.evaluate<any>(`(() => {
        const card = document.querySelector('[data-testid="member-profile-card"]');
        return card && { name: card.querySelector('.mpc-username').textContent, count: document.querySelectorAll('.mpc-card').length };
      })()`);
      expect(card).toEqual({ name: 'friend', count: 1 });
      await page.evaluate(`document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))`);
      expect(await page.evaluate(`document.querySelectorAll('.mpc-card').length`)).toBe(0);
    }
    await page.evaluate(`document.querySelector('[data-testid="member-2"]').click()`);
    const placed = await until<any>(
      `(() => {
        const card = document.querySelector('.mpc-card').getBoundingClientRect();
        const panel = document.querySelector('.right-member-panel').getBoundingClientRect();
        return { left: card.right <= panel.left, top: card.top >= 8, set: card.left > 0 };
      })()`,
      (p) => p.set,
      'the card placed',
    );
    expect(placed).toEqual({ left: true, top: true, set: true });
    await page.evaluate(`document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))`);
    expect(await listenerCounts()).toEqual(before);
  });

  it('the member menu opened and closed 50 times leaves no listener behind', async () => {
    const before = await listenerCounts();
    for (let i = 0; i < 50; i++) {
      const items = await page.evaluate<string[]>(`(() => {
        const row = document.querySelector('[data-testid="member-6"]');
        row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 900, clientY: 300 }));
        return [...document.querySelectorAll('[data-testid="member-menu"] .cmenu__label')].map((e) => e.textContent.trim());
      })()`);
      // Tester moderates Design Guild and is pavel's friend: no friend item; tags, no role, kick or ban.
      expect(items).toEqual(['Написать', 'Позвонить', 'Отметить в чате', 'Изменить теги']);
      // The menu listens for outside presses from its next tick: a page timer set now runs after that.
      await page.evaluate(
        `new Promise((r) => setTimeout(r, 0)).then(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })))`,
      );
      expect(await page.evaluate(`document.querySelectorAll('.cmenu').length`)).toBe(0);
    }
    expect(await listenerCounts()).toEqual(before);
  });
});
