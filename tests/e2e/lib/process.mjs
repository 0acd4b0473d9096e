// Child processes and temporary folders that cannot outlive the test process.
//
// Every child runs in its own process group (so its own children, e.g. the browser that
// WebKitWebDriver starts and WebKit's web and network processes, are stopped with it) and
// under `setpriv --pdeathsig TERM`, so it is told to stop even when the test process is
// killed outright. On a normal exit, an uncaught error or SIGINT/SIGTERM, whatever is still
// running is killed and the temporary folders are removed.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const LIVE = new Set(); // process group ids still running
const TEMP_DIRS = new Set();
const KEEP_TEMP = process.env.GLIMMERTON_E2E_KEEP === '1';

function cleanUpNow() {
  for (const pgid of LIVE) {
    try { process.kill(-pgid, 'SIGKILL'); } catch { /* already gone */ }
  }
  LIVE.clear();
  if (!KEEP_TEMP) {
    for (const dir of TEMP_DIRS) fs.rmSync(dir, { recursive: true, force: true });
  }
  TEMP_DIRS.clear();
}

process.on('exit', cleanUpNow);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    cleanUpNow();
    process.exit(128 + os.constants.signals[signal]);
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fresh private folder, removed at exit (kept when GLIMMERTON_E2E_KEEP=1, for debugging).
export function makeTempDir(prefix = 'glimmerton-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  TEMP_DIRS.add(dir);
  return dir;
}

export function removeTempDir(dir) {
  TEMP_DIRS.delete(dir);
  if (!KEEP_TEMP) fs.rmSync(dir, { recursive: true, force: true });
}

// Polls `probe` (sync or async) until it returns a value other than undefined/null/false,
// and returns that value; throws `message` (plus the last probe error) after `timeout` ms.
// A probe error with `fatal: true` ends the wait at once.
export async function waitFor(probe, { timeout = 10000, interval = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
      lastError = undefined;
    } catch (error) {
      if (error?.fatal) throw error;
      lastError = error;
    }
    if (Date.now() >= deadline) {
      const why = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${message}${why}`);
    }
    await sleep(interval);
  }
}

// Starts `command` in its own process group. `stdio` as for child_process.spawn; a string
// `log` sends stdout and stderr to that file instead. Returns a Child.
export function startProcess(command, args, { env = process.env, stdio, log, cwd } = {}) {
  let logFd;
  if (log !== undefined) {
    logFd = fs.openSync(log, 'a');
    stdio = stdio ?? ['ignore', logFd, logFd];
  }
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', '--', command, ...args], {
    env, cwd, stdio: stdio ?? 'ignore', detached: true,
  });
  if (logFd !== undefined) fs.closeSync(logFd);
  return new Child(child, command, log);
}

export class Child {
  constructor(child, command, log) {
    this.process = child;
    this.command = command;
    this.log = log;
    this.pid = child.pid;
    this.exit = null; // {code, signal} once it has ended
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        this.exit = { code, signal };
        // The group may still hold grandchildren; stop() takes care of them.
        resolve(this.exit);
      });
      child.once('error', (error) => {
        this.exit = { code: null, signal: null, error };
        resolve(this.exit);
      });
    });
    if (child.pid !== undefined) LIVE.add(child.pid);
  }

  get running() { return this.exit === null; }

  // The last part of its log file, for error messages.
  logTail(chars = 4000) {
    if (!this.log) return '';
    try {
      const text = fs.readFileSync(this.log, 'utf8');
      return text.slice(-chars);
    } catch {
      return '';
    }
  }

  // Waits at most `timeout` ms for the process to end by itself; null when it has not.
  async waitExit(timeout) {
    let timer;
    const result = await Promise.race([
      this.exited,
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeout); }),
    ]);
    clearTimeout(timer);
    return result;
  }

  // Sends `signal` to the whole group, waits up to `timeout` ms, then kills the group.
  // Idempotent. Returns the exit {code, signal} of the leader.
  async stop({ signal = 'SIGTERM', timeout = 5000 } = {}) {
    const pgid = this.pid;
    if (pgid === undefined) return this.exit;
    const kill = (sig) => { try { process.kill(-pgid, sig); } catch { /* gone */ } };
    if (this.running) {
      kill(signal);
      if ((await this.waitExit(timeout)) === null) kill('SIGKILL');
      await this.exited;
    }
    kill('SIGKILL'); // grandchildren left in the group
    LIVE.delete(pgid);
    return this.exit;
  }
}

// Runs a short command to completion; resolves {code, stdout, stderr}, never rejects on a
// non-zero status (the caller decides). Rejects only when it cannot run at all.
export function run(command, args, { env = process.env, input, timeout = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(command, args, { env, timeout, maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' },
      (error, stdout, stderr) => {
        if (error && typeof error.code !== 'number' && !error.killed) return reject(error);
        resolve({ code: error ? (typeof error.code === 'number' ? error.code : null) : 0, stdout, stderr });
      });
    if (input !== undefined) child.stdin.end(input);
  });
}

// Like run(), but throws with the command's stderr unless it exits 0; returns stdout.
export async function runChecked(command, args, options) {
  const result = await run(command, args, options);
  if (result.code !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited ${result.code}: ${result.stderr.trim()}`);
  }
  return result.stdout;
}

// Reads the first line a stream writes (without the newline), or throws after `timeout`.
export function readFirstLine(stream, timeout, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const done = (error, line) => {
      clearTimeout(timer);
      stream.off('data', onData);
      stream.off('end', onEnd);
      error ? reject(error) : resolve(line);
    };
    const onData = (chunk) => {
      text += chunk.toString('utf8');
      const end = text.indexOf('\n');
      if (end >= 0) done(null, text.slice(0, end));
    };
    const onEnd = () => done(new Error(`${what}: stream ended before a line was written`));
    const timer = setTimeout(() => done(new Error(`${what}: no line within ${timeout} ms`)), timeout);
    stream.on('data', onData);
    stream.on('end', onEnd);
  });
}

// A TCP port that was free a moment ago on 127.0.0.1.
export async function freePort() {
  const net = await import('node:net');
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment a test child starts from: this process's, without anything that could
// lead it to the developer's real display, session bus or keyring.
export function baseEnv() {
  const env = {};
  const dropped = [/^DISPLAY$/, /^WAYLAND_DISPLAY$/, /^XAUTHORITY$/, /^DBUS_SESSION_BUS_ADDRESS$/, /^HOME$/,
    /^XDG_/, /^GNOME_KEYRING_/, /^SSH_AUTH_SOCK$/, /^GDK_/, /^WEBKIT_/];
  for (const [key, value] of Object.entries(process.env)) {
    if (!dropped.some((re) => re.test(key))) env[key] = value;
  }
  return env;
}

// baseEnv() merged with the `env` of each part (display, bus, ...) and plain objects.
export function composeEnv(...parts) {
  const env = baseEnv();
  for (const part of parts) Object.assign(env, part?.env ?? part ?? {});
  return env;
}

// The process and every descendant, from /proc.
export function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; /* gone */ }
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const all = [];
  const walk = (pid) => { all.push(pid); for (const c of children.get(pid) ?? []) walk(c); };
  walk(root);
  return all;
}
