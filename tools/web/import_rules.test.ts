import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkImportRules, readWebTree } from './import_rules.ts';

const WEB = resolve(import.meta.dirname, '../../web');

const tree = (files: Record<string, string>) => new Map(Object.entries(files));

describe('the folder rules', () => {
  it('hold for the web application', () => {
    const { sources, assets } = readWebTree(WEB);
    expect(sources.has('main.ts')).toBe(true);
    expect(sources.has('shell/native/index.ts')).toBe(true);
    expect(checkImportRules(sources, assets)).toEqual([]);
  });

  it('accept a tree that keeps them', () => {
    const files = tree({
      'main.ts': "import './app/bootstrap';",
      'app/bootstrap.ts': "import { page } from './main_page'; import { ApiClient } from '../connection/api_client';",
      'app/main_page.ts': "import { html } from 'lit-html'; import { renderText } from '../content/render';",
      'shell/store.ts': 'export class Store {} // document.createElement is for views',
      'shell/dom.ts': "import './kit/kit.css'; export const el = () => document.createElement('div');",
      'shell/native/index.ts': "export * from './bridge';",
      'shell/native/bridge.ts': "export type { Ipc } from '../testing/types';",
      'shell/testing/types.ts': 'export type Ipc = {};',
      'connection/api_client.ts': "import { invoke } from '../shell/native'; const s = 'createElement(';",
      'messages/model.ts': 'export type Message = {};',
      'content/render.ts': "import type { Message } from '../messages/model'; import { el } from '../shell/dom';",
      'messages/message_view.ts': "import { renderText } from '../content/render';",
      'app/bootstrap.test.ts': "import '../app/bootstrap';",
    });
    expect(checkImportRules(files, new Set(['shell/kit/kit.css']))).toEqual([]);
  });

  it.each([
    [
      'a feature imports the composition root',
      { 'app/bootstrap.ts': '', 'connection/ws_client.ts': "import { start } from '../app/bootstrap';" },
      ['connection/ws_client.ts imports the composition root: app/bootstrap.ts'],
    ],
    [
      'the shell imports the composition root by its folder',
      { 'app/index.ts': '', 'shell/dom.ts': "export * from '../app';" },
      ['shell/dom.ts imports the composition root: app/index.ts'],
    ],
    [
      'the shell imports a feature',
      { 'shell/kit/toast.ts': "import type { Frame } from '../../connection/protocol';", 'connection/protocol.ts': '' },
      ['shell/kit/toast.ts (shell) imports the feature folder connection: connection/protocol.ts'],
    ],
    [
      'a shell test imports a feature',
      { 'shell/logger.test.ts': "import { x } from '../notifications/push';", 'notifications/push.ts': '' },
      ['shell/logger.test.ts (shell) imports the feature folder notifications: notifications/push.ts'],
    ],
    [
      'a feature reaches into the host bindings past their entry',
      {
        'shell/native/index.ts': "export * from './bridge';",
        'shell/native/bridge.ts': '',
        'connection/credentials.ts': "import { requireBridge } from '../shell/native/bridge';",
      },
      ["connection/credentials.ts imports shell/native/bridge.ts past the host bindings' entry shell/native/index.ts"],
    ],
    [
      'two features import each other',
      {
        'messages/list.ts': "import { card } from '../content/card';",
        'content/card.ts': "import { list } from '../messages/list';",
      },
      ['module cycle: content/card.ts, messages/list.ts'],
    ],
    [
      'a cycle of three modules inside one folder, through an index and a dynamic import',
      {
        'voice/index.ts': "export * from './a';",
        'voice/a.ts': "import './b';",
        'voice/b.ts': "const later = () => import('./index');",
      },
      ['module cycle: voice/a.ts, voice/b.ts, voice/index.ts'],
    ],
    [
      'a module imports itself',
      { 'music/queue.ts': "import type { Q } from './queue';" },
      ['module cycle: music/queue.ts'],
    ],
    [
      'a store builds elements',
      {
        'community/room_store.ts': "import { makeElement } from '../shell/dom';\nconst row = makeElement('div');",
        'shell/dom.ts': '',
      },
      ['community/room_store.ts is a store or client and calls makeElement'],
    ],
    [
      'a client renders a template',
      {
        'connection/api_client.ts':
          "import { html, render } from 'lit-html';\nrender(html`<p></p>`, document.body);\ndocument.body.innerHTML = '';",
      },
      [
        'connection/api_client.ts is a store or client and imports lit-html',
        'connection/api_client.ts is a store or client and writes an html template',
        'connection/api_client.ts is a store or client and uses innerHTML',
      ],
    ],
    [
      'the shell store creates an element',
      { 'shell/store.ts': "const d = document.createElementNS('http://www.w3.org/2000/svg', 'g');" },
      ['shell/store.ts is a store or client and calls createElementNS'],
    ],
    [
      'an import names no file',
      { 'settings/panel.ts': "import { x } from './missing';" },
      ['settings/panel.ts: import "./missing" names no file'],
    ],
  ])('refuse a tree where %s', (_name, files, expected) => {
    expect(checkImportRules(tree(files as Record<string, string>)).sort()).toEqual([...expected].sort());
  });
});
