// The desktop shell as a user's desktop meets it: the real window under Xvfb, with the
// shell tests' own page (build/shell-test/), driven through WebKitWebDriver.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startStack, shellTestBinary, launchApp, runApp, baseEnv, composeEnv, x11, sleep, waitFor, inPage, invoke, APP_CONTENT_SECURITY_POLICY,
} from './harness.mjs';

const CSP = APP_CONTENT_SECURITY_POLICY;



describe('the companion window', () => {
  let environment, standin, session, windowId;
  before(async () => {
    environment = await startStack({ display: { composite: true }, standin: { extraArgs: ['--demo'] }, driver: true,
      session: { binary: shellTestBinary() } });
    ({ standin, session } = environment);
    windowId = await x11.waitForWindow(environment.env, 'Glimmerton');
  });
  after(() => environment?.stop());

  it('is created as the companion window', async () => {
    const env = environment.env;
    assert.equal(await x11.windowName(env, windowId), 'Glimmerton');
    const geometry = await x11.windowGeometry(env, windowId);
    assert.deepEqual([geometry.width, geometry.height], [420, 680]);
    const state = await x11.wmState(env, windowId);
    assert.ok(state.includes('_NET_WM_STATE_ABOVE'), state.join());
    assert.ok(state.includes('_NET_WM_STATE_STICKY'), state.join());
    assert.ok(!state.includes('_NET_WM_STATE_SKIP_TASKBAR'), state.join());
    assert.equal((await x11.motifHints(env, windowId)).decorations, 0);
    assert.equal(await x11.windowDepth(env, windowId), 32, 'an RGBA visual');
    const hints = await x11.normalHints(env, windowId);
    assert.deepEqual([hints.minWidth, hints.maxWidth, hints.minHeight, hints.maxHeight], [420, 420, 680, 680],
      'the user cannot resize it');
  });

  it('shows the desktop through the transparent part of the page', async () => {
    const env = environment.env;
    const g = await x11.windowGeometry(env, windowId);
    const pixels = async () => {
      const screen = await x11.captureScreen(env);
      const at = (x, y) => Array.from(screen.rgba.subarray((y * screen.width + x) * 4, (y * screen.width + x) * 4 + 3));
      return { panel: at(g.x + 100, g.y + 100), below: at(g.x + 20, g.y + 600), beside: at(g.x + g.width + 50, g.y + 600) };
    };
    // The compositor shows the first frame a moment after the page has loaded.
    const seen = await waitFor(async () => {
      const now = await pixels();
      return now.panel.join() !== now.beside.join() ? now : null;
    }, { timeout: 10000, message: 'the panel to be drawn' });
    // Below the test page's panel nothing is drawn: it looks like the bare screen beside the window.
    assert.deepEqual(seen.below, seen.beside);
  });

  it('serves the embedded page on its own origin, under its content security policy', async () => {
    assert.equal(await session.url(), 'app://localhost/');
    // The page may not fetch anything, not even from itself: its scripts and what it
    // loads through elements show what the shell served.
    const seen = await inPage(session, `
      const load = (tag, url) => new Promise((resolve) => {
        const element = document.createElement(tag);
        element.onload = () => resolve('loaded');
        element.onerror = () => resolve('failed');
        if (tag === 'script') { element.type = 'module'; element.src = url; } else { element.href = url; element.rel = 'stylesheet'; }
        document.head.append(element);
      });
      const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
        (e) => resolve({ directive: e.effectiveDirective, policy: e.originalPolicy }), { once: true }));
      const fetched = await fetch('/assets/page.js').then(() => 'fetched', () => 'refused');
      return { contentType: document.contentType, script: await load('script', '/assets/page.js?again'),
               missing: await load('script', '/assets/none.js'), style: await load('link', '/assets/page.css'),
               fetched, violation: await violation, shell: window.shellPresent,
               label: await window.__GLIMMERTON_SHELL__.window.label() };`);
    assert.deepEqual(seen.value, {
      contentType: 'text/html', script: 'loaded', missing: 'failed', style: 'loaded', fetched: 'refused',
      violation: { directive: 'connect-src', policy: CSP }, shell: true, label: 'main',
    });
  });

  it('answers every kind of call', async () => {
    assert.deepEqual(await invoke(session, 'settings', {}), { value: { connected: false } }, 'an async command');
    assert.deepEqual(await invoke(session, 'nope', {}), { thrown: 'command "nope" not found' });
    assert.deepEqual(await invoke(session, 'set_expanded', { pair: true, hud: false, preferences: false }),
      { thrown: 'invalid args "expanded" for command "set_expanded": missing required key' });
    assert.deepEqual(await invoke(session, 'clear_pending', { requestId: 7 }),
      { thrown: 'invalid args "requestId" for command "clear_pending": invalid type: number, expected a string' });
    const refused = await inPage(session, 'return await window.__GLIMMERTON_SHELL__.window.setPosition(5, 5);');
    assert.deepEqual(refused, {
      thrown: 'window.set_position not allowed. Permissions associated with this command: core:window:allow-set-position',
    });
  });

  it('sizes the window for the page, anchored at its bottom centre', async () => {
    const env = environment.env;
    const before = await x11.windowGeometry(env, windowId);
    const collapse = { expanded: false, pair: true, hud: false, preferences: false };
    assert.deepEqual(await invoke(session, 'set_expanded', collapse), { value: null });
    const collapsed = await waitFor(async () => {
      const g = await x11.windowGeometry(env, windowId);
      return g.width === 300 && g.height === 192 ? g : null;
    }, { timeout: 5000, message: 'the window to collapse to 300x192' });
    // Bottom centre stays put, as far as the monitor allows (the window started at the top left).
    assert.equal(collapsed.x, before.x + (420 - 300) / 2);
    assert.equal(collapsed.y, before.y + 680 - 192);
    assert.deepEqual(await invoke(session, 'set_expanded', { ...collapse, expanded: true }), { value: null });
    const reopened = await waitFor(async () => {
      const g = await x11.windowGeometry(env, windowId);
      return g.width === 420 && g.height === 680 ? g : null;
    }, { timeout: 5000, message: 'the window to open again' });
    assert.deepEqual([reopened.x, reopened.y], [before.x, before.y]);
  });

  it('delivers thousands of channel messages in send order', async () => {
    const words = Array.from({ length: 3000 }, (_, i) => `w${i} `);
    await standin.setScenario('chat', { paceMs: 0, text: words.join('') });
    const connection = { base: standin.origin, dashboard: standin.origin, mode: 'key', token: 'gl_tovan_shelltest',
                         providerKey: '', mcpKey: '', model: '' };
    assert.deepEqual(await invoke(session, 'save_connection', { connection }), { value: null });
    const result = await inPage(session, `
      const shell = window.__GLIMMERTON_SHELL__;
      const texts = [];
      const types = [];
      const events = new shell.Channel((event) => {
        types.push(event.type);
        if (event.type === 'text_delta') texts.push(event.text);
      });
      const answer = await shell.invoke('hosted_chat', { requestId: '5b0c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c',
        gameId: 'star-harbor', conversationId: null, question: 'Order?', events });
      await shell.invoke('clear_pending', { requestId: '5b0c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c' });
      await shell.invoke('disconnect', {});
      return { answer, text: texts.join(''), last: types[types.length - 1], count: types.length };`);
    assert.equal(result.thrown, undefined, result.thrown);
    assert.equal(result.value.answer, null);
    assert.equal(result.value.last, 'done');
    assert.equal(result.value.text, words.join(''));
  });

  it('refuses navigation away from the app and new windows', async () => {
    await session.executeScript("location.href = 'https://example.com/'; return null;");
    await sleep(500);
    assert.equal(await session.url(), 'app://localhost/');
    assert.equal(await session.executeScript("return window.open('https://example.com/') === null;"), true);
    await sleep(300);
    assert.equal((await session.windowHandles()).length, 1);
    assert.equal((await x11.findWindows(environment.env, 'Glimmerton')).length, 1);
  });

  it('moves with the pointer while the primary button is held', async () => {
    const env = environment.env;
    const start = await x11.windowGeometry(env, windowId);
    const handle = await (await session.findElement('#drag-handle')).rect();
    const from = { x: start.x + Math.round(handle.x + handle.width / 2), y: start.y + Math.round(handle.y + handle.height / 2) };
    await x11.drag(env, from, { x: from.x + 40, y: from.y + 30 }, { steps: 8, pause: 30 });
    const moved = await waitFor(async () => {
      const g = await x11.windowGeometry(env, windowId);
      return g.x !== start.x || g.y !== start.y ? g : null;
    }, { timeout: 5000, message: 'the window to move' });
    assert.ok(Math.abs(moved.x - start.x - 40) <= 4, `moved by ${moved.x - start.x}`);
    assert.ok(Math.abs(moved.y - start.y - 30) <= 4, `moved by ${moved.y - start.y}`);
    assert.equal((await session.executeScript('return window.testLog;'))[0], 'drag started');
    // Without a held press the shell refuses, and the page hears why.
    const refused = await inPage(session, 'return await window.__GLIMMERTON_SHELL__.window.startDragging();');
    assert.match(refused.thrown, /no pointer button is held/);
  });
});

describe('the window on a 2x screen', () => {
  let environment, session;
  before(async () => {
    environment = await startStack({ display: { scale: 2 }, driver: true, session: { binary: shellTestBinary() } });
    ({ session } = environment);
  });
  after(() => environment?.stop());

  it('sizes in logical pixels', async () => {
    const env = environment.env;
    const id = await x11.waitForWindow(env, 'Glimmerton');
    assert.deepEqual((({ width, height }) => [width, height])(await x11.windowGeometry(env, id)), [840, 1360]);
    assert.deepEqual(await invoke(session, 'set_expanded', { expanded: false, pair: false, hud: false, preferences: false }),
      { value: null });
    const g = await waitFor(async () => {
      const now = await x11.windowGeometry(env, id);
      return now.width === 480 ? now : null;
    }, { timeout: 5000, message: 'the window to collapse' });
    assert.deepEqual([g.width, g.height], [480, 384]);
    assert.deepEqual([g.x, g.y], [0 + (840 - 480) / 2, 0 + 1360 - 384]);
  });
});

describe('the window position across runs', () => {
  let environment;
  before(async () => { environment = await startStack({ bus: { keyring: false } }); });
  after(async () => { await environment?.stop(); });

  const positionFile = () => path.join(environment.bus.configHome, 'io.glimmerton.tovan', 'position.json');

  async function runUntilClosed(check) {
    const app = launchApp({ binary: shellTestBinary(), env: environment.env });
    try {
      const id = await app.window();
      await check?.(id);
      await app.close();
      return await app.exited();
    } finally {
      await app.stop();
    }
  }

  it('is saved on close and restored at the next start', async () => {
    const env = environment.env;
    fs.mkdirSync(path.dirname(positionFile()), { recursive: true });
    fs.writeFileSync(positionFile(), ' [ 300 , 200 ]\n');
    const exit = await runUntilClosed(async (id) => {
      const g = await waitFor(async () => {
        const now = await x11.windowGeometry(env, id);
        return now.x === 300 ? now : null;
      }, { timeout: 5000, message: 'the restored position' });
      assert.equal(g.y, 200);
    });
    assert.equal(exit.code, 0, exit.stderr);
    assert.equal(fs.readFileSync(positionFile(), 'utf8'), '[300,200]');
  });

  it('keeps the whole window on the monitor and ignores points on no monitor', async () => {
    const env = environment.env;
    const cases = [
      { saved: '[1500,900]', expected: { x: 1600 - 420, y: 1000 - 680 } },
      { saved: '[5000,5000]', expected: { x: 0, y: 0 } },
      { saved: '[1,2]x', expected: { x: 0, y: 0 } },
    ];
    for (const { saved, expected } of cases) {
      fs.writeFileSync(positionFile(), saved);
      const exit = await runUntilClosed(async (id) => {
        await sleep(300);
        const g = await x11.windowGeometry(env, id);
        assert.deepEqual({ x: g.x, y: g.y }, expected, saved);
      });
      assert.equal(exit.code, 0, exit.stderr);
    }
  });

  it('fails to start without a display', async () => {
    const exit = await runApp({ binary: shellTestBinary(), env: composeEnv(baseEnv()) });
    assert.equal(exit.code, 101);
    assert.match(exit.stderr, /^Could not start Glimmerton: /m);
  });
});
