#!/usr/bin/env node
// Starts the test server by hand (see README.md). The server is written in
// TypeScript; Node 20 cannot run that directly, so this compiles the folder's
// sources with the project's TypeScript into a temporary folder and runs them.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import ts from 'typescript';

const here = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'halvo-test-server-'));
try {
  for (const name of readdirSync(here)) {
    if (!name.endsWith('.ts') || name.endsWith('.d.ts') || name.endsWith('.test.ts')) continue;
    const { outputText } = ts.transpileModule(readFileSync(join(here, name), 'utf8'), {
      fileName: name,
      compilerOptions: {
        module: ts.ModuleKind.ESNext,
        target: ts.ScriptTarget.ES2022,
        rewriteRelativeImportExtensions: true,
      },
    });
    writeFileSync(join(out, name.replace(/\.ts$/, '.js')), outputText);
  }
  writeFileSync(join(out, 'package.json'), '{"type":"module"}\n');
  const { main } = await import(pathToFileURL(join(out, 'main.js')).href);
  rmSync(out, { recursive: true, force: true });
  await main(process.argv.slice(2));
} catch (e) {
  rmSync(out, { recursive: true, force: true });
  throw e;
}
