// The accessibility bus (Debian's at-spi2-core) on a test's private session bus, and the tree a
// screen reader reads from it (atspi_tree.py through python3-pyatspi).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess, run, waitFor } from './process.mjs';
import { nameHasOwner } from './dbus.mjs';

const PYTHON = '/usr/bin/python3';
const TREE_SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'atspi_tree.py');
const LAUNCHER = '/usr/libexec/at-spi-bus-launcher';

// Starts the bus launcher (it owns org.a11y.Bus and runs the accessibility bus and its
// registry) and waits for it; `log` gets its output.
export async function startAccessibilityBus(env, log) {
  const launcher = startProcess(LAUNCHER, ['--launch-immediately'], { env, log });
  try {
    await waitFor(async () => {
      if (!launcher.running) throw Object.assign(new Error(`at-spi-bus-launcher exited: ${launcher.logTail()}`), { fatal: true });
      return nameHasOwner(env, 'org.a11y.Bus');
    }, { timeout: 20000, interval: 100, message: 'org.a11y.Bus on the session bus' });
  } catch (error) {
    await launcher.stop();
    throw error;
  }
  return { stop: () => launcher.stop() };
}

// The objects under the window titled `title`, in document order ({role, name, description,
// states, attributes, depth}), or null while no such window is on the accessibility bus.
export async function readTree(env, title) {
  const result = await run(PYTHON, [TREE_SCRIPT, title], { env, timeout: 30000 });
  if (result.code !== 0) throw new Error(`atspi_tree.py: ${result.stderr.trim().split('\n').slice(-3).join(' ')}`);
  return JSON.parse(result.stdout);
}

// Waits until the tree under `title` satisfies `ready(tree)` and returns it.
export async function waitForTree(env, title, ready, { timeout = 20000, message = 'the accessibility tree' } = {}) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await readTree(env, title);
      return last && ready(last) ? last : null;
    }, { timeout, interval: 300, message });
  } catch (error) {
    const seen = (last ?? []).filter((n) => n.name || n.role !== 'section').map((n) => `${n.role}:${n.name}`).join(', ');
    throw new Error(`${error.message}; the tree holds ${seen.slice(0, 3000)}`);
  }
}
