// Stepping aside for full screen: while the active window (_NET_ACTIVE_WINDOW on the root)
// is full screen (_NET_WM_STATE_FULLSCREEN) on our monitor, the companion window is
// withdrawn, and it comes back, where it was, when that ends. There is no window manager
// on the test display, so the test sets both properties itself, as a window manager would.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startStack, shellTestBinary, launchApp, runChecked, waitFor, x11 } from './harness.mjs';

const OTHER_TITLE = 'Full-screen game';
// Another program's window: a bare GTK window from Debian's own Python.
const OTHER_WINDOW = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
window = Gtk.Window(title=sys.argv[1])
window.set_default_size(640, 480)
window.move(200, 150)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
`;

async function mapState(env, id) {
  const out = await runChecked('xwininfo', ['-id', String(id)], { env });
  return /Map State:\s+(\w+)/.exec(out)?.[1];
}
const hex = (id) => `0x${Number(id).toString(16)}`;
const setActive = (env, id) =>
  runChecked('xprop', ['-root', '-f', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', hex(id)], { env });
const setFullScreen = (env, id) =>
  runChecked('xprop', ['-id', String(id), '-f', '_NET_WM_STATE', '32a', '-set', '_NET_WM_STATE', '_NET_WM_STATE_FULLSCREEN'], { env });
const leaveFullScreen = (env, id) => runChecked('xprop', ['-id', String(id), '-remove', '_NET_WM_STATE'], { env });

describe('the window and another full-screen window', () => {
  let environment, app, other, ours, theirs, home;
  before(async () => {
    environment = await startStack({ bus: { keyring: false }, app: { binary: shellTestBinary() } });
    ({ app } = environment);
    ours = await app.window();
    other = environment.own(launchApp({ binary: '/usr/bin/python3', args: ['-c', OTHER_WINDOW, OTHER_TITLE],
      env: environment.env, title: OTHER_TITLE }));
    theirs = await other.window();
    home = await x11.windowGeometry(environment.env, ours);
  });
  after(() => environment?.stop());

  const waitForMapState = (state, message) =>
    waitFor(async () => (await mapState(environment.env, ours)) === state, { timeout: 10000, message });

  async function expectBackHome() {
    await waitForMapState('IsViewable', 'our window mapped again');
    const now = await waitFor(async () => {
      const g = await x11.windowGeometry(environment.env, ours);
      return g.x === home.x && g.y === home.y ? g : null;
    }, { timeout: 5000, message: `our window back at ${home.x},${home.y}` });
    assert.equal(now.width, home.width);
  }

  it('steps aside while the active window is full screen, and comes back where it was', async () => {
    const env = environment.env;
    assert.equal(await mapState(env, ours), 'IsViewable');
    await setActive(env, theirs);
    await setFullScreen(env, theirs);
    await waitForMapState('IsUnMapped', 'our window withdrawn');
    await leaveFullScreen(env, theirs);
    await expectBackHome();
  });

  it('comes back when another window becomes active, and steps aside again when it returns', async () => {
    const env = environment.env;
    await setFullScreen(env, theirs);
    await waitForMapState('IsUnMapped', 'our window withdrawn');
    await setActive(env, 0);
    await expectBackHome();
    await setActive(env, theirs);
    await waitForMapState('IsUnMapped', 'our window withdrawn again');
    await leaveFullScreen(env, theirs);
    await expectBackHome();
  });

  it('comes back when the full-screen window closes', async () => {
    const env = environment.env;
    await setFullScreen(env, theirs);
    await waitForMapState('IsUnMapped', 'our window withdrawn');
    await other.stop();
    other = null;
    await expectBackHome();
    assert.ok(app.running, app.stderr());
  });
});
