// The whole app at rest against its floor: a bare GTK 3 window with one WebKitGTK view
// showing a one-line page (bench/window/floor_window.c). Prints figures; asserts nothing.
//
//   node bench/app_floor_bench.mjs [--build build]
//
// One private Xvfb with xcompmgr; the app runs its real page, connected to the stand-in (on
// the port the build's origins name) and on the chat screen. The app and the floor run
// alternately, each started plainly (no automation), and every figure is summed over the
// program and all its descendants (UI, web and network processes):
//   memory      RSS, PSS and anonymous memory after BENCH_SETTLE_S at rest;
//   cpu rest    CPU time over BENCH_CPU_S at rest (the birds' idle cycle running);
//   cpu paused  the same with the page's "Pause animations" on (the floor: at rest again);
//   cpu hidden  the same with the window withdrawn (unmapped, as a minimise does);
//   cpu focused the composer focused in the active window, animations paused (through
//               WebDriver), against the floor at rest;
//   launch      launch to the first frame on which the window shows its settled picture
//               (the app: panel and both birds; the floor: its page), median of pairs;
//   typing      what the UI process keeps per key typed: BENCH_TYPING_KEYS real key presses
//               (xdotool) into the composer, against the floor's text field (--typing);
//               WebKit's UI process holds a record of every input event it passes on;
//   soak        BENCH_SOAK hosted questions in the real window (through WebDriver), then
//               PSS, RSS, open files and threads against their values after BENCH_SOAK_BASE,
//               and the app process's own anonymous memory along the way. Each question is
//               put into the composer whole, as a paste does, and sent with Enter, so that
//               the per-key cost above stays out of this figure (BENCH_SOAK_KEYS=1 types it).
//               Answers stream an event every BENCH_SOAK_PACE_MS; the two samples compared
//               are taken after BENCH_SOAK_SETTLE_S at rest.
// Durations and counts come from the environment so that a quick run is possible:
//   BENCH_ROUNDS (3)  BENCH_SETTLE_S (10)  BENCH_CPU_S (60)  BENCH_LAUNCHES (10)
//   BENCH_SOAK (300)  BENCH_SOAK_BASE (20)  BENCH_SOAK_EVERY (20)  BENCH_TYPING_KEYS (4000)
//   BENCH_SOAK_PACE_MS (25)  BENCH_SOAK_SETTLE_S (as BENCH_SETTLE_S)
//   BENCH_ONLY (memory,cpu,launch,typing,soak)
//   BENCH_APP_ENV (extra environment for the app, e.g. "MALLOC_ARENA_MAX=2")
//   BENCH_THREADS=1 (also print the busiest threads of each CPU window)
//   BENCH_SOAK_MAPS=1 (also print which of the app process's mappings grew in the soak)
//   BENCH_SOAK_NEW_CHAT=1 (after the soak, start a new chat and sample again)
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import {
  startStack, startDriver, browserCapabilities, startProcess,
  sleep, waitFor, sourceDir, x11, run, encodePng, processTree,
} from '../tests/e2e/harness.mjs';
import { AppPage } from '../tests/e2e/lib/app_session.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const number = (name, fallback) => (process.env[name] !== undefined ? Number(process.env[name]) : fallback);
const build = path.resolve(option('--build', path.join(sourceDir(), 'build')));
const ROUNDS = number('BENCH_ROUNDS', 3);
const SETTLE_MS = number('BENCH_SETTLE_S', 10) * 1000;
// The soak's answers stream as a real one does, an event every 25 ms (the stand-in's own
// pause); 0 sends each answer at once, and the shell then hands it to the page in a few batches.
const SOAK_PACE_MS = number('BENCH_SOAK_PACE_MS', 25);
// The samples the soak is judged by (after question BENCH_SOAK_BASE and after the last) are
// taken at rest, after as long as the memory row's.
const SOAK_SETTLE_MS = number('BENCH_SOAK_SETTLE_S', SETTLE_MS / 1000) * 1000;
const CPU_MS = number('BENCH_CPU_S', 60) * 1000;
const LAUNCHES = number('BENCH_LAUNCHES', 10);
const SOAK = number('BENCH_SOAK', 300);
const SOAK_BASE = number('BENCH_SOAK_BASE', 20);
const SOAK_EVERY = number('BENCH_SOAK_EVERY', 20);
const TYPING_KEYS = number('BENCH_TYPING_KEYS', 4000);
const ONLY = new Set((process.env.BENCH_ONLY ?? 'memory,cpu,launch,typing,soak').split(','));
const APP_ENV = Object.fromEntries((process.env.BENCH_APP_ENV ?? '').split(/\s+/).filter(Boolean)
  .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
const PAGE = 4; // KiB

const appBinary = path.join(build, 'glimmerton-tovan');
const floorBinary = path.join(build, 'bench_floor_window');
for (const file of [appBinary, floorBinary])
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build first (cmake --build ${build})`);

// The stand-in origin the build's service origins point at.
function builtOrigin() {
  const cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
  const origin = /^GLIMMERTON_API_ORIGIN:[A-Z]+=(.*)$/m.exec(cache)?.[1];
  const port = Number(/^http:\/\/127\.0\.0\.1:(\d+)$/.exec(origin ?? '')?.[1]);
  if (!port) throw new Error(`the build's API origin is ${origin}: configure it at http://127.0.0.1:PORT`);
  return port;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// ---- processes -----------------------------------------------------------------------------

function readProc(pid, file) {
  try { return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'); } catch { return null; }
}


// CPU seconds each thread of these processes has used so far, keyed "process/thread/tid", from
// the scheduler's nanosecond count: the tick counts in /proc/PID/stat move in 10 ms steps, as
// coarse as the whole difference at rest.
function threadTimes(pids) {
  const times = new Map();
  for (const pid of pids) {
    const processName = (readProc(pid, 'comm') ?? '?').trim();
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { /* gone */ }
    for (const tid of tasks) {
      const task = `${pid}/task/${tid}`;
      const ns = Number((readProc(task, 'schedstat') ?? '').split(' ')[0]);
      if (Number.isFinite(ns)) times.set(`${processName}/${(readProc(task, 'comm') ?? '?').trim()}/${tid}`, ns / 1e9);
    }
  }
  return times;
}

function rollup(pid) {
  const text = readProc(pid, 'smaps_rollup');
  if (!text) return null;
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0) / 1024;
  return { rss: field('Rss'), pss: field('Pss'), anon: field('Anonymous') };
}

function fdCount(pid) {
  try { return fs.readdirSync(`/proc/${pid}/fd`).length; } catch { return 0; }
}

function threadCount(pid) {
  return Number(/^Threads:\s+(\d+)/m.exec(readProc(pid, 'status') ?? '')?.[1] ?? 0);
}

// Memory (MiB), files and threads summed over the tree, and the root's own.
function footprint(root) {
  const total = { rss: 0, pss: 0, anon: 0, fds: 0, threads: 0, names: [], anonByName: {} };
  for (const pid of processTree(root)) {
    const m = rollup(pid);
    if (!m) continue;
    total.rss += m.rss; total.pss += m.pss; total.anon += m.anon;
    total.fds += fdCount(pid); total.threads += threadCount(pid);
    const name = (readProc(pid, 'comm') ?? '?').trim();
    total.names.push(name);
    total.anonByName[name] = (total.anonByName[name] ?? 0) + m.anon;
  }
  const own = rollup(root) ?? { rss: 0, pss: 0, anon: 0 };
  return { ...total, own };
}

// ---- programs ------------------------------------------------------------------------------

// A started program: its process, its window once mapped, and what it costs.
class Program {
  constructor(name, binary, title, env, args = []) {
    this.name = name;
    this.binary = binary;
    this.title = title;
    this.env = env;
    this.args = args;
  }

  async start() {
    this.started = process.hrtime.bigint();
    this.child = startProcess(this.binary, this.args, { env: this.env, log: path.join(scratch, `${this.name}.log`) });
    this.window = await x11.waitForWindow(this.env, this.title, { timeout: 30000, alive: () => this.child.running });
    return this;
  }

  // Milliseconds from launch until the window's region matches `reference` (a capture of
  // the settled window at `where`): at least `share` of its pixels within a small tolerance.
  async untilPicture(reference, where, { share = 0.99, timeout = 30000 } = {}) {
    await waitFor(async () => {
      if (!this.child.running) throw Object.assign(new Error(`${this.name} ended`), { fatal: true });
      const now = await x11.captureScreen(this.env, where);
      this.lastShare = matchShare(now, reference);
      if (process.env.BENCH_KEEP) encodePng(now, path.join(scratch, `${this.name}-launch-last.png`));
      return this.lastShare >= share;
    }, { timeout, interval: 25, message: `${this.name} to show its picture` });
    return Number(process.hrtime.bigint() - this.started) / 1e6;
  }

  footprint() { return footprint(this.child.pid); }
  hide() { return run('xdotool', ['windowunmap', '--sync', this.window], { env: this.env }); }
  show() { return run('xdotool', ['windowmap', '--sync', this.window], { env: this.env }); }
  geometry() { return x11.windowGeometry(this.env, this.window); }
  stop() { return this.child.stop(); }
}

// The window's picture once it has drawn (it differs from the bare screen) and holds still.
async function settledPicture(env, where) {
  const bare = crop(background, where);
  let last = null;
  return waitFor(async () => {
    const now = await x11.captureScreen(env, where);
    const steady = last && matchShare(now, last) >= 0.995 && matchShare(now, bare) < 0.9;
    last = now;
    return steady ? now : null;
  }, { timeout: 60000, interval: 1000, message: 'the settled picture' });
}

function crop(image, { x, y, width, height }) {
  const rgba = Buffer.alloc(width * height * 4);
  for (let row = 0; row < height; row++)
    image.rgba.copy(rgba, row * width * 4, ((y + row) * image.width + x) * 4, ((y + row) * image.width + x + width) * 4);
  return { width, height, rgba };
}

function matchShare(a, b) {
  if (a.width !== b.width || a.height !== b.height) return 0;
  let same = 0;
  const n = a.width * a.height;
  for (let i = 0; i < n * 4; i += 4) {
    if (Math.abs(a.rgba[i] - b.rgba[i]) <= 24 && Math.abs(a.rgba[i + 1] - b.rgba[i + 1]) <= 24 &&
        Math.abs(a.rgba[i + 2] - b.rgba[i + 2]) <= 24) same++;
  }
  return same / n;
}

// CPU used over `ms`, as a percentage of one core, in all and by process name. Counted per
// thread, so that a thread ending in the window takes only its share of the window with it.
async function cpuOver(program, ms) {
  const before = threadTimes(processTree(program.child.pid));
  await sleep(ms);
  const after = threadTimes(processTree(program.child.pid));
  const percent = (seconds) => (seconds / (ms / 1000)) * 100;
  const used = [...after].map(([thread, s]) => [thread, s - (before.get(thread) ?? 0)]);
  const byProcess = new Map();
  for (const [thread, s] of used) {
    const name = thread.slice(0, thread.indexOf('/'));
    byProcess.set(name, (byProcess.get(name) ?? 0) + s);
  }
  if (process.env.BENCH_THREADS) {
    const busy = used.filter(([, s]) => s > 0).sort((a, b) => b[1] - a[1]).slice(0, 8);
    line(`    ${program.name} threads: ${busy.map(([name, s]) => `${name} ${percent(s).toFixed(3)}`).join(', ')}`);
  }
  program.cpuParts = [...byProcess].map(([name, s]) => `${name} ${percent(s).toFixed(3)}`).join(', ');
  if (process.env.BENCH_VERBOSE) line(`    ${program.name}: ${program.cpuParts}`);
  return percent(used.reduce((sum, [, s]) => sum + s, 0));
}

// ---- the app's setup, through WebDriver ----------------------------------------------------

async function openSession(driver, env) {
  // BENCH_SOAK_BINARY: a wrapper that runs the app under a profiler (heaptrack, valgrind).
  const session = await driver.newSession(browserCapabilities(process.env.BENCH_SOAK_BINARY ?? appBinary, ['--automation']),
    { timeout: 120000 });
  await session.waitForLoad();
  const window = await x11.waitForWindow(env, 'Glimmerton');
  const page = new AppPage(session, env, window);
  await page.waitForScreen(['setup', 'chat'], { timeout: 30000 });
  return page;
}

// Connects (the key and connection are stored for later plain starts) and sets the pause
// preference of this profile.
async function prepareProfile(driver, env, { paused }) {
  const page = await openSession(driver, env);
  if ((await page.screen()) === 'setup') {
    await page.chooseMode('Glimmerton API key');
    await page.fill('Glimmerton analyst API key', 'gl_tovan_bench0123456789');
    await page.click('Save connection');
    await page.waitForScreen('chat', { timeout: 30000 });
  }
  await page.script('localStorage.setItem("tovan-paused", arguments[0]); return null;', [JSON.stringify(paused)]);
  // WebKit writes local storage to disk a moment later, and a session closed at once can
  // lose it: the "paused" runs then measured birds at rest.
  const db = path.join(env.XDG_DATA_HOME, 'io.glimmerton.tovan', 'localstorage', 'app_localhost_0.localstorage');
  const stored = `select count(*) from ItemTable where key = 'tovan-paused'`;
  await waitFor(async () => (await run('sqlite3', [db, stored])).stdout.trim() === '1',
    { timeout: 30000, interval: 200, message: `the pause preference in ${db}` });
  await page.close();
}

// ---- measures ------------------------------------------------------------------------------

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerton-bench-'));
const stack = await startStack({ display: { composite: true }, standin: { port: builtOrigin(), extraArgs: ['--demo'] } });
const { bus, standin, env: baseEnv } = stack;
const dataHome = (name) => path.join(bus.home, `data-${name}`);
const appEnv = (profile) => ({ ...baseEnv, ...APP_ENV, XDG_DATA_HOME: dataHome(profile) });
const floorEnv = baseEnv;
const results = {};
const background = await x11.captureScreen(baseEnv);
const line = (text) => console.log(text);
const mib = (v) => v.toFixed(1).padStart(7);
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '—');
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');

try {
  line(`app ${appBinary}${Object.keys(APP_ENV).length ? ` with ${process.env.BENCH_APP_ENV}` : ''}; floor ${floorBinary}`);
  line(`rounds ${ROUNDS}, settle ${SETTLE_MS / 1000} s, cpu windows ${CPU_MS / 1000} s, launches ${LAUNCHES}, soak ${SOAK}; load at start: ${load()}`);
  {
    const driver = await startDriver(appEnv('rest'));
    await prepareProfile(driver, appEnv('rest'), { paused: false });
    await driver.stop();
  }
  {
    const driver = await startDriver(appEnv('paused'));
    await prepareProfile(driver, appEnv('paused'), { paused: true });
    await driver.stop();
  }

  const memory = { app: [], floor: [] };
  const cpu = { app: { rest: [], paused: [], hidden: [], focused: [] }, floor: { rest: [], paused: [], hidden: [] } };
  const references = {};
  const wantCpu = ONLY.has('cpu');
  if (ONLY.has('memory') || wantCpu || ONLY.has('launch')) {
    for (let round = 0; round < Math.max(1, ROUNDS); round++) {
      for (const [name, program] of [['app', new Program('app', appBinary, 'Glimmerton', appEnv('rest'))],
        ['floor', new Program('floor', floorBinary, 'Floor', floorEnv)]]) {
        await program.start();
        try {
          await sleep(SETTLE_MS);
          memory[name].push(program.footprint());
          if (!references[name]) {
            const where = await program.geometry();
            references[name] = { where, image: await settledPicture(program.env, where) };
            if (process.env.BENCH_KEEP) {
              encodePng(references[name].image, path.join(scratch, `${name}-settled.png`));
              encodePng(await x11.captureScreen(program.env), path.join(scratch, `${name}-screen.png`));
              line(`  ${name} window at ${JSON.stringify(where)}`);
            }
          }
          if (wantCpu) {
            cpu[name].rest.push(await cpuOver(program, CPU_MS));
            await program.hide();
            await sleep(2000);
            cpu[name].hidden.push(await cpuOver(program, CPU_MS));
            await program.show();
          }
        } finally {
          await program.stop();
        }
      }
      if (wantCpu) {
        // Paused against the floor at rest, alternately.
        for (const [name, program] of [['app', new Program('app', appBinary, 'Glimmerton', appEnv('paused'))],
          ['floor', new Program('floor', floorBinary, 'Floor', floorEnv)]]) {
          await program.start();
          try {
            await sleep(SETTLE_MS);
            cpu[name].paused.push(await cpuOver(program, CPU_MS));
          } finally {
            await program.stop();
          }
        }
      }
      if (wantCpu) cpu.app.focused.push(await focusedComposer());
      line(`  round ${round + 1} done; load ${load()}`);
    }
  }

  if (ONLY.has('memory')) {
    line('');
    line(`memory after ${SETTLE_MS / 1000} s at rest, summed over all processes (MiB, median of ${memory.app.length})`);
    line('           app   floor  ratio');
    for (const key of ['rss', 'pss', 'anon']) {
      const a = median(memory.app.map((m) => m[key]));
      const f = median(memory.floor.map((m) => m[key]));
      results[key] = { app: a, floor: f };
      line(`  ${key.padEnd(5)} ${mib(a)} ${mib(f)}  ${ratio(a, f)}`);
    }
    for (const name of ['app', 'floor']) {
      const m = memory[name][0];
      line(`  ${name} processes: ${m.names.join(', ')}; its own process: rss ${m.own.rss.toFixed(1)}, anon ${m.own.anon.toFixed(1)}`);
    }
    line(`  web and network processes of the app (first run): ${processBreakdown(memory.app[0])}`);
  }

  if (wantCpu) {
    line('');
    line(`cpu over ${CPU_MS / 1000} s, % of one core (median of ${cpu.app.rest.length}; each run's figures in brackets)`);
    line('              app   floor  ratio');
    for (const key of ['rest', 'paused', 'hidden', 'focused']) {
      // The focused composer is measured with animations paused, against the floor at rest.
      const floorKey = key === 'focused' ? 'rest' : key;
      const a = median(cpu.app[key]);
      const f = median(cpu.floor[floorKey]);
      results[`cpu_${key}`] = { app: a, floor: f };
      line(`  ${key.padEnd(7)} ${a.toFixed(3).padStart(6)} ${f.toFixed(3).padStart(6)}  ${ratio(a, f)}   ` +
           `[app ${cpu.app[key].map((v) => v.toFixed(3)).join(' ')}; floor ${cpu.floor[floorKey].map((v) => v.toFixed(3)).join(' ')}]`);
    }
  }

  if (ONLY.has('launch')) {
    const times = { app: [], floor: [] };
    for (let i = 0; i < LAUNCHES; i++) {
      for (const [name, program] of [['app', new Program('app', appBinary, 'Glimmerton', appEnv('rest'))],
        ['floor', new Program('floor', floorBinary, 'Floor', floorEnv)]]) {
        const { where, image } = references[name];
        program.started = process.hrtime.bigint();
        program.child = startProcess(program.binary, [], { env: program.env, log: path.join(scratch, `${name}.log`) });
        try {
          times[name].push(await program.untilPicture(image, where));
        } finally {
          await program.stop();
        }
      }
    }
    const pairs = times.app.map((t, i) => t / times.floor[i]);
    results.launch = { app: median(times.app), floor: median(times.floor), ratio: median(pairs) };
    line('');
    line(`launch to the window's settled picture, ${LAUNCHES} alternating pairs (ms)`);
    for (const name of ['app', 'floor'])
      line(`  ${name.padEnd(5)} median ${median(times[name]).toFixed(0)}  min ${Math.min(...times[name]).toFixed(0)}  max ${Math.max(...times[name]).toFixed(0)}`);
    line(`  ratio app/floor, median of pairs: ${median(pairs).toFixed(2)}`);
  }

  if (ONLY.has('typing')) await typing();
  if (ONLY.has('soak')) await soak();
  line('');
  line(`load at the end: ${load()}`);
} finally {
  await stack.stop();
  if (process.env.BENCH_KEEP) line(`kept ${scratch}`);
  else fs.rmSync(scratch, { recursive: true, force: true });
}

// CPU with the composer focused in the active window, as a person leaves it after a question,
// animations paused so that only the composer counts. Through WebDriver: a plain start has no
// way into the page. The tree measured holds the idle driver too.
async function focusedComposer() {
  const env = appEnv('paused');
  const driver = await startDriver(env);
  try {
    const page = await openSession(driver, env);
    await page.script('document.querySelector(".composer textarea").focus(); return null;');
    await sleep(SETTLE_MS);
    const percent = await cpuOver({ name: 'app (composer focused)', child: { pid: driver.pid } }, CPU_MS);
    await page.close();
    return percent;
  } finally {
    await driver.stop();
  }
}

// The app's own process among those the driver started.
function appProcess(driver) {
  return processTree(driver.pid).find((pid) => pid !== driver.pid && (readProc(pid, 'comm') ?? '').startsWith('glimmerton'));
}

// The UI process's own anonymous memory (KiB) after `keys` real key presses into the text
// field the pointer clicks at (x, y), in lines of 40, each line typed as one xdotool call.
async function keptPerKeys(env, pid, x, y, keys) {
  await run('xdotool', ['mousemove', '--sync', String(x), String(y)], { env });
  await run('xdotool', ['click', '1'], { env });
  await sleep(1000);
  const before = rollup(pid).anon;
  const text = 'Typing a line of forty keys, one by one.';
  for (let typed = 0; typed < keys; typed += text.length)
    await run('xdotool', ['type', '--delay', '2', text.slice(0, Math.min(text.length, keys - typed))], { env, timeout: 60000 });
  await sleep(2000);
  return ((rollup(pid).anon - before) * 1024 * 1000) / keys;
}

// What the UI process keeps per key typed, the app's composer against the floor's text field.
// The app runs through WebDriver, which finds the composer; the keys are the display's own.
async function typing() {
  const figures = {};
  const env = appEnv('paused');
  const driver = await startDriver(env);
  try {
    const page = await openSession(driver, env);
    const box = await page.screenRect('.composer textarea');
    figures.app = await keptPerKeys(env, appProcess(driver), Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2), TYPING_KEYS);
    await page.close();
  } finally {
    await driver.stop();
  }
  const floor = new Program('floor', floorBinary, 'Floor', floorEnv, ['--typing']);
  await floor.start();
  try {
    await sleep(SETTLE_MS);
    const g = await floor.geometry();
    figures.floor = await keptPerKeys(floorEnv, floor.child.pid, g.x + 60, g.y + 40, TYPING_KEYS);
  } finally {
    await floor.stop();
  }
  results.typing = figures;
  line('');
  line(`typing: the UI process's own anonymous memory kept per 1000 keys, ${TYPING_KEYS} keys (KiB)`);
  line(`  app ${figures.app.toFixed(0)}  floor ${figures.floor.toFixed(0)}  ratio ${ratio(figures.app, figures.floor)}`);
}

// Anonymous KiB of a process by kind of mapping: "[heap]", "[stack]" and other named ones, or
// "anon <size class>" for unnamed anonymous mappings, by the size the kernel lists (the used
// part of a glibc thread arena is listed apart from its reserve, so it counts as smaller).
function mappings(pid) {
  const totals = new Map();
  let name = null;
  for (const row of (readProc(pid, 'smaps') ?? '').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+\s+\S+\s+\S+\s+\S+\s+\d+\s*(.*)$/.exec(row);
    if (head) {
      const [from, to] = row.split(' ')[0].split('-').map((v) => parseInt(v, 16));
      const size = (to - from) / 1024;
      name = head[1] || `anon ${size >= 65536 ? '64M+' : size >= 1024 ? '1M+' : 'small'}`;
      continue;
    }
    const anon = /^Anonymous:\s+(\d+) kB/.exec(row);
    if (anon && name) totals.set(name, (totals.get(name) ?? 0) + Number(anon[1]));
  }
  return totals;
}

function processBreakdown(m) {
  return m.names.join(', ');
}

// Hosted questions one after another in the real window.
async function soak() {
  const env = appEnv('rest');
  const driver = await startDriver(env);
  try {
    const page = await openSession(driver, env);
    const root = appProcess(driver);
    await standin.control('/__control/scenario', { route: 'chat', scenario: { paceMs: SOAK_PACE_MS } });
    const composer = await page.session.findElement('.composer textarea');
    const samples = [];
    let baseMappings = null;
    const sample = (n) => {
      if (n === SOAK_BASE && process.env.BENCH_SOAK_MAPS) baseMappings = mappings(root);
      const f = footprint(root);
      samples.push({ n, ...f });
      // Process names as the kernel keeps them, cut to 15 characters.
      const web = f.anonByName.WebKitWebProces ?? 0;
      const network = f.anonByName.WebKitNetworkPr ?? 0;
      line(`  after ${String(n).padStart(4)}: pss ${mib(f.pss)}  rss ${mib(f.rss)}  anon ${mib(f.anon)} (web ${mib(web)}, network ${mib(network)})  app's own anon ${mib(f.own.anon)}  fds ${f.fds}  threads ${f.threads}`);
    };
    line('');
    line(`soak: ${SOAK} hosted questions in the real window (MiB; summed over all processes unless "own")`);
    const started = Date.now();
    sample(0);
    for (let n = 1; n <= SOAK; n++) {
      const question = `Question ${n}: how is Star Harbor doing?`;
      if (process.env.BENCH_SOAK_KEYS) await composer.sendKeys(`${question}\uE007`);
      else {
        await page.script(`const composer = document.querySelector('.composer textarea');
          composer.value = arguments[0];
          composer.dispatchEvent(new Event('input', { bubbles: true }));
          return null;`, [question]);
        await composer.sendKeys('\uE007');
      }
      await waitFor(() => page.script(`
        const users = document.querySelectorAll('[data-testid="conversation"] [data-role="user"]');
        const answers = document.querySelectorAll('[data-testid="conversation"] [data-role="assistant"] .content');
        const last = answers[answers.length - 1];
        return (users[users.length - 1]?.textContent ?? '').includes(arguments[0]) && last && !last.classList.contains('pending') &&
          !document.querySelector('.composer textarea').disabled &&
          document.querySelector('[data-testid="status-line"]')?.textContent === 'Your answer is ready.';`,
      [`Question ${n}:`]), { timeout: 60000, interval: 20, message: `answer ${n}` });
      if (n === SOAK_BASE || n === SOAK) await sleep(SOAK_SETTLE_MS);
      if (n === SOAK_BASE || n % SOAK_EVERY === 0 || n === SOAK) sample(n);
    }
    const base = samples.find((s) => s.n === SOAK_BASE) ?? samples[0];
    const end = samples.at(-1);
    const growth = (key) => `${((end[key] / base[key] - 1) * 100).toFixed(1)} %`;
    line(`  ${SOAK} questions in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    line(`  after ${end.n} against after ${base.n}: pss ${growth('pss')}, rss ${growth('rss')}, fds ${base.fds} -> ${end.fds}, ` +
         `threads ${base.threads} -> ${end.threads}, app's own anon ${base.own.anon.toFixed(1)} -> ${end.own.anon.toFixed(1)} MiB ` +
         `(${(((end.own.anon - base.own.anon) * 1024) / Math.max(1, end.n - base.n)).toFixed(1)} KiB a question)`);
    results.soak = { base, end };
    if (baseMappings) {
      // Which of the app process's own mappings grew: glibc's heap, thread arenas or other
      // allocators' anonymous mappings.
      const now = mappings(root);
      const grown = [...now].map(([name, kib]) => [name, kib - (baseMappings.get(name) ?? 0)])
        .filter(([, kib]) => kib !== 0).sort((a, b) => b[1] - a[1]).slice(0, 8);
      line(`  the app process's anonymous growth by mapping (KiB): ${grown.map(([name, kib]) => `${name} ${kib}`).join(', ') || 'none'}`);
    }
    if (process.env.BENCH_SOAK_NEW_CHAT) {
      // Held by the conversation, or left behind? Start a new one and look again (the two
      // rows after the last question: 15 s and 45 s later).
      await page.click('New chat');
      await sleep(15000);
      sample(SOAK + 1);
      await sleep(30000);
      sample(SOAK + 2);
    }
    if (process.env.BENCH_SOAK_TRIM) {
      // Fragmentation or a leak? Hand the allocator's free memory back and look again.
      const trim = await run('gdb', ['-p', String(root), '-batch', '-ex', 'call (int)malloc_trim(0)'], { timeout: 60000 });
      line(`  malloc_trim(0) in the app process: ${/\$1 = (\d+)/.exec(trim.stdout)?.[1] ?? trim.stderr.trim().split('\n').at(-1)}`);
      sample(SOAK);
    }
    await page.close();
  } finally {
    await driver.stop();
  }
}
