// What streaming an answer costs the page: a 20 KB Markdown answer (headings, lists, two tables,
// three code blocks) sent to the built page in 5-character text_delta events, each timed from
// the event's arrival until the page has drawn it (Svelte's update and the layout the
// conversation's scrolling reads). Against --baseline, another built page (the plain-text
// drawing before Markdown) in the same Chromium, alternating. Also the page's gzip weight.
//
//   npm run build && node bench/answer_stream_bench.mjs [--baseline DIR] [--rounds 5] [--delta 5]
import { createServer } from 'node:http';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { deltas, longAnswer } from '../tests/cases/long_answer.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const ROUNDS = Number(option('rounds', 5));
const DELTA = Number(option('delta', 5));
const builds = [['markdown', path.resolve(here, '..', process.env.GLIMMERTON_FRONTEND_OUT || 'dist')]];
if (option('baseline')) builds.push(['baseline', path.resolve(option('baseline'))]);

function gzipWeight(dir) {
  let total = 0;
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const full = path.join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(js|css)$/.test(name)) total += gzipSync(readFileSync(full), { level: 9 }).length;
    }
  };
  walk(dir);
  return total;
}

function serve(dir) {
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    const file = path.resolve(dir, url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).slice(1));
    if (!file.startsWith(dir + path.sep) || !existsSync(file) || !statSync(file).isFile()) return response.writeHead(404).end();
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }[path.extname(file)];
    response.writeHead(200, { 'content-type': type ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

// A shell whose hosted_chat hands its event channel to the bench and waits.
function fakeShell() {
  class Channel {
    constructor(onmessage) {
      this.onmessage = onmessage ?? (() => {});
    }
    close() {}
  }
  const connected = { connected: true, base: 'https://api.bench.test', dashboard: 'https://app.bench.test', mode: 'key', model: '' };
  const answers = {
    settings: connected,
    games: { games: [{ gameId: 'g-1', name: 'Bench' }] },
    pending_request: null,
  };
  window.__GLIMMERTON_SHELL__ = Object.freeze({
    Channel,
    invoke(command, args) {
      if (command === 'hosted_chat') return new Promise((resolve) => (window.__bench = { channel: args.events, resolve }));
      return Promise.resolve(answers[command] ?? null);
    },
    window: Object.freeze({
      label: () => Promise.resolve('main'),
      startDragging: () => Promise.resolve(null),
      close: () => Promise.resolve(null),
      setInputRegion: () => Promise.resolve(null),
      painted: () => Promise.resolve(null),
    }),
  });
}

// Streams the answer and gives each delta's cost in ms.
async function streamOnce(browser, origin, parts) {
  const context = await browser.newContext({ viewport: { width: 420, height: 680 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.addInitScript(fakeShell);
  await page.goto(origin + '/');
  await page.getByLabel('Ask Glimmerton').fill('Tell me everything');
  await page.getByLabel('Ask Glimmerton').press('Enter');
  await page.waitForFunction(() => window.__bench !== undefined);
  const costs = await page.evaluate(async (parts) => {
    const { channel } = window.__bench;
    const tick = new MessageChannel();
    const nextTask = () => new Promise((resolve) => {
      tick.port1.onmessage = resolve;
      tick.port2.postMessage(null);
    });
    const costs = [];
    let sent = 0;
    for (const text of parts) {
      const start = performance.now();
      channel.onmessage({ type: 'text_delta', text });
      // The page's update runs in a microtask queued by the event; this one runs after it.
      await new Promise((resolve) => queueMicrotask(resolve));
      void document.body.offsetHeight;
      costs.push(performance.now() - start);
      sent += text.length;
      await nextTask();
    }
    const answers = document.querySelectorAll('[data-role="assistant"] .content');
    return { costs, drawn: answers[answers.length - 1].textContent.length, sent };
  }, parts);
  await context.close();
  if (costs.drawn < costs.sent * 0.5) throw new Error(`the answer was not drawn (${costs.drawn} of ${costs.sent} characters)`);
  return costs.costs;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) * p)];

const answer = longAnswer(20_000);
const parts = deltas(answer, DELTA);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
const served = [];
for (const [name, dir] of builds) served.push({ name, dir, ...(await serve(dir)), medians: [], totals: [], p95: [] });
console.log(`answer: ${answer.length} characters in ${parts.length} deltas of ${DELTA}; ${ROUNDS} rounds, alternating`);
// One unmeasured run each, so both pages are compiled and warm.
for (const build of served) await streamOnce(browser, build.origin, parts.slice(0, 400));
for (let round = 0; round < ROUNDS; round++) {
  for (const build of served) {
    const costs = await streamOnce(browser, build.origin, parts);
    build.medians.push(median(costs));
    build.p95.push(percentile(costs, 0.95));
    build.totals.push(costs.reduce((sum, cost) => sum + cost, 0));
  }
}
await browser.close();
for (const build of served) build.server.close();

for (const build of served) {
  console.log(
    `${build.name.padEnd(9)} per delta median ${median(build.medians).toFixed(3)} ms, p95 ${median(build.p95).toFixed(3)} ms, ` +
      `total ${median(build.totals).toFixed(0)} ms; page ${(gzipWeight(build.dir) / 1024).toFixed(1)} KB gzip`,
  );
}
if (served.length === 2) {
  const [markdown, baseline] = served;
  console.log(
    `ratio: per delta median ${(median(markdown.medians) / median(baseline.medians)).toFixed(2)}, ` +
      `total ${(median(markdown.totals) / median(baseline.totals)).toFixed(2)}`,
  );
}
