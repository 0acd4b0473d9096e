// The keyboard stays with the program the person is typing in. Under a window manager
// (openbox) with another program's window active: an answer that ends, a window hidden from
// the tray and the notification all leave that window active; only the person's own act (a
// press on a bird, the toggle action, the tray's Show) brings ours forward, and then typing
// goes to the question.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { dbusCall, startTrayHost, startNotificationServer } from './lib/dbus.mjs';
import { startProcess, runChecked, run, waitFor, sleep, x11 } from './harness.mjs';

const TYPING_WINDOW = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'typing_window.py');

async function connectWithKey(page) {
  await page.chooseMode('Glimmerton API key');
  await page.fill('Glimmerton analyst API key', 'gl_tovan_e2efocus0123456789');
  await page.click('Save connection');
  await page.waitForScreen('chat');
}

const activeWindow = async (env) => {
  const result = await run('xdotool', ['getactivewindow'], { env });
  return result.code === 0 ? result.stdout.trim() : null;
};

describe('the keyboard stays where the person is typing', { skip: standinOriginSkip() }, () => {
  let environment, page, openbox, other, otherText, tray, notifications, item;
  const env = () => environment.env;
  const activate = (id) => runChecked('xdotool', ['windowactivate', '--sync', id], { env: env() });
  const composerFocused = () => page.script('return document.activeElement?.id === "question";');
  const shown = async () => (await x11.findWindows(env(), 'Glimmerton')).length === 1;
  const menu = (method, signature, args) =>
    dbusCall(env(), { dest: item, path: '/MenuBar', iface: 'com.canonical.dbusmenu', method, signature, args });
  const clickTray = async (label) => {
    const [, [, , children]] = await menu('GetLayout', 'iias', [0, -1, []]);
    const found = children.find(([, props]) => props.label === label);
    assert.ok(found, `a menu item ${label}`);
    await menu('Event', 'isvu', [found[0], 'clicked', 0, 0]);
  };
  // Asks through the page's own form, as a press on Ask does; works while the window is hidden.
  const askInPage = (question) => page.inPage(`
    const field = document.querySelector('.composer textarea');
    field.value = args[0];
    field.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('.composer button[type="submit"]').click();`, [question]);
  const answered = (count) => waitFor(() => page.script(`
    const field = document.querySelector('.composer textarea');
    return !field.disabled && document.querySelectorAll('[data-role="assistant"]').length === arguments[0];`, [count]),
  { timeout: 20000, message: `answer ${count} to end` });
  // Samples `check` every 100 ms until `done` resolves; fails on the first false.
  async function holds(check, done, what) {
    let finished = false;
    const ending = done.then(() => { finished = true; });
    while (!finished) {
      assert.ok(await check(), what);
      await Promise.race([ending, sleep(100)]);
    }
    assert.ok(await check(), what);
  }
  async function birdCentre() {
    const rect = await page.screenRect('[data-testid="mascot-redivo"]');
    return { x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height / 2) };
  }
  async function pressBird() {
    const at = await birdCentre();
    await x11.mouseMove(env(), 5, 5);
    await x11.mouseMove(env(), at.x, at.y);
    await x11.mouseDown(env());
    await x11.mouseUp(env());
  }

  before(async () => {
    environment = await startAppEnvironment();
    openbox = environment.own(startProcess('openbox', ['--sm-disable'], { env: env(), log: path.join(environment.display.dir, 'openbox.log') }));
    await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: env() })).stdout.includes('window id'),
      { timeout: 15000, message: 'openbox to manage the screen' });
    tray = environment.own(await startTrayHost(env()));
    notifications = environment.own(await startNotificationServer(env()));
    page = await environment.open();
    item = (await waitFor(async () => (await tray.calls('RegisterStatusNotifierItem'))[0],
      { timeout: 15000, message: 'the tray item' }))[0];
    await connectWithKey(page);
    otherText = path.join(environment.display.dir, 'typed.txt');
    other = environment.own(startProcess('/usr/bin/python3', [TYPING_WINDOW, 'another program', otherText], { env: env() }));
    other.id = await x11.waitForWindow(env(), 'another program');
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('an answer that ends while another program is active leaves it active, and keys reach it', async () => {
    await environment.standin.setScenario('chat', { paceMs: 150 });
    await notifications.mock('ClearCalls');
    await askInPage('How is Star Harbor doing?');
    await activate(other.id);
    await holds(async () => (await activeWindow(env())) === other.id, answered(1), 'the other program stays active');
    await sleep(500);
    assert.equal(await activeWindow(env()), other.id);
    await runChecked('xdotool', ['type', '--delay', '20', 'still mine'], { env: env() });
    await waitFor(() => fs.existsSync(otherText) && fs.readFileSync(otherText, 'utf8') === 'still mine',
      { timeout: 5000, message: 'the keys to reach the other program' });
    assert.equal(await page.script('return document.querySelector(".composer textarea").value;'), '');
    // Told, and not withdrawn while the other program stays active.
    const sent = await waitFor(async () => ((await notifications.calls('Notify')).length ? notifications.calls('Notify') : null),
      { timeout: 10000, message: 'a notification' });
    assert.equal(sent[0][4], 'Your answer is ready.');
    await sleep(1000);
    assert.deepEqual(await notifications.calls('CloseNotification'), []);
  });

  it('a window hidden from the tray stays hidden while an answer comes, until the tray shows it', async () => {
    await activate(other.id);
    await clickTray('Hide Glimmerton');
    await waitFor(async () => !(await shown()), { timeout: 10000, message: 'the window to hide' });
    await askInPage('And the lighthouse?');
    await holds(async () => !(await shown()), answered(2), 'the window stays hidden');
    await sleep(500);
    assert.equal(await shown(), false);
    assert.equal(await activeWindow(env()), other.id);
    await clickTray('Show Glimmerton');
    await waitFor(async () => (await activeWindow(env())) === String(page.windowId),
      { timeout: 10000, message: 'ours to be active once the person shows it' });
    assert.equal(await composerFocused(), true);
  });

  it('a press on a bird that opens the panel gives ours the keyboard and the composer the focus', async () => {
    await pressBird();
    await waitFor(async () => (await page.expanded()) === 'false', { timeout: 10000, message: 'the panel to close' });
    await activate(other.id);
    await pressBird();
    await waitFor(async () => (await page.expanded()) === 'true', { timeout: 10000, message: 'the panel to open' });
    await waitFor(async () => (await activeWindow(env())) === String(page.windowId),
      { timeout: 10000, message: 'ours to be active' });
    await waitFor(composerFocused, { timeout: 5000, message: 'the composer to have the focus' });
  });

  it('the toggle action brings the window back with the composer focused', async () => {
    // A driven run keeps out of the single-instance name, so the action is asked of the
    // app's own connection (the one its tray item is on), as gapplication asks the named one.
    const owner = await dbusCall(env(), { dest: 'org.freedesktop.DBus', path: '/org/freedesktop/DBus',
      iface: 'org.freedesktop.DBus', method: 'GetNameOwner', signature: 's', args: [item] });
    const toggle = () => dbusCall(env(), { dest: owner, path: '/io/glimmerton/tovan', iface: 'org.gtk.Actions',
      method: 'Activate', signature: 'sava{sv}', args: ['toggle', [], {}] });
    await activate(other.id);
    await toggle();
    await waitFor(async () => !(await shown()), { timeout: 10000, message: 'the window to hide' });
    await toggle();
    await waitFor(async () => (await activeWindow(env())) === String(page.windowId),
      { timeout: 10000, message: 'ours to be active' });
    assert.equal(await composerFocused(), true);
  });
});
