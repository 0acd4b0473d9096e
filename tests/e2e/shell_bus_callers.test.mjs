// What the app exports on the session bus (the tray item and its menu, the application)
// holds against any other process of the same user: oversized and repeated requests, floods
// of calls, a double Quit, and a FIFO put where the start-at-login entry belongs. The real
// program under Xvfb, on a private bus, with python3-dbusmock's tray host; the probes are
// sent from another connection (lib/bus_probe.py).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStack, shellTestBinary, launchApp, run, runChecked, waitFor } from './harness.mjs';
import { dbusCall, startTrayHost } from './lib/dbus.mjs';

const APP_ID = 'io.glimmerton.tovan';
const PROBE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'bus_probe.py');
// Long enough for a loaded machine, far shorter than the freezes these probes once caused.
const ANSWER_LIMIT_MS = 5000;

const rssKiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('the desktop facilities against any caller on the session bus', () => {
  let environment, host, app, item;
  const autostartFile = () => path.join(environment.bus.configHome, 'autostart', `${APP_ID}.desktop`);
  const probe = async (...args) => {
    const result = await run('/usr/bin/python3', [PROBE, item, ...args.map(String)],
      { env: environment.env, timeout: 120000 });
    assert.equal(result.code, 0, `${args.join(' ')}: ${result.stderr}`);
    return JSON.parse(result.stdout);
  };
  // After each probe the app still answers a simple call at once.
  const stillAnswers = async (t) => {
    const { ms } = await probe('ping', ANSWER_LIMIT_MS);
    t.diagnostic(`a simple call answered in ${ms} ms`);
  };
  const menuItems = async () => {
    const [, [, , children]] = await dbusCall(environment.env, { dest: item, path: '/MenuBar',
      iface: 'com.canonical.dbusmenu', method: 'GetLayout', signature: 'iias', args: [0, -1, []] });
    return children.map(([id, props]) => ({ id, ...props }));
  };
  const itemId = async (label) => (await menuItems()).find((entry) => entry.label === label).id;

  before(async () => {
    environment = await startStack({ bus: { keyring: false } });
    // Before the app starts: a FIFO with no writer where the entry belongs.
    fs.mkdirSync(path.dirname(autostartFile()), { recursive: true });
    await runChecked('mkfifo', [autostartFile()]);
    host = environment.own(await startTrayHost(environment.env));
    app = environment.own(launchApp({ binary: shellTestBinary(), env: environment.env }));
    const registered = await waitFor(async () => (await host.calls('RegisterStatusNotifierItem'))[0],
      { timeout: 15000, message: 'the item to register' });
    item = registered[0];
  });
  after(() => environment?.stop());

  it('starts, shows its window and answers with a FIFO at the start-at-login entry', async (t) => {
    await app.window();
    await stillAnswers(t);
    const startAtLogin = (await menuItems()).find((entry) => entry.label === 'Start at login');
    assert.equal(startAtLogin['toggle-state'], 0, 'a FIFO is no entry');
    assert.match(app.stderr(), /autostart\/io\.glimmerton\.tovan\.desktop is not a regular file; it counts as absent/);
    assert.equal(app.stderr().match(/not a regular file/g).length, 1, 'told once, not on every read of the menu');
  });

  it('answers a group request of 750,000 ids with no more than the whole menu', async (t) => {
    const answered = await probe('group-properties', 750000);
    t.diagnostic(JSON.stringify(answered));
    assert.equal(answered.entries, (await menuItems()).length + 1, 'the root and each item once');
    assert.ok(answered.replyBytes < 4096, `${answered.replyBytes} bytes`);
    await stillAnswers(t);
  });

  it('acts once on an event group that clicks one item 100,000 times', async (t) => {
    const result = await probe('event-group', await itemId('Start at login'), 100000);
    t.diagnostic(JSON.stringify(result));
    assert.equal(result.idErrors, 0);
    assert.ok(result.layoutUpdates <= 2, `${result.layoutUpdates} LayoutUpdated signals`);
    // Once turned on: the FIFO is replaced by a plain entry.
    await waitFor(async () => fs.lstatSync(autostartFile()).isFile(), { timeout: 5000, message: 'the entry' });
    const validated = await run('desktop-file-validate', [autostartFile()]);
    assert.equal(validated.code, 0, validated.stdout + validated.stderr);
    assert.equal((await menuItems()).find((entry) => entry.label === 'Start at login')['toggle-state'], 1);
    await stillAnswers(t);
  });

  it('keeps no memory for 100,000 property reads', async (t) => {
    await probe('get-property', 20000);  // what the first calls allocate for good
    const before = rssKiB(app.pid);
    const result = await probe('get-property', 100000);
    const grown = rssKiB(app.pid) - before;
    t.diagnostic(`${JSON.stringify(result)}; RSS grew by ${grown} KiB`);
    assert.equal(result.failed, 0);
    assert.ok(grown < 2048, `RSS grew by ${grown} KiB`);
    await stillAnswers(t);
  });

  it('exports no profiler control, and still its toggle action', async () => {
    const xml = await dbusCall(environment.env, { dest: APP_ID, path: '/org/gtk/Profiler',
      iface: 'org.freedesktop.DBus.Introspectable', method: 'Introspect' });
    assert.ok(!xml.includes('Profiler'), xml);
    const actions = await dbusCall(environment.env, { dest: APP_ID, path: '/io/glimmerton/tovan',
      iface: 'org.gtk.Actions', method: 'List' });
    assert.deepEqual(actions, ['toggle']);
  });

  it('closes once on two Quits in one group and two more back to back, and ends cleanly', async () => {
    await probe('quit-twice', await itemId('Quit Glimmerton'));
    const exit = await app.exited();
    assert.equal(exit.code, 0, exit.stderr);
    assert.doesNotMatch(exit.stderr, /CRITICAL|WARNING|invalid unclassed pointer/);
  });
});
