// The companion window as a citizen of the desktop: one instance per session, the toggle
// action, the tray item (a mock tray host), notifications (a mock notification server) and
// start at login. The real program under Xvfb, in a private D-Bus session; mock peers from
// python3-dbusmock.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startStack, startDriver, appCapabilities, shellTestBinary, launchApp, startProcess, run, runChecked, x11, waitFor,
  inPage,
} from './harness.mjs';
import { dbusCall, startTrayHost, startNotificationServer } from './lib/dbus.mjs';

const APP_ID = 'io.glimmerton.tovan';

const visibleWindows = (env) => x11.findWindows(env, 'Glimmerton');

// Top-level windows that are mapped, from the top down (as xwininfo lists them), as decimal ids.
async function stacking(env) {
  const out = await runChecked('xwininfo', ['-root', '-children'], { env });
  const ids = [...out.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => String(parseInt(m[1], 16)));
  const mapped = [];
  for (const id of ids) {
    const info = await run('xwininfo', ['-id', id], { env });
    if (/Map State: IsViewable/.test(info.stdout)) mapped.push(id);
  }
  return mapped;
}

// Another client's window over ours, which takes the keyboard focus.
async function otherWindow(env) {
  const child = startProcess('xmessage', ['-geometry', '700x800+0+0', 'another program'], { env, stdio: 'ignore' });
  const id = await x11.waitForWindow(env, 'xmessage');
  await runChecked('xdotool', ['windowfocus', '--sync', id], { env });
  return { id, stop: () => child.stop() };
}

const toggle = (env) => runChecked('gapplication', ['action', APP_ID, 'toggle'], { env });

async function waitShown(env, shown) {
  return waitFor(async () => ((await visibleWindows(env)).length === (shown ? 1 : 0)),
    { timeout: 10000, message: shown ? 'the window to show' : 'the window to hide' });
}

describe('one instance per session', () => {
  let environment, app, other;
  before(async () => {
    environment = await startStack({ bus: { keyring: false }, app: { binary: shellTestBinary() } });
    ({ app } = environment);
    await app.window();
  });
  after(async () => {
    await other?.stop();
    await environment?.stop();
  });

  it('shows and hides on the toggle action', async () => {
    const env = environment.env;
    await toggle(env);
    await waitShown(env, false);
    assert.ok(app.running);
    await toggle(env);
    await waitShown(env, true);
  });

  it('brings the running window back to the front on a second start, which ends', async () => {
    const env = environment.env;
    const ours = await app.window();
    other = await otherWindow(env);
    await toggle(env);
    await waitShown(env, false);
    const second = launchApp({ binary: shellTestBinary(), env });
    try {
      const exit = await second.exited();
      assert.equal(exit.code, 0, exit.stderr);
      assert.equal(exit.stderr, '');
    } finally {
      await second.stop();
    }
    await waitShown(env, true);
    assert.deepEqual(await visibleWindows(env), [ours], 'the same window, and only one');
    await waitFor(async () => (await stacking(env))[0] === ours, { timeout: 10000, message: 'ours at the top' });
    assert.ok(app.running);
  });
});

describe('the tray item', () => {
  let environment, app, host, item;
  const positionFile = () => path.join(environment.bus.configHome, APP_ID, 'position.json');
  const autostartFile = () => path.join(environment.bus.configHome, 'autostart', `${APP_ID}.desktop`);
  const menu = (method, signature, args) =>
    dbusCall(environment.env, { dest: item, path: '/MenuBar', iface: 'com.canonical.dbusmenu', method, signature, args });
  const items = async () => {
    const [, [, , children]] = await menu('GetLayout', 'iias', [0, -1, []]);
    return children.map(([id, props]) => ({ id, ...props }));
  };
  const click = async (label) => {
    const found = (await items()).find((entry) => entry.label === label);
    assert.ok(found, `a menu item ${label}`);
    await menu('Event', 'isvu', [found.id, 'clicked', 0, 0]);
  };

  before(async () => {
    environment = await startStack({ bus: { keyring: false } });
    fs.mkdirSync(path.dirname(positionFile()), { recursive: true });
    fs.writeFileSync(positionFile(), '[300,200]');
  });
  after(async () => {
    await app?.stop();
    await host?.stop();
    await environment?.stop();
  });

  it('shows once a tray host appears, with the title and the menu', async () => {
    const env = environment.env;
    // No tray host yet: no icon and no error.
    app = launchApp({ binary: shellTestBinary(), env });
    await app.window();
    host = await startTrayHost(env);
    const registered = await waitFor(async () => (await host.calls('RegisterStatusNotifierItem'))[0],
      { timeout: 10000, message: 'the item to register' });
    item = registered[0];
    const props = await dbusCall(env, { dest: item, path: '/StatusNotifierItem', iface: 'org.freedesktop.DBus.Properties',
      method: 'GetAll', signature: 's', args: ['org.kde.StatusNotifierItem'] });
    assert.equal(props.Title, 'Glimmerton');
    // A build run from its folder: the icon theme has no icon of ours, so it goes as pixels.
    assert.equal(props.IconName, '');
    assert.deepEqual(props.IconPixmap.map(([width, height, argb]) => [width, height, argb.length]),
      [[32, 32, 32 * 32 * 4], [48, 48, 48 * 48 * 4]]);
    const [, , argb] = props.IconPixmap[1];
    const centre = (24 * 48 + 24) * 4;
    assert.equal(argb[centre], 255, 'opaque at the centre (alpha comes first)');
    assert.equal(props.Menu, '/MenuBar');
    assert.deepEqual((await items()).map(({ label, type, 'toggle-type': check, 'toggle-state': state }) =>
      ({ label, type, check, state })), [
      { label: 'Hide Glimmerton', type: undefined, check: undefined, state: undefined },
      { label: 'Start at login', type: undefined, check: 'checkmark', state: 0 },
      { label: undefined, type: 'separator', check: undefined, state: undefined },
      { label: 'Quit Glimmerton', type: undefined, check: undefined, state: undefined },
    ]);
    assert.equal(app.stderr(), '');
  });

  it('hides and shows the window', async () => {
    const env = environment.env;
    await click('Hide Glimmerton');
    await waitShown(env, false);
    assert.equal((await items())[0].label, 'Show Glimmerton');
    await click('Show Glimmerton');
    await waitShown(env, true);
    assert.equal((await items())[0].label, 'Hide Glimmerton');
  });

  it('starts at login through a valid entry for this program, and stops', async () => {
    // The tray acts once it has answered the menu's Event, as a tray host expects: wait for it.
    await click('Start at login');
    await waitFor(() => fs.existsSync(autostartFile()), { message: 'the autostart entry' });
    const text = fs.readFileSync(autostartFile(), 'utf8');
    assert.match(text, new RegExp(`^Exec=${shellTestBinary().replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));
    const validated = await run('desktop-file-validate', [autostartFile()]);
    assert.equal(validated.code, 0, validated.stdout + validated.stderr);
    assert.equal((await items())[1]['toggle-state'], 1);
    await click('Start at login');
    await waitFor(() => !fs.existsSync(autostartFile()), { message: 'the autostart entry removed' });
    assert.ok(!fs.existsSync(autostartFile()));
    assert.equal((await items())[1]['toggle-state'], 0);
  });

  it('quits as the window\'s close button does, also while hidden', async () => {
    await click('Hide Glimmerton');
    await waitShown(environment.env, false);
    await click('Quit Glimmerton');
    const exit = await app.exited();
    assert.equal(exit.code, 0, exit.stderr);
    assert.equal(fs.readFileSync(positionFile(), 'utf8'), '[300,200]');
  });
});


describe('notifications', () => {
  let environment, standin, server, driver, session, ours, other;
  const QUESTION = 'Which level loses players?';
  const ANSWER = 'Level seven, by the lighthouse.';
  const ask = (requestId) => inPage(session, `
    const shell = window.__GLIMMERTON_SHELL__;
    const events = new shell.Channel(() => {});
    const answer = await shell.invoke('hosted_chat', { requestId: args[0], gameId: 'star-harbor',
      conversationId: null, question: args[1], events });
    await shell.invoke('clear_pending', { requestId: args[0] });
    return answer;`, [requestId, QUESTION]);
  const notes = async () => server.calls('Notify');

  before(async () => {
    environment = await startStack({ standin: { extraArgs: ['--demo'] } });
    ({ standin } = environment);
    await standin.setScenario('chat', { paceMs: 0, text: ANSWER });
    server = environment.own(await startNotificationServer(environment.env));
    driver = environment.own(await startDriver(environment.env));
    session = await driver.newSession(appCapabilities(shellTestBinary()));
    await session.waitForLoad();
    ours = await x11.waitForWindow(environment.env, 'Glimmerton');
    const connection = { base: standin.origin, dashboard: standin.origin, mode: 'key', token: 'gl_tovan_notify',
                         providerKey: '', mcpKey: '', model: '' };
    assert.deepEqual(await inPage(session, 'return await window.__GLIMMERTON_SHELL__.invoke("save_connection", args[0]);',
      [{ connection }]), { value: null });
  });
  after(async () => {
    await other?.stop();
    await session?.delete().catch(() => {});
    await environment?.stop();
  });

  it('tells of an answer only while another window is active, and never its text', async () => {
    const env = environment.env;
    await runChecked('xdotool', ['windowfocus', '--sync', ours], { env });
    assert.deepEqual(await ask('5b0c3a52-9a43-4b8e-9f0e-2f7f8c1a2b01'), { value: null });

    other = await otherWindow(env);
    assert.deepEqual(await ask('5b0c3a52-9a43-4b8e-9f0e-2f7f8c1a2b02'), { value: null });
    const sent = await waitFor(async () => {
      const calls = await notes();
      return calls.length > 0 ? calls : null;
    }, { timeout: 10000, message: 'a notification' });
    // The first answer, while ours was active, sent nothing: D-Bus keeps one sender's order.
    assert.equal(sent.length, 1);
    const [appName, , , summary, body] = sent[0];
    assert.deepEqual([appName, summary, body], ['Glimmerton', 'Glimmerton', 'Your answer is ready.']);
    const text = JSON.stringify(sent[0]);
    assert.ok(!text.includes('level') && !text.includes('lighthouse'), text);
  });

  it('tells of a question that failed', async () => {
    await server.mock('ClearCalls');
    await standin.setScenario('chat', { status: 500 });
    const failed = await ask('5b0c3a52-9a43-4b8e-9f0e-2f7f8c1a2b03');
    assert.ok(failed.thrown, JSON.stringify(failed));
    const sent = await waitFor(async () => ((await notes()).length ? await notes() : null),
      { timeout: 10000, message: 'a notification' });
    assert.equal(sent[0][4], 'Needs your attention.');
  });

  it('brings the window to the front when clicked, and is withdrawn once ours is active', async () => {
    const env = environment.env;
    const id = 1; // the mock's first id; the later notification replaced it
    await server.mock('EmitSignal', 'sssav', ['org.freedesktop.Notifications', 'ActionInvoked', 'us', [id, 'default']]);
    await waitFor(async () => (await stacking(env))[0] === ours, { timeout: 10000, message: 'ours at the top' });
    const closed = await waitFor(async () => {
      const calls = await server.calls('CloseNotification');
      return calls.length ? calls : null;
    }, { timeout: 10000, message: 'the notification to be withdrawn' });
    assert.deepEqual(closed[0], [id]);
  });
});
