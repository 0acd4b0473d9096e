// D-Bus peers and calls on a test's private session bus: python3-dbusmock's mock services
// (a tray host, a notification server) and method calls with JSON replies. Debian's own
// /usr/bin/python3 has dbusmock; a python3 earlier on PATH may not.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess, makeTempDir, removeTempDir, run, waitFor } from './process.mjs';

const PYTHON = '/usr/bin/python3';
const CALL_SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'dbus_call.py');
const MOCK_INTERFACE = 'org.freedesktop.DBus.Mock';

// Calls `method` and resolves to its reply as plain JSON values (a list of the out
// arguments when there are several); throws with D-Bus's message on an error reply.
export async function dbusCall(env, { dest, path: objectPath, iface, method, signature = '', args = [] }) {
  const result = await run(PYTHON, [CALL_SCRIPT, dest, objectPath, iface, method, signature, JSON.stringify(args)],
    { env, timeout: 15000 });
  if (result.code !== 0) throw new Error(`${iface}.${method} on ${dest}: ${result.stderr.trim().split('\n').pop()}`);
  return JSON.parse(result.stdout);
}

export async function nameHasOwner(env, name) {
  return dbusCall(env, { dest: 'org.freedesktop.DBus', path: '/org/freedesktop/DBus', iface: 'org.freedesktop.DBus',
    method: 'NameHasOwner', signature: 's', args: [name] });
}

// A dbusmock service: `args` as for `python3 -m dbusmock` (e.g. ['--template',
// 'notification_daemon'] or [name, path, interface]), owning `name` on the bus.
export async function startMock(env, { name, objectPath, args }) {
  const dir = makeTempDir('glimmerton-mock-');
  const log = path.join(dir, 'mock.log');
  const child = startProcess(PYTHON, ['-m', 'dbusmock', ...args], { env, log });
  const stop = async () => { await child.stop(); removeTempDir(dir); };
  try {
    await waitFor(async () => {
      if (!child.running) throw Object.assign(new Error(`dbusmock exited: ${fs.readFileSync(log, 'utf8')}`), { fatal: true });
      return nameHasOwner(env, name);
    }, { timeout: 20000, interval: 100, message: `${name} on the bus` });
  } catch (error) {
    await stop();
    throw error;
  }
  const mock = (method, signature = '', callArgs = []) =>
    dbusCall(env, { dest: name, path: objectPath, iface: MOCK_INTERFACE, method, signature, args: callArgs });
  return {
    stop,
    // dbusmock's own interface: AddMethod, GetMethodCalls, EmitSignal, ClearCalls, …
    mock,
    // The argument lists of every call of `method` so far.
    async calls(method) {
      return (await mock('GetMethodCalls', 's', [method])).map(([, callArgs]) => callArgs);
    },
  };
}

// A tray host: org.kde.StatusNotifierWatcher that records the items registering with it.
export function startTrayHost(env) {
  return startMock(env, { name: 'org.kde.StatusNotifierWatcher', objectPath: '/StatusNotifierWatcher',
    args: ['--template', path.join(path.dirname(CALL_SCRIPT), 'status_notifier_watcher.py')] });
}

// A notification server (dbusmock's notification_daemon template).
export function startNotificationServer(env) {
  return startMock(env, { name: 'org.freedesktop.Notifications', objectPath: '/org/freedesktop/Notifications',
    args: ['--template', 'notification_daemon'] });
}
