// Polls' views in the real program's web view, under the page's policy: the
// card drawn from a seeded poll message of the test server's "general"
// history (its votes as the server sends them), real presses on it, the
// results window, and the creation dialog sending what parses back as a poll.
// Ends with a screenshot of a poll card beside a link preview card.
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CdpSession } from './cdp';
import { launchHost, type HostProcess } from './host';
import { TestServer } from '../server/server.ts';
import { trustingFetch } from './trusting_transport';
import { bundleEntry } from './web_bundle';

const WEB = resolve(import.meta.dirname, '../../web');
const VIEWPORT = { width: 1000, height: 800 };
const ENTRY = `
import { PollCard, PollModal } from ${JSON.stringify(`${WEB}/content/poll_view.ts`)};
import { parsePoll } from ${JSON.stringify(`${WEB}/content/poll.ts`)};
import { renderUrlEmbeds } from ${JSON.stringify(`${WEB}/content/link_preview_view.ts`)};
import { setServerHost } from ${JSON.stringify(`${WEB}/content/media.ts`)};
const t = { clicks: [], sent: [], violations: [] };
document.addEventListener('securitypolicyviolation', (e) => t.violations.push(e.effectiveDirective));
t.showPoll = (message) => {
  const poll = parsePoll(message.content);
  const box = document.createElement('div');
  box.id = 'poll-box';
  // Above the connect page, which the window shows while nobody is signed in.
  Object.assign(box.style, { position: 'fixed', top: '48px', left: '24px', width: '460px', zIndex: '50' });
  box.append(PollCard(message, poll, { onReactionClick: (id, emoji) => t.clicks.push([id, emoji]) }, new AbortController().signal));
  document.body.append(box);
  return poll;
};
t.openDialog = () => PollModal((content) => t.sent.push(content));
t.parse = (content) => parsePoll(content);
t.showLink = (host, url) => {
  setServerHost(host);
  document.getElementById('poll-box').append(renderUrlEmbeds(url));
};
window.__t = t;
`;

interface Reaction {
  emoji: string;
  count: number;
  me: boolean;
  voters?: string[];
}

describe('poll views in the real program', () => {
  let server: TestServer;
  let host: HostProcess;
  let page: CdpSession;

  const press = async (selector: string) => {
    const box = await page.evaluate<{ x: number; y: number } | null>(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    if (!box) throw new Error(`nothing matches ${selector}`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await page.send('Input.dispatchMouseEvent', { type, ...box, button: 'left', clickCount: 1 });
  };
  const typeInto = async (selector: string, text: string) => {
    await page.evaluate(`document.querySelector(${JSON.stringify(selector)}).focus()`);
    await page.send('Input.insertText', { text });
  };

  /** The first seeded poll of "general" that is public and has votes. */
  const seededPoll = async (): Promise<{ id: number; content: string; reactions: Reaction[] }> => {
    const token = server.signIn();
    let before = '';
    for (let pageNo = 0; pageNo < 30; pageNo++) {
      const res = await trustingFetch(server)(`/api/v1/channels/1/messages?limit=100${before}`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      const body = (await res.json()) as {
        messages: Array<{ id: number; content: string; reactions: Reaction[] }>;
        has_more: boolean;
      };
      const found = body.messages.find(
        (m) => m.content.includes('"poll"') && m.content.includes('"anon":false') && m.reactions.length > 0,
      );
      if (found) return found;
      if (!body.has_more || body.messages.length === 0) break;
      before = `&before=${body.messages[body.messages.length - 1]!.id}`;
    }
    throw new Error('no seeded public poll with votes');
  };

  beforeAll(async () => {
    server = await TestServer.start();
    const [bundle, launched] = await Promise.all([bundleEntry(ENTRY), launchHost()]);
    host = launched;
    page = await host.mainPage();
    await page.send('Emulation.setDeviceMetricsOverride', { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
    await page.evaluate(bundle.js);
    await page.evaluate(`(() => {
      const sheet = document.createElement('style');
      sheet.textContent = ${JSON.stringify(bundle.css)};
      document.head.appendChild(sheet);
      document.body.style.overflow = 'auto';
      return true;
    })()`);
  });
  afterAll(async () => {
    page?.close();
    await host?.stop();
    await server?.stop();
  });

  it('draws a seeded poll with its shares, and a press on another option sends the removal first', async () => {
    const seeded = await seededPoll();
    const message = {
      id: seeded.id,
      channelId: 1,
      user: { id: 1, username: 'tester', avatar: null },
      content: seeded.content,
      replyTo: null,
      attachments: [],
      // As if the user held the first option's vote.
      reactions: seeded.reactions.map((r) => ({ ...r, me: r.emoji === 'p1' })),
      pinned: false,
      editedAt: null,
      deleted: false,
      timestamp: '2026-01-01T00:00:00Z',
      forwardedFrom: null,
    };
    const poll = await page.evaluate<{ opts: string[] } | null>(`window.__t.showPoll(${JSON.stringify(message)})`);
    expect(poll).not.toBeNull();
    const drawn = await page.evaluate<{ pct: string[]; widths: number[]; total: number }>(`(() => {
      const options = [...document.querySelectorAll('#poll-box .poll-option')];
      return {
        pct: options.map((o) => o.querySelector('.poll-option-pct').textContent),
        widths: options.map((o) => Math.round(o.querySelector('.poll-option-fill').getBoundingClientRect().width / o.getBoundingClientRect().width * 100)),
        total: options.length,
      };
    })()`);
    expect(drawn.total).toBe(poll!.opts.length);
    // The fill's bound width is applied under the page's style policy.
    drawn.pct.forEach((text, i) => expect(Math.abs(parseInt(text, 10) - drawn.widths[i]!)).toBeLessThanOrEqual(1));
    expect(drawn.widths.some((w) => w > 0)).toBe(true);

    await press('#poll-box .poll-option:nth-child(2)');
    expect(await page.evaluate('window.__t.clicks')).toEqual([
      [seeded.id, 'p1'],
      [seeded.id, 'p2'],
    ]);

    await press('#poll-box .poll-view-votes-btn');
    const voters = await page.evaluate<string[]>(
      `[...document.querySelectorAll('.poll-results-voter-name')].map((n) => n.textContent)`,
    );
    const seededVoters = seeded.reactions.flatMap((r) => (/^p\d+$/.test(r.emoji) ? (r.voters ?? []) : []));
    expect(voters.sort()).toEqual([...seededVoters].sort());
    await page.send('Input.dispatchKeyEvent', {
      type: 'keyDown',
      key: 'Escape',
      code: 'Escape',
      windowsVirtualKeyCode: 27,
    });
    await page.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key: 'Escape',
      code: 'Escape',
      windowsVirtualKeyCode: 27,
    });
    expect(await page.evaluate(`document.querySelector('.poll-results-overlay') === null`)).toBe(true);
  });

  it('creates a poll through the dialog with typed text', async () => {
    await page.evaluate('window.__t.openDialog()');
    // The dialog puts the caret in the question once it is shown.
    const focused = async () => {
      for (let i = 0; i < 100; i++) {
        const id = await page.evaluate<string>(`document.activeElement.id`);
        if (id === 'poll-question-input') return id;
        await new Promise((r) => setTimeout(r, 50));
      }
      return page.evaluate<string>(`document.activeElement.id`);
    };
    expect(await focused()).toBe('poll-question-input');
    await page.send('Input.insertText', { text: 'Обед: суп или "салат"?' });
    await typeInto('.poll-modal-option-input', 'Суп');
    await press('.poll-modal-add-option');
    await typeInto('.poll-modal-option-row:nth-child(2) .poll-modal-option-input', '<b>салат</b>');
    await press('#poll-anon-toggle');
    await press('.poll-modal-submit');
    const sent = await page.evaluate<string[]>('window.__t.sent');
    expect(sent).toEqual(['{"_t":"poll","q":"Обед: суп или \\"салат\\"?","opts":["Суп","<b>салат</b>"],"anon":true}']);
    expect(await page.evaluate(`window.__t.parse(${JSON.stringify(sent[0])})`)).toEqual({
      _t: 'poll',
      q: 'Обед: суп или "салат"?',
      opts: ['Суп', '<b>салат</b>'],
      anon: true,
    });
    expect(await page.evaluate(`document.querySelector('.poll-modal-overlay') === null`)).toBe(true);
  });

  it('breaks no style rule of the page, and looks right', async () => {
    await page.evaluate(
      `window.__t.showLink(${JSON.stringify(server.host)}, ${JSON.stringify(`${server.url}/preview/og`)})`,
    );
    for (let i = 0; i < 100; i++) {
      const title = await page.evaluate<string>(`document.querySelector('.msg-embed-link-title').textContent`);
      const image = await page.evaluate<boolean>(`!!document.querySelector('.msg-embed-link-img')?.complete`);
      if (title === 'Open Graph title' && image) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(await page.evaluate('window.__t.violations')).toEqual([]);
    const shot = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    const path = join(tmpdir(), 'halvo-polls-previews.png');
    writeFileSync(path, Buffer.from(shot.data, 'base64'));
    console.log(`screenshot: ${path}`);
  });
});
