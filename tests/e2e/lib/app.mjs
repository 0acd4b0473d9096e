// Starting the desktop program without WebDriver, for what is seen from outside: exit
// status and messages, the X window it shows, files it writes on close.
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, makeTempDir, removeTempDir, composeEnv } from './process.mjs';
import { waitForWindow, requestClose } from './x11.mjs';

const EXIT_LIMIT = 15000;

// Starts `binary` with `args` in `env` (compose it with composeEnv(display, bus, ...)).
// Returns an App; stop() it in an after hook (idempotent).
export function launchApp({ binary, args = [], env = composeEnv(), title = 'Glimmerton' } = {}) {
  const dir = makeTempDir('glimmerton-app-');
  const out = path.join(dir, 'stdout.log');
  const err = path.join(dir, 'stderr.log');
  const outFd = fs.openSync(out, 'a');
  const errFd = fs.openSync(err, 'a');
  const child = startProcess(binary, args, { env, stdio: ['ignore', outFd, errFd] });
  fs.closeSync(outFd);
  fs.closeSync(errFd);
  child.log = err;
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  return {
    pid: child.pid,
    get running() { return child.running; },
    stdout: () => read(out),
    stderr: () => read(err),
    // The id of its visible window called `title`; fails early when the program ends first.
    async window({ timeout = 15000 } = {}) {
      try {
        return await waitForWindow(env, title, { timeout, alive: () => child.running });
      } catch (error) {
        throw new Error(`${error.message}; exit ${JSON.stringify(child.exit)}; stderr:\n${read(err).slice(-4000)}`);
      }
    },
    // Asks its window to close as a window manager would (GTK's delete-event).
    async close({ timeout = 15000 } = {}) {
      await requestClose(env, await this.window({ timeout }));
    },
    // Waits for the program to end: {code, signal, stdout, stderr}; throws after `timeout`.
    async exited({ timeout = EXIT_LIMIT } = {}) {
      const exit = await child.waitExit(timeout);
      if (exit === null) throw new Error(`${path.basename(binary)} still running after ${timeout} ms; stderr:\n${read(err).slice(-4000)}`);
      return { code: exit.code, signal: exit.signal, stdout: read(out), stderr: read(err) };
    },
    // Kills what is left of it and removes its log folder.
    async stop() {
      await child.stop();
      removeTempDir(dir);
    },
  };
}

// Runs `binary` to completion: {code, signal, stdout, stderr}. For start-up failures.
export async function runApp({ binary, args = [], env = composeEnv(), timeout = EXIT_LIMIT } = {}) {
  const app = launchApp({ binary, args, env });
  try {
    return await app.exited({ timeout });
  } finally {
    await app.stop();
  }
}
