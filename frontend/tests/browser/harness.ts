// Serves the built page with the shell's content security policy, starts Chromium, and injects
// a scripted stand-in of the shell's bridge before any page script runs.

import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import product from '../../../src/support/product.json';

const here = path.dirname(fileURLToPath(import.meta.url));
export const OUT_DIR = path.resolve(here, '../..', process.env.GLIMMERTON_FRONTEND_OUT || 'dist');
// Review screenshots; point GLIMMERTON_SCREENSHOTS elsewhere when the build folder is being embedded.
export const SCREENSHOTS = path.resolve(process.env.GLIMMERTON_SCREENSHOTS || path.join(OUT_DIR, 'screenshots'));

// The policy the app's own scheme sends with every document, from the one file that holds it.
export const CSP = product.contentSecurityPolicy;

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export function serveBuild(): Promise<{ server: Server; origin: string }> {
  if (!existsSync(path.join(OUT_DIR, 'index.html'))) {
    throw new Error(`no built page in ${OUT_DIR}; run npm run build first`);
  }
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    const relative = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(OUT_DIR, relative);
    if (!file.startsWith(OUT_DIR + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'content-security-policy': CSP,
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    });
  });
}

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

/** What a command answers: a value, a rejection with a message, events first, or nothing until released. */
export interface Reply {
  result?: unknown;
  error?: string;
  events?: unknown[];
  hold?: boolean;
  /** Events one at a time, this many ms apart (0: each in a task of its own), as a stream sends them. */
  paceMs?: number;
}

export interface Scenario {
  /** Answer for every call of a command. */
  defaults?: Record<string, Reply>;
  /** Answers for the next calls, in order, before the default. */
  queues?: Record<string, Reply[]>;
  refuseDrag?: boolean;
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | null;
}

function installFakeShell(scenario: Scenario): void {
  const calls: { command: string; args: unknown }[] = [];
  const held: { command: string; resolve: (value: unknown) => void; reject: (reason: unknown) => void }[] = [];
  const control = {
    calls,
    held,
    queues: { ...(scenario.queues ?? {}) } as Record<string, Reply[]>,
    defaults: { ...(scenario.defaults ?? {}) } as Record<string, Reply>,
    refuseDrag: scenario.refuseDrag ?? false,
    inputRegions: [] as unknown[],
    painted: 0,
  };
  let nextId = 1;
  class Channel {
    onmessage: (message: unknown) => void;
    readonly id = nextId++;
    constructor(onmessage?: (message: unknown) => void) {
      this.onmessage = onmessage ?? (() => {});
    }
    close() {
      this.onmessage = () => {};
    }
  }
  const plain = (args: Record<string, unknown> | undefined) => {
    if (!args) return null;
    const copy: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) copy[key] = value instanceof Channel ? '[channel]' : value;
    return JSON.parse(JSON.stringify(copy));
  };
  const shell = {
    invoke(command: string, args?: Record<string, unknown>) {
      calls.push({ command, args: plain(args) });
      const reply: Reply = control.queues[command]?.shift() ?? control.defaults[command] ?? { result: null };
      return new Promise((resolve, reject) => {
        if (reply.hold) {
          held.push({ command, resolve, reject });
          return;
        }
        const channel = args?.events as Channel | undefined;
        const settle = () => {
          if (reply.error !== undefined) reject(reply.error);
          else resolve(reply.result ?? null);
        };
        if (reply.paceMs === undefined) {
          setTimeout(() => {
            for (const event of reply.events ?? []) channel?.onmessage(event);
            settle();
          }, 0);
          return;
        }
        // A message port's task is not clamped as nested timers are.
        const ticks = new MessageChannel();
        const tick = (ms: number, run: () => void) => {
          if (ms > 0) setTimeout(run, ms);
          else {
            ticks.port1.onmessage = () => run();
            ticks.port2.postMessage(null);
          }
        };
        const events = [...(reply.events ?? [])];
        const next = () => {
          if (events.length === 0) return settle();
          channel?.onmessage(events.shift());
          tick(reply.paceMs!, next);
        };
        tick(reply.paceMs, next);
      });
    },
    Channel,
    window: Object.freeze({
      label: () => Promise.resolve('main'),
      startDragging: () => {
        calls.push({ command: '#startDragging', args: null });
        return control.refuseDrag ? Promise.reject('no primary press is held') : Promise.resolve(null);
      },
      close: () => {
        calls.push({ command: '#close', args: null });
        return Promise.resolve(null);
      },
      setInputRegion: (region: unknown) => {
        control.inputRegions.push(region);
        return Promise.resolve(null);
      },
      painted: () => {
        control.painted += 1;
        return Promise.resolve(null);
      },
    }),
  };
  Object.defineProperty(window, '__GLIMMERTON_SHELL__', { value: Object.freeze(shell), writable: false });
  Object.defineProperty(window, '__fakeShell', { value: control });
}

function startHidden(): void {
  let state: DocumentVisibilityState = 'hidden';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  Object.defineProperty(window, '__showPage', {
    value: () => {
      state = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    },
  });
}

/** Shows a page opened `hidden`. */
export async function showPage(page: Page): Promise<void> {
  await page.evaluate(() => (window as any).__showPage());
}

function watchPolicy(): void {
  const violations: string[] = [];
  Object.defineProperty(window, '__policyViolations', { value: violations });
  document.addEventListener('securitypolicyviolation', (event) => violations.push(`${event.violatedDirective} ${event.blockedURI}`));
}

const PAGE_ERRORS = new WeakMap<Page, string[]>();

/** Uncaught errors of the page's scripts so far. */
export function scriptErrors(page: Page): string[] {
  return PAGE_ERRORS.get(page) ?? [];
}

export interface OpenOptions {
  scenario?: Scenario | null;
  viewport?: { width: number; height: number };
  reducedMotion?: 'reduce' | 'no-preference';
  storage?: Record<string, string>;
  fakeClock?: boolean;
  /** The page starts hidden, as in a window not yet mapped; `showPage` shows it. */
  hidden?: boolean;
}

export async function openPage(browser: Browser, origin: string, options: OpenOptions = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 420, height: 680 },
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  PAGE_ERRORS.set(page, errors);
  if (options.fakeClock) await page.clock.install();
  await page.addInitScript(watchPolicy);
  if (options.storage) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  if (options.hidden) await page.addInitScript(startHidden);
  if (options.scenario !== null) await page.addInitScript(installFakeShell, options.scenario ?? {});
  await page.goto(origin + '/');
  await page.waitForSelector('[data-testid="perch"]');
  return page;
}

export async function calls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as any).__fakeShell.calls);
}

/** Every input region the page has reported to the shell, oldest first. */
export interface ReportedRegion {
  width: number;
  height: number;
  boxes: { x: number; y: number; width: number; height: number; radius: number }[];
}

/** Every input region the page reported, in order. */
/** How often the page has told the shell that its first frame is drawn. */
export async function paintedReports(page: Page): Promise<number> {
  return page.evaluate(() => (window as any).__fakeShell.painted);
}

export async function inputRegions(page: Page): Promise<ReportedRegion[]> {
  return page.evaluate(() => (window as any).__fakeShell.inputRegions);
}

export async function commands(page: Page, without = 'set_expanded'): Promise<string[]> {
  return (await calls(page)).map((call) => call.command).filter((command) => command !== without);
}

/** Sets or replaces answers while the page runs. */
export async function script(page: Page, scenario: Scenario): Promise<void> {
  await page.evaluate((next) => {
    const control = (window as any).__fakeShell;
    Object.assign(control.defaults, next.defaults ?? {});
    for (const [command, replies] of Object.entries(next.queues ?? {})) control.queues[command] = [...(replies as Reply[])];
    if (next.refuseDrag !== undefined) control.refuseDrag = next.refuseDrag;
  }, scenario);
}

/** Settles the first held call of a command. */
export async function release(page: Page, command: string, reply: Reply): Promise<void> {
  await page.evaluate(
    ({ command, reply }) => {
      const control = (window as any).__fakeShell;
      const index = control.held.findIndex((entry: any) => entry.command === command);
      const [entry] = control.held.splice(index, 1);
      if (reply.error !== undefined) entry.reject(reply.error);
      else entry.resolve(reply.result ?? null);
    },
    { command, reply },
  );
}

export async function policyViolations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as any).__policyViolations);
}

const AXE_SOURCE = readFileSync(path.resolve(here, '../../node_modules/axe-core/axe.min.js'), 'utf8');

/** Runs axe in the page and gives one line per violation. */
export async function accessibilityViolations(page: Page): Promise<string[]> {
  await page.evaluate(AXE_SOURCE);
  const results = await page.evaluate(() => (window as any).axe.run(document, { resultTypes: ['violations'] }));
  return results.violations.map(
    (violation: any) =>
      `${violation.id}: ${violation.help} (${violation.nodes.map((node: any) => node.target.join(' ')).join(', ')})`,
  );
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`) });
}

export const GAMES = {
  games: [
    { gameId: 'g-1', name: 'Lantern Drift', environment: 'staging' },
    { gameId: 'g-2', name: 'Moss Harbor' },
    { gameId: 'g-3', name: 'Tidecaller', environment: '' },
  ],
};

export const SIGNED_OUT: Scenario = { defaults: { settings: { result: { connected: false } } } };

export function connectedAs(mode: 'signin' | 'key' | 'byok', extra: Scenario['defaults'] = {}): Scenario {
  return {
    defaults: {
      settings: {
        result: { connected: true, base: 'https://api.studio.test', dashboard: 'https://app.studio.test', mode, model: 'model-x' },
      },
      games: { result: GAMES },
      pending_request: { result: null },
      ...extra,
    },
  };
}

// Registers a test file's hooks: the built page served and one browser for the whole file,
// and after each test, no policy violation and no script error on that test's page (given
// by `current`), whose context is then closed. Gives the function that opens a page.
export function pageSuite(current: () => Page | undefined): (options?: OpenOptions) => Promise<Page> {
  let browser: Browser;
  let server: Server;
  let origin: string;
  beforeAll(async () => {
    ({ server, origin } = await serveBuild());
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  afterEach(async () => {
    const page = current();
    if (page) {
      expect(await policyViolations(page)).toEqual([]);
      expect(scriptErrors(page)).toEqual([]);
      await page.context().close();
    }
  });
  return (options = {}) => openPage(browser, origin, options);
}
