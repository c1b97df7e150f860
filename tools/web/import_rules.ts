// The folder rules of the web application, checked over its sources:
// - nothing imports the composition root web/app/ but the page's entry
//   (web/main.ts) and the root's own modules;
// - web/shell is the base: it imports no feature folder;
// - the host bindings (web/shell/native/) are reached through their entry
//   index.ts only;
// - no module cycle, between folders or inside one;
// - stores and clients (modules named *store.ts or *client.ts) never build
//   elements: no createElement, makeElement, lit-html or markup written as text.
// Paths are relative to web/ with "/" between folders ("shell/native/index.ts").
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import ts from 'typescript';

export const FEATURE_FOLDERS = [
  'connection',
  'community',
  'messages',
  'content',
  'voice',
  'music',
  'settings',
  'notifications',
] as const;

const PAGE_ENTRY = 'main.ts';
const NATIVE = 'shell/native/';
const NATIVE_ENTRY = `${NATIVE}index.ts`;
const SOURCE = /\.ts$/;
const STORE_OR_CLIENT = /(^|_)(store|client)\.ts$/;

/** The files under the folder by their paths relative to it: sources with their text, the rest by name. */
export function readWebTree(root: string): { sources: Map<string, string>; assets: Set<string> } {
  const sources = new Map<string, string>();
  const assets = new Set<string>();
  const walk = (dir: string): void => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      const path = relative(root, full).split(sep).join('/');
      if (entry.isDirectory()) walk(full);
      else if (SOURCE.test(entry.name)) sources.set(path, readFileSync(full, 'utf8'));
      else assets.add(path);
    }
  };
  walk(root);
  return { sources, assets };
}

function topFolder(path: string): string {
  const slash = path.indexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

function isTest(path: string): boolean {
  return path.endsWith('.test.ts');
}

/**
 * The module a relative import names: the file itself, the file with ".ts",
 * or the folder's index.ts. Files that are not sources (style sheets) count
 * as found when listed in `assets`. Undefined when nothing matches.
 */
function resolveImport(
  from: string,
  specifier: string,
  sources: ReadonlyMap<string, string>,
  assets: ReadonlySet<string>,
): string | undefined {
  const bare = specifier.replace(/[?#].*$/, '');
  const base = posix.normalize(posix.join(posix.dirname(from), bare));
  for (const candidate of [base, `${base}.ts`, `${base}/index.ts`]) {
    if (sources.has(candidate) || assets.has(candidate)) return candidate;
  }
  return undefined;
}

/** The relative imports of every module, resolved; an unresolved one is a violation. */
function importGraph(
  sources: ReadonlyMap<string, string>,
  assets: ReadonlySet<string>,
  violations: string[],
): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [path, text] of sources) {
    const targets: string[] = [];
    for (const { fileName } of ts.preProcessFile(text, true, true).importedFiles) {
      if (!fileName.startsWith('./') && !fileName.startsWith('../')) continue;
      const target = resolveImport(path, fileName, sources, assets);
      if (target === undefined) violations.push(`${path}: import "${fileName}" names no file`);
      else if (!targets.includes(target)) targets.push(target);
    }
    graph.set(path, targets);
  }
  return graph;
}

function checkFolders(graph: ReadonlyMap<string, string[]>, violations: string[]): void {
  for (const [from, targets] of graph) {
    const fromFolder = topFolder(from);
    for (const to of targets) {
      const toFolder = topFolder(to);
      if (toFolder === 'app' && fromFolder !== 'app' && from !== PAGE_ENTRY) {
        violations.push(`${from} imports the composition root: ${to}`);
      }
      if (fromFolder === 'shell' && (FEATURE_FOLDERS as readonly string[]).includes(toFolder)) {
        violations.push(`${from} (shell) imports the feature folder ${toFolder}: ${to}`);
      }
      if (to.startsWith(NATIVE) && to !== NATIVE_ENTRY && !from.startsWith(NATIVE)) {
        violations.push(`${from} imports ${to} past the host bindings' entry ${NATIVE_ENTRY}`);
      }
    }
  }
}

/** Every cycle, as one strongly connected group of modules each (Tarjan). */
function checkCycles(graph: ReadonlyMap<string, string[]>, violations: string[]): void {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];

  const visit = (node: string): void => {
    index.set(node, counter);
    low.set(node, counter);
    counter++;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!graph.has(next)) continue;
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    const selfImport = (graph.get(node) ?? []).includes(node);
    if (group.length > 1 || selfImport) violations.push(`module cycle: ${group.sort().join(', ')}`);
  };

  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
}

/** What in a store's or client's source builds elements, if anything. */
function elementBuilding(path: string, text: string): string[] {
  const found: string[] = [];
  const file = ts.createSourceFile(path, text, ts.ScriptTarget.ES2022, false, ts.ScriptKind.TS);
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      if (/^lit-html(\/|$)/.test(node.moduleSpecifier.text)) found.push(`imports ${node.moduleSpecifier.text}`);
    } else if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const name = ts.isPropertyAccessExpression(callee)
        ? callee.name.text
        : ts.isIdentifier(callee)
          ? callee.text
          : '';
      if (['createElement', 'createElementNS', 'makeElement', 'insertAdjacentHTML'].includes(name)) {
        found.push(`calls ${name}`);
      }
    } else if (ts.isTaggedTemplateExpression(node) && ts.isIdentifier(node.tag)) {
      if (node.tag.text === 'html' || node.tag.text === 'svg') found.push(`writes an ${node.tag.text} template`);
    } else if (ts.isPropertyAccessExpression(node) && ['innerHTML', 'outerHTML'].includes(node.name.text)) {
      found.push(`uses ${node.name.text}`);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return [...new Set(found)];
}

function checkStoresAndClients(sources: ReadonlyMap<string, string>, violations: string[]): void {
  for (const [path, text] of sources) {
    if (isTest(path) || !STORE_OR_CLIENT.test(posix.basename(path))) continue;
    for (const what of elementBuilding(path, text)) violations.push(`${path} is a store or client and ${what}`);
  }
}

/**
 * Checks the rules over the sources (path under web/ to text); `assets` are
 * the other files that imports may name. Answers one text per violation.
 */
export function checkImportRules(
  sources: ReadonlyMap<string, string>,
  assets: ReadonlySet<string> = new Set(),
): string[] {
  const violations: string[] = [];
  const graph = importGraph(sources, assets, violations);
  checkFolders(graph, violations);
  checkCycles(graph, violations);
  checkStoresAndClients(sources, violations);
  return violations;
}
