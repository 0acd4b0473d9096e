// The first minutes of a person with the real window, against the stand-in: the window shown
// only once its page has drawn the check screen into it; a saved server that cannot be reached and
// the way out of it; recovery offered only for a question that may have been sent (a
// keyring that cannot be written, a locked keyring, and Dismiss that always leaves
// recovery); an answer that stalls and is left; and a web process that dies without taking
// the conversation along. One program run after another in the same home and keyring.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { AppPage, screenshotDir, startAppEnvironment, standinOrigin, standinOriginSkip } from './lib/app_session.mjs';
import { browserCapabilities } from './lib/webdriver.mjs';
import { appBinary } from './lib/paths.mjs';
import { encodePng, differingPixels } from './lib/png.mjs';
import { run, runChecked, waitFor, x11 } from './harness.mjs';

const SERVICE = ['service', 'io.glimmerton.tovan', 'account', 'connection'];
const UNREACHABLE = 'https://unreachable.invalid';
const STORE_LOCKED = 'Credential store unavailable. Unlock your keyring and allow access, then try again.';
const RECOVERY_SAVE = 'Could not save request for recovery';
const STOPPED = 'Stopped waiting. The request may still finish; recover it with the same request ID.';
const ANSWER_START = 'Retention on day 7 fell from 41% to 33%';

const savedConnection = (base) => JSON.stringify({
  base, dashboard: base, mode: 'key', token: 'gl_tovan_e2efirstminutes0123', providerKey: '', mcpKey: '', model: '',
});

// Share of the image's pixels that are bright (text, the mascots): an empty or transparent
// window shows none.
function brightShare(image) {
  let bright = 0;
  for (let i = 0; i < image.rgba.length; i += 4) {
    if (image.rgba[i] + image.rgba[i + 1] + image.rgba[i + 2] > 600) bright += 1;
  }
  return bright / (image.width * image.height);
}

async function ask(page, question) {
  const composer = await page.session.findElement('.composer textarea');
  await composer.sendKeys(question);
  await page.click('Ask Glimmerton');
}

const recoveryShown = (page) => page.present('recovery');

// Regions of the 420 x 680 window: the last answer's text, and the status line under the mascots.
const ANSWER_REGION = { x: 40, y: 190, width: 330, height: 110 };
const STATUS_REGION = { x: 40, y: 650, width: 340, height: 22 };

// Whether two captures show (nearly: antialiasing aside) the same pixels in the region.
function sameRegion(a, b, region) {
  return differingPixels(a, b, { threshold: 24, region }) / (region.width * region.height) < 0.01;
}

function runningWebProcess(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The window's process and its WebKit web process.
async function webProcessOf(env, windowId) {
  const pid = Number(/= (\d+)/.exec(await x11.property(env, windowId, '_NET_WM_PID'))?.[1]);
  assert.ok(pid > 0, 'the window names its process');
  const children = await runChecked('ps', ['--ppid', String(pid), '-o', 'pid=,comm=']);
  const line = children.split('\n').find((entry) => /WebKitWebProces/.test(entry));
  assert.ok(line, `a web process among the children of ${pid}:\n${children}`);
  return Number(line.trim().split(/\s+/)[0]);
}

describe('the first minutes', { skip: standinOriginSkip() }, () => {
  let environment, standin, page;
  const keyring = () => environment.bus;
  before(async () => {
    environment = await startAppEnvironment();
    standin = environment.standin;
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('shows the window once its page has drawn into it, the check screen first', async (t) => {
    const { env, driver } = environment;
    const saved = await keyring().secretTool(['store', '--label=Glimmerton', ...SERVICE], savedConnection(UNREACHABLE));
    assert.equal(saved.code, 0, saved.stderr);

    const started = Date.now();
    const opening = driver.newSession(browserCapabilities(appBinary(), ['--automation']));
    // WebKit draws a page only into a mapped window: it is mapped at once, transparent to the
    // compositor, and made opaque once the page's first frame is in it.
    const windowId = await x11.waitForWindow(env, 'Glimmerton', { timeout: 30000, interval: 20 });
    const mappedAfter = Date.now() - started;
    await waitFor(async () => (await x11.property(env, windowId, '_NET_WM_WINDOW_OPACITY')) === null,
      { timeout: 20000, interval: 10, message: 'the window to become opaque' });
    const shownAfter = Date.now() - started;
    const drawn = await x11.captureWindow(env, windowId, await x11.windowGeometry(env, windowId));
    encodePng(drawn, path.join(screenshotDir(), 'first-drawn-frame.png'));
    t.diagnostic(`window mapped ${mappedAfter} ms after start; shown ${shownAfter - mappedAfter} ms after that`);
    assert.ok(brightShare(drawn) > 0.002, 'the window holds a drawn frame when it is shown');
    const session = await opening;
    page = new AppPage(session, env, windowId);
    // The first screen the person sees is the check, never set-up.
    assert.equal(await page.screen(), 'check');
    await page.saveScreenshot('check-at-start');
  });

  it('offers Disconnect after a failed check, which leads to set-up with the saved origins', async () => {
    await page.waitForText('check-screen', /^Connection check needs attention\n/, { timeout: 20000 });
    assert.match(await page.text('check-screen'),
      /Check access to your keyring and the server address, then retry\./);
    const classes = await page.script(`return [...document.querySelectorAll('[data-testid=check-screen] button')]
      .map((button) => [button.innerText.trim(), button.className]);`);
    assert.deepEqual(classes.map(([label, kind]) => [label, kind.split(' ').find((c) => ['primary', 'secondary'].includes(c))]),
      [['Retry connection check', 'primary'], ['Disconnect', 'secondary']]);
    await page.saveScreenshot('check-failed-with-disconnect');
    // The keyboard starts at the failed check's first button.
    await waitFor(() => page.script('return document.activeElement?.innerText.trim() === "Retry connection check";'),
      { message: 'the focus on Retry connection check' });

    await page.click('Disconnect');
    await page.waitForScreen('setup');
    const origins = await page.script(`const server = document.querySelector('.server');
      return [server.querySelector('.server-toggle').getAttribute('aria-expanded') === 'true',
        ...[...server.querySelectorAll('input')].map((input) => input.value)];`);
    assert.deepEqual(origins, [true, UNREACHABLE, UNREACHABLE]);
    assert.notEqual((await keyring().secretTool(['lookup', ...SERVICE])).code, 0, 'the saved connection is gone');
    await page.saveScreenshot('setup-after-failed-check');

    // Corrected, the connection works.
    // Set them as typing would.
    await page.script(`for (const input of document.querySelectorAll('.server input')) {
      input.value = arguments[0];
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }`, [standinOrigin().origin]);
    await page.chooseMode('Glimmerton API key');
    await page.fill('Glimmerton analyst API key', 'gl_tovan_e2efirstminutes0123');
    await page.click('Save connection');
    await page.waitForScreen('chat');
  });

  it('a question the keyring cannot record is not sent and offers no recovery', async () => {
    // A write the keyring's disk refuses, as on a full disk.
    const file = path.join(environment.bus.env.XDG_DATA_HOME, 'keyrings', 'login.keyring');
    await runChecked('chattr', ['+i', file]);
    try {
      await ask(page, 'How is Star Harbor doing?');
      await page.waitForText('error-text', RECOVERY_SAVE);
      assert.equal(await recoveryShown(page), false);
      assert.equal(await page.script('return document.querySelector(".composer textarea").value;'),
        'How is Star Harbor doing?');
      assert.equal(await page.present('conversation') && await page.script(
        'return document.querySelectorAll("[data-testid=conversation] .message").length;'), 0);
      await page.saveScreenshot('not-sent-save-failed');
    } finally {
      await run('chattr', ['-i', file]);
    }
    assert.deepEqual((await standin.state()).requests.filter((request) => request.route === 'chat'), []);
  });

  it('offers "Stop waiting" on a stream that stalls, then recovery of the same request', async () => {
    await standin.setScenario('chat', { paceMs: 20, stream: 'stall' });
    await page.click('Ask Glimmerton'); // the question kept in the composer
    await page.button('Stop waiting', { timeout: 30000 });
    assert.equal(await page.enabled('Working…'), false);
    await page.saveScreenshot('stalled-stop-waiting');
    await page.click('Stop waiting');
    await page.waitForText('error-text', STOPPED);
    assert.equal(await recoveryShown(page), true);
    await page.saveScreenshot('stopped-waiting-recovery');

    await standin.setScenario('chat', null);
    await page.click('Recover same request');
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 20000 });
    const chat = (await standin.state()).chat;
    const [requestId] = Object.keys(chat.attempts);
    assert.deepEqual([Object.keys(chat.attempts).length, chat.attempts[requestId], chat.charges[requestId]], [1, 2, 1]);
  });

  it('keeps the conversation when the web process dies', async () => {
    const { env } = page;
    assert.match(await page.text('conversation'), new RegExp(ANSWER_START));
    const before = await page.saveScreenshot('before-web-process-killed');
    // Kept at most every half second.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const webProcess = await webProcessOf(env, page.windowId);
    // The driver's session ends with the page it drove; from here the window is watched from
    // outside, as a person sees it.
    process.kill(webProcess, 'SIGKILL');
    const geometry = await page.geometry();
    const after = await waitFor(async () => {
      const image = await x11.captureScreen(env, geometry);
      return sameRegion(image, before.image, ANSWER_REGION) && !sameRegion(image, before.image, STATUS_REGION)
        ? image : null;
    }, { timeout: 45000, interval: 250, message: 'the reloaded page with the same answer and a new status line' });
    encodePng(after, path.join(screenshotDir(), 'reloaded-conversation-kept.png'));
    assert.ok(runningWebProcess(webProcess) === false);

    // A new session for what follows: the program is closed as a person closes it and started again.
    await page.session.delete({ timeout: 5000 }).catch(() => {});
    // Ending the session may already have closed it.
    await x11.requestClose(env, page.windowId).catch(() => {});
    await waitFor(async () => (await x11.findWindows(env, 'Glimmerton')).length === 0,
      { timeout: 15000, message: 'the window to close' });
    // The driver counts the old session until the program it started has gone.
    page = await waitFor(async () => {
      try {
        return await environment.open();
      } catch (error) {
        if (/Maximum number of active sessions/.test(error.message)) return null;
        throw Object.assign(error, { fatal: true });
      }
    }, { timeout: 20000, interval: 500, message: 'a new session' });
    await page.waitForScreen('chat');
  });

  it('Dismiss leaves recovery even while the keyring is locked; a new question then is not sent', async () => {
    await standin.setScenario('chat', { paceMs: 0, stream: 'cut' });
    await ask(page, 'And the harbour boss?');
    await page.waitForText('status-line', 'Needs your attention.', { timeout: 20000 });
    assert.equal(await recoveryShown(page), true);
    await standin.setScenario('chat', null);

    const locked = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
      '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
      "['/org/freedesktop/secrets/collection/login']"], { env: environment.env });
    assert.equal(locked.code, 0, locked.stderr);

    await page.click('Dismiss recovery');
    await page.waitForText('error-text', new RegExp(
      `The stored request could not be cleared; it will be offered again at the next start\\.$`), { timeout: 20000 });
    assert.equal(await recoveryShown(page), false);
    await page.saveScreenshot('dismissed-while-locked');

    const requestsBefore = (await standin.state()).requests.length;
    await ask(page, 'Anything new?');
    await page.waitForText('error-text', STORE_LOCKED, { timeout: 20000 });
    assert.equal(await recoveryShown(page), false);
    assert.equal((await standin.state()).requests.length, requestsBefore);
    await page.saveScreenshot('not-sent-keyring-locked');
  });
});
