// The harness itself, end to end: display, session bus and keyring, stand-in, WebKitWebDriver
// driving a real WebKitGTK window, X11 checks and the real pointer, and a program started
// without WebDriver.
//
// The browser here is WebKitGTK's MiniBrowser. Lines marked "MiniBrowser:" depend on it (its
// title, its toolbar above the view, loading a data: page); tests of the desktop program use
// appCapabilities() instead of miniBrowserCapabilities(), find the window by its title
// "Glimmerton", and get their page from the program itself.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startStack, startDisplay, miniBrowser, miniBrowserCapabilities, browserCapabilities,
  pointerActions, launchApp, runApp, composeEnv, baseEnv, pngSize, decodePng, encodePng, pixelAt, waitFor, x11,
  WebDriverError,
} from './harness.mjs';

// MiniBrowser: it loads any URL; the desktop program serves its own page instead.
const PAGE = `data:text/html;charset=utf-8,${encodeURIComponent(`<!doctype html>
<title>Harness page</title>
<style>html, body { margin: 0; height: 100%; background: rgb(10, 200, 30); } #go { position: absolute; left: 40px; top: 40px; width: 120px; height: 40px; }</style>
<button id="go" data-kind="primary">Go</button>
<input id="name">
<p id="status">idle</p>
<script>
  window.presses = [];
  document.getElementById('go').addEventListener('click', () => { document.getElementById('status').textContent = 'clicked'; });
  addEventListener('pointerdown', (e) => presses.push({ type: e.type, x: e.clientX, y: e.clientY, button: e.button, trusted: e.isTrusted }));
  addEventListener('pointerup', (e) => presses.push({ type: e.type, x: e.clientX, y: e.clientY, button: e.button, trusted: e.isTrusted }));
</script>`)}`;

// MiniBrowser: under automation its title is "[Automation] " + the page's title.
const WINDOW_TITLE = '[Automation] Harness page';

describe('private environment', () => {
  let environment;
  before(async () => { environment = await startStack({ standin: true }); });
  after(() => environment?.stop());

  it('gives each display its own number and authority cookie', async () => {
    assert.match(environment.display.display, /^:\d+$/);
    const other = await startDisplay({ scale: 2 });
    try {
      assert.notEqual(other.display, environment.display.display);
      assert.equal(other.env.GDK_SCALE, '2');
      assert.equal(other.width, 3200);
      const noCookie = await x11.requestClose({ DISPLAY: other.display }, 0).then(() => 'accepted', (error) => error.message);
      assert.match(noCookie, /refused/);
    } finally {
      await other.stop();
    }
  });

  it('runs a compositing manager only when asked', async () => {
    assert.equal(await x11.isComposited(environment.env), false);
    const composited = await startDisplay({ composite: true });
    try {
      assert.equal(await x11.isComposited(composited.env), true);
    } finally {
      await composited.stop();
    }
  });

  it('has an unlocked default keyring that secret-tool can use', async () => {
    const attributes = ['service', 'io.glimmerton.tovan', 'account', 'connection'];
    const missing = await environment.bus.secretTool(['lookup', ...attributes]);
    assert.notEqual(missing.code, 0);
    assert.equal(missing.stdout, '');
    const stored = await environment.bus.secretTool(['store', '--label=Glimmerton test', ...attributes], 's3cret value');
    assert.equal(stored.code, 0, stored.stderr);
    const found = await environment.bus.secretTool(['lookup', ...attributes]);
    assert.equal(found.stdout, 's3cret value');
  });

  it('keeps HOME and the configuration folder private', () => {
    const { env } = environment;
    assert.notEqual(env.HOME, process.env.HOME);
    assert.ok(env.XDG_CONFIG_HOME.startsWith(env.HOME));
    assert.equal(env.DISPLAY, environment.display.display);
  });

  it('reaches the stand-in and switches its scenarios', async () => {
    const { standin } = environment;
    assert.match(standin.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal((await standin.request('GET', '/api/v1/desktop/games')).status, 401);
    await standin.setScenario('games', { status: 402 });
    assert.equal((await standin.request('GET', '/api/v1/desktop/games')).status, 402);
    assert.equal((await standin.state()).counters.games, 2);
    await standin.reset();
    await assert.rejects(standin.setScenario('no-such-route', 500), /refused/);
  });
});

describe('a WebDriver session', () => {
  let environment, driver, session;
  before(async () => {
    environment = await startStack({ bus: { keyring: false }, driver: true });
    ({ driver } = environment);
    session = await driver.newSession(miniBrowserCapabilities());
    await session.navigate(PAGE);
    await session.waitForLoad();
  });
  after(() => environment?.stop());

  it('finds and clicks elements, types and reads them', async () => {
    const button = await session.findElement('#go');
    assert.equal(await button.text(), 'Go');
    assert.equal(await button.attribute('data-kind'), 'primary');
    await button.click();
    assert.equal(await (await session.findElement('#status')).text(), 'clicked');

    const input = await session.findElement('#name');
    await input.sendKeys('Tovan');
    assert.equal(await input.property('value'), 'Tovan');
    assert.equal((await session.findElements('p, button')).length, 2);
    await assert.rejects(session.findElement('#absent'), (error) => error instanceof WebDriverError && error.error === 'no such element');
  });

  it('runs scripts, synchronous and asynchronous, with element arguments', async () => {
    assert.equal(await session.executeScript('return arguments[0] + arguments[1]', [2, 3]), 5);
    const button = await session.findElement('#go');
    assert.equal(await session.executeScript('return arguments[0].id', [button]), 'go');
    const later = await session.executeAsyncScript('const done = arguments[arguments.length - 1]; setTimeout(() => done("later"), 50)');
    assert.equal(later, 'later');
    await assert.rejects(session.executeScript('throw new Error("boom")'), /boom/);
  });

  it('takes a full screenshot as a PNG of the view', async () => {
    const view = await session.executeScript('return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]');
    // Away from the input and the button at the top left: the page's own background. Under a
    // loaded CI machine a snapshot once came back blank while the page redrew; take another.
    const background = (png) => pixelAt(decodePng(png), 500, 500).join() === '10,200,30,255';
    let png = null;
    await waitFor(async () => background(png = await session.screenshot()), { timeout: 5000, interval: 200, message: 'the page in a screenshot' }).catch(() => {});
    assert.deepEqual(pngSize(png), { width: view[0], height: view[1] });
    assert.deepEqual(pixelAt(decodePng(png), 500, 500), [10, 200, 30, 255]);
  });

  it('captures what the screen shows', async () => {
    const { env } = environment;
    const window = await x11.windowGeometry(env, await x11.waitForWindow(env, WINDOW_TITLE));
    const screen = await x11.captureScreen(env);
    assert.deepEqual([screen.width, screen.height], [environment.display.width, environment.display.height]);
    // MiniBrowser: the view begins below its toolbar, so look near the window's bottom.
    assert.deepEqual(pixelAt(screen, window.x + 5, window.y + window.height - 5), [10, 200, 30, 255]);
    const again = decodePng(encodePng(screen));
    assert.ok(again.rgba.equals(screen.rgba));
  });

  it('performs pointer actions on the page', async () => {
    await session.executeScript('presses.length = 0');
    const button = await session.findElement('#go');
    await session.performActions([pointerActions([
      { type: 'pointerMove', x: 0, y: 0, origin: button },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ])]);
    await session.releaseActions();
    const presses = await session.executeScript('return presses');
    // The element origin is the button's centre: 40 + 120 / 2, 40 + 40 / 2.
    assert.deepEqual(presses.map((p) => [p.type, p.x, p.y, p.button]), [['pointerdown', 100, 60, 0], ['pointerup', 100, 60, 0]]);
  });

  it('shows one window whose X11 geometry matches the session', async () => {
    const id = await x11.waitForWindow(environment.env, WINDOW_TITLE);
    assert.equal(await x11.windowName(environment.env, id), WINDOW_TITLE);
    const geometry = await x11.windowGeometry(environment.env, id);
    const rect = await session.windowRect();
    assert.deepEqual(geometry, { x: rect.x, y: rect.y, width: rect.width, height: rect.height });
    // MiniBrowser: a plain decorated, resizable window; the desktop program's is above, sticky,
    // undecorated and has min = max size.
    assert.deepEqual(await x11.wmState(environment.env, id), []);
    assert.equal(await x11.motifHints(environment.env, id), null);
    assert.ok((await x11.normalHints(environment.env, id)).minWidth > 0);
    assert.ok([24, 32].includes(await x11.windowDepth(environment.env, id)));
  });

  it('reaches the page with the real pointer', async () => {
    const { env } = environment;
    const id = await x11.waitForWindow(env, WINDOW_TITLE);
    const window = await x11.windowGeometry(env, id);
    // MiniBrowser: its toolbar sits above the view, so the view starts this far down.
    const top = window.height - (await session.executeScript('return innerHeight'));
    await session.executeScript('presses.length = 0');
    await x11.drag(env, { x: window.x + 300, y: window.y + top + 200 }, { x: window.x + 340, y: window.y + top + 230 }, { steps: 4 });
    const presses = await session.waitFor((s) => s.executeScript('return presses.length === 2 && presses'),
      { timeout: 5000, message: 'two pointer events' });
    assert.deepEqual(presses.map((p) => [p.type, p.x, p.y, p.trusted]), [['pointerdown', 300, 200, true], ['pointerup', 340, 230, true]]);
    assert.deepEqual(await x11.pointerLocation(env), { x: window.x + 340, y: window.y + top + 230 });
  });

  it('closes the window when the session is deleted', async () => {
    await session.delete();
    await waitFor(async () => (await x11.findWindows(environment.env, WINDOW_TITLE)).length === 0,
      { timeout: 10000, message: 'the window to go' });
  });
});

describe('a WebDriver session on a 2x screen', () => {
  let environment, driver;
  before(async () => {
    environment = await startStack({ display: { scale: 2 }, bus: { keyring: false }, driver: true });
    ({ driver } = environment);
  });
  after(() => environment?.stop());

  it('reports logical sizes to the page and physical ones in X11 and screenshots', async () => {
    const session = await driver.newSession(miniBrowserCapabilities());
    await session.navigate(PAGE);
    const [width, height, ratio] = await session.executeScript('return [innerWidth, innerHeight, devicePixelRatio]');
    assert.equal(ratio, 2);
    assert.deepEqual(pngSize(await session.screenshot()), { width: width * 2, height: height * 2 });
    const rect = await session.windowRect();
    const geometry = await x11.windowGeometry(environment.env, await x11.waitForWindow(environment.env, WINDOW_TITLE));
    assert.equal(geometry.width, rect.width * 2);
    assert.equal(geometry.height, rect.height * 2);
    await session.delete();
  });
});

describe('New Session against a program that never allows automation', () => {
  let environment, driver;
  before(async () => {
    environment = await startStack({ bus: { keyring: false }, driver: true });
    ({ driver } = environment);
  });
  after(() => environment?.stop());

  it('gives up after the time-out with a clear message, and stopping the driver ends the program', async () => {
    // The driver starts the "browser" and then waits for it forever.
    await assert.rejects(driver.newSession(browserCapabilities('/bin/sleep', ['600']), { timeout: 2000 }),
      /New Session: no answer from WebKitWebDriver within 2000 ms/);
    await driver.stop();
    const groupGone = () => { try { process.kill(-driver.pid, 0); return false; } catch (error) { return error.code === 'ESRCH'; } };
    // Killed members linger as zombies until they are reaped.
    await waitFor(groupGone, { timeout: 5000, message: "the driver's process group to end" });
  });
});

describe('a program started without WebDriver', () => {
  let environment;
  before(async () => { environment = await startStack({ bus: { keyring: false } }); });
  after(() => environment?.stop());

  it('closes through a window manager close request and ends with its status', async (t) => {
    // MiniBrowser: its window is called "WebKitGTK MiniBrowser"; the desktop program's "Glimmerton".
    const app = launchApp({ binary: miniBrowser(), args: [PAGE], env: composeEnv(environment.display, environment.bus),
      title: 'WebKitGTK MiniBrowser' });
    t.after(() => app.stop());
    const id = await app.window();
    assert.match(id, /^\d+$/);
    await app.close();
    const exit = await app.exited();
    assert.equal(exit.code, 0, exit.stderr);
  });

  it('reports a missing display', async () => {
    // MiniBrowser: exit status 1; the desktop program exits 101 with "Could not start Glimmerton: ".
    const exit = await runApp({ binary: miniBrowser(), args: [PAGE], env: baseEnv() });
    assert.notEqual(exit.code, 0);
    assert.match(exit.stderr, /display/i);
  });
});
