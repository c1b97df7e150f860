// Starting the test server by hand: `tests/server/run.sh --port 8443`.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Scenario } from './protocol.ts';
import { checkSeedRequests, MAX_SEED } from './seed.ts';
import { TestServer, WORLD_NAMES, type WorldName } from './server.ts';

const USAGE = `usage: tests/server/run.sh [--port N] [--password TEXT] [--world NAME] [--seed CHANNEL:COUNT] [--scenario FILE.json] [--web DIR] [--cert FILE]

  --port N         TCP port on 127.0.0.1 (default 8443; 0 picks a free one)
  --password TEXT  password of every account ("tester", "friend", ...; default: a random one)
  --cert FILE      keep the certificate and its key in FILE (made on first use), so that it stays
                   the same across starts; without it every start has a new one
  --world NAME     the seeded world: "demo" (default; 3 rooms, 1,200 messages in #general)
                   or "large" (50 rooms, two of 500 channels and 5,000 members, 1,000 conversations)
  --seed CH:COUNT  replace the history of channel CH with COUNT seeded messages (up to ${MAX_SEED};
                   authors, day boundaries, replies, code, links, mentions, hostile texts); repeatable
  --scenario FILE  JSON scenario: {"afterAuth": [frames], "closeAfterFrames": N, "seed": [...], ...}
  --web DIR        folder of the built web application, served under /web/
  --quiet          no request and connection log (mailed codes are still printed)`;

interface CliOptions {
  port: number;
  password?: string;
  scenario?: Scenario;
  webRoot?: string;
  world?: WorldName;
  certFile?: string;
  quiet: boolean;
}

function fail(message: string): never {
  throw new Error(`${message}\n\n${USAGE}`);
}

function readScenario(path: string): Scenario {
  let value: unknown;
  try {
    value = JSON.parse(readFileSync(path, 'utf8'));
  } catch (e) {
    fail(`cannot read the scenario ${path}: ${(e as Error).message}`);
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    fail(`the scenario ${path} must be a JSON object`);
  const s = value as Record<string, unknown>;
  const known = [
    'afterAuth',
    'closeAfterFrames',
    'closeCode',
    'closeReason',
    'newCertificateOnRestart',
    'duplicateInReplay',
    'emailUnavailable',
    'loginFailureLimit',
    'failRoutes',
    'seed',
  ];
  for (const key of Object.keys(s)) if (!known.includes(key)) fail(`the scenario ${path} has an unknown key "${key}"`);
  if (s.afterAuth !== undefined) {
    const ok =
      Array.isArray(s.afterAuth) &&
      s.afterAuth.every(
        (f) =>
          typeof f === 'object' &&
          f !== null &&
          typeof f.type === 'string' &&
          typeof f.payload === 'object' &&
          f.payload !== null &&
          !Array.isArray(f.payload),
      );
    if (!ok) fail(`"afterAuth" in ${path} must be a list of {"type": text, "payload": object} frames`);
  }
  const isCount = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v > 0;
  if (s.closeAfterFrames !== undefined && !isCount(s.closeAfterFrames))
    fail(`"closeAfterFrames" in ${path} must be a positive integer`);
  if (
    s.closeCode !== undefined &&
    !(
      isCount(s.closeCode) &&
      ((s.closeCode as number) === 1000 || ((s.closeCode as number) >= 3000 && (s.closeCode as number) <= 4999))
    )
  ) {
    fail(`"closeCode" in ${path} must be 1000 or between 3000 and 4999`);
  }
  if (s.closeReason !== undefined && (typeof s.closeReason !== 'string' || Buffer.byteLength(s.closeReason) > 123)) {
    fail(`"closeReason" in ${path} must be a text of at most 123 bytes`);
  }
  if (s.newCertificateOnRestart !== undefined && typeof s.newCertificateOnRestart !== 'boolean') {
    fail(`"newCertificateOnRestart" in ${path} must be true or false`);
  }
  for (const key of ['duplicateInReplay', 'emailUnavailable'] as const) {
    if (s[key] !== undefined && typeof s[key] !== 'boolean') fail(`"${key}" in ${path} must be true or false`);
  }
  if (s.loginFailureLimit !== undefined && !isCount(s.loginFailureLimit))
    fail(`"loginFailureLimit" in ${path} must be a positive integer`);
  if (s.failRoutes !== undefined && !(Array.isArray(s.failRoutes) && s.failRoutes.every((k) => typeof k === 'string')))
    fail(`"failRoutes" in ${path} must be a list of route names ("login", "register", ...)`);
  if (s.seed !== undefined) {
    try {
      checkSeedRequests(s.seed, path);
    } catch (e) {
      fail((e as Error).message);
    }
  }
  return s as Scenario;
}

export function parseArgs(argv: string[]): CliOptions | 'help' {
  const options: CliOptions = { port: 8443, quiet: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : fail(`${arg} needs a value`));
    if (arg === '--help' || arg === '-h') return 'help';
    else if (arg === '--port') {
      const text = value();
      const port = Number(text);
      if (!/^\d+$/.test(text) || port > 65535) fail(`--port must be a number from 0 to 65535, not "${text}"`);
      options.port = port;
    } else if (arg === '--password') {
      options.password = value();
      if (options.password === '') fail('--password must not be empty');
    } else if (arg === '--world') {
      const name = value();
      if (!(WORLD_NAMES as readonly string[]).includes(name))
        fail(`--world must be ${WORLD_NAMES.map((n) => `"${n}"`).join(' or ')}, not "${name}"`);
      options.world = name as WorldName;
    } else if (arg === '--scenario') {
      const seeds = options.scenario?.seed ?? [];
      options.scenario = readScenario(value());
      if (seeds.length > 0) options.scenario.seed = [...seeds, ...(options.scenario.seed ?? [])];
    } else if (arg === '--seed') {
      const text = value();
      const m = /^([1-9][0-9]*):([1-9][0-9]*)$/.exec(text);
      if (!m || Number(m[2]) > MAX_SEED)
        fail(`--seed must be CHANNEL:COUNT with a count from 1 to ${MAX_SEED}, not "${text}"`);
      const scenario: Scenario = { ...options.scenario };
      scenario.seed = [...(scenario.seed ?? []), { channel_id: Number(m[1]), count: Number(m[2]) }];
      options.scenario = scenario;
    } else if (arg === '--web') {
      const dir = value();
      if (!existsSync(join(dir, 'index.html')))
        fail(
          `--web ${dir}: the folder has no index.html (build it with HALVO_WEB_OUT=${dir} npx vite build --base /web/)`,
        );
      options.webRoot = dir;
    } else if (arg === '--cert') options.certFile = value();
    else if (arg === '--quiet') options.quiet = true;
    else fail(`unknown argument "${arg}"`);
  }
  return options;
}

/** The accounts a person tries the sign-in with, and what each one's sign-in asks for. */
export function accountLines(server: TestServer): [string, string][] {
  return [
    ['tester', 'signs in with the password (tester@halvo.test)'],
    ['friend', 'signs in with the password (friend@halvo.test)'],
    ['totp', `asks for a two-factor code: ${server.totpCode}`],
    ['newmail', 'asks to add an e-mail address, then for the code mailed to it'],
    ['unverified', 'asks for the code mailed to unverified@halvo.test'],
  ];
}

export async function main(argv: string[]): Promise<void> {
  let options: CliOptions | 'help';
  try {
    options = parseArgs(argv);
  } catch (e) {
    console.error((e as Error).message);
    process.exitCode = 2;
    return;
  }
  if (options === 'help') {
    console.log(USAGE);
    return;
  }
  const quiet = options.quiet;
  let server: TestServer;
  try {
    server = await TestServer.start({
      port: options.port,
      password: options.password,
      scenario: options.scenario,
      webRoot: options.webRoot,
      world: options.world,
      certFile: options.certFile,
      log: (line) => {
        if (!quiet) console.log(`[${new Date().toISOString()}] ${line}`);
      },
      onMail: (mail) => {
        if (quiet)
          console.log(
            `[${new Date().toISOString()}] mail to ${mail.to} (${mail.username}): ${mail.purpose} code ${mail.code}`,
          );
      },
    });
  } catch (e) {
    console.error(`cannot start the test server on 127.0.0.1:${options.port}: ${(e as Error).message}`);
    process.exitCode = 1;
    return;
  }
  console.log(`Halvo test server on ${server.url}`);
  console.log(`  WebSocket:   ${server.wsUrl}`);
  console.log(`  Certificate: ${server.fingerprint}${options.certFile ? ` (kept in ${options.certFile})` : ''}`);
  console.log(`  Password:    ${server.password} (every account of the world has this password)`);
  console.log('  Accounts:');
  for (const [name, what] of accountLines(server)) console.log(`    ${name.padEnd(12)}${what}`);
  console.log('  Mailed codes (sign-up, e-mail verification, password reset) are printed here as they are sent.');
  console.log(`  World:       ${options.world ?? 'demo'}`);
  console.log('  Server address for the client: ' + server.host);
  if (options.webRoot !== undefined) console.log(`  Web shell:   ${server.webUrl}`);
  const stop = () => {
    void server.stop().then(() => process.exit(0));
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}
