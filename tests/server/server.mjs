#!/usr/bin/env node
// Starts the test server by hand (see README.md). The server is written in
// TypeScript; Node 20 cannot run that directly, so this compiles the folder's
// sources with the project's TypeScript into a temporary folder and runs them.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { compileServer } from './compile.mjs';

const out = compileServer();
try {
  const { main } = await import(pathToFileURL(join(out, 'main.js')).href);
  rmSync(out, { recursive: true, force: true });
  await main(process.argv.slice(2));
} catch (e) {
  rmSync(out, { recursive: true, force: true });
  throw e;
}
