// The page bridge as an attacker inside the page would meet it: the real window under Xvfb
// with the shell tests' own page (build/shell-test/), driven through WebKitWebDriver. Only
// the top frame of the app's page is answered, every document carries the policy, calls are
// bounded, and events arrive as data.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import {
  startStack, shellTestBinary, inPage, invoke, APP_CONTENT_SECURITY_POLICY,
} from './harness.mjs';

const CSP = APP_CONTENT_SECURITY_POLICY;
const NOT_OUR_PAGE = "Calls are accepted only from the app's own page";
const BAD_CALL = 'Invalid call: expected {kind, name, args}';



// What the page needs of a call to answer it, sent straight to a window's own message
// handler: the text without the token.
const RAW_CALLS = [['command', 'settings'], ['command', 'games'], ['builtin', 'window.label']];
const RAW_CALL_SCRIPT = `
  const rawCalls = async (w) => {
    const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.glimmerton;
    if (!handler) return 'no handler';
    const answers = [];
    for (const [kind, name] of ${JSON.stringify(RAW_CALLS)}) {
      const text = await handler.postMessage(JSON.stringify({ kind, name, args: {} }));
      answers.push(JSON.parse(text));
    }
    return answers;
  };`;

describe('the page bridge', () => {
  let stack, standin, session;
  before(async () => {
    stack = await startStack({ standin: { extraArgs: ['--demo'] }, driver: true, session: { binary: shellTestBinary() } });
    ({ standin, session } = stack);
  });
  after(() => stack?.stop());

  it('answers the top frame of the app page and refuses every frame inside it', async () => {
    const seen = await inPage(session, `${RAW_CALL_SCRIPT}
      const shell = window.__GLIMMERTON_SHELL__;
      const top = { label: await shell.window.label(), settings: await shell.invoke('settings', {}),
                    withoutToken: await rawCalls(window) };
      const violations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI));
      // Each frame kind, settled by its load event or the policy's refusal; the shell's own
      // navigation policy refuses about:srcdoc without any event, so a moment's wait ends that.
      const kinds = {
        'about:blank': (f) => {},
        srcdoc: (f) => { f.srcdoc = '<p>inside</p>'; },
        'same-origin page': (f) => { f.src = 'app://localhost/index.html'; },
        '404 document': (f) => { f.src = 'app://localhost/nonexistent'; },
      };
      const frames = {};
      for (const [kind, setup] of Object.entries(kinds)) {
        const frame = document.createElement('iframe');
        setup(frame);
        const settled = new Promise((resolve) => {
          frame.addEventListener('load', resolve, { once: true });
          document.addEventListener('securitypolicyviolation', resolve, { once: true });
          setTimeout(resolve, 2000);
        });
        document.body.append(frame);
        await settled;
        const w = frame.contentWindow;
        frames[kind] = { shell: typeof w.__GLIMMERTON_SHELL__, calls: await rawCalls(w) };
        frame.remove();
      }
      return { top, frames, violations };`);
    assert.equal(seen.thrown, undefined, seen.thrown);
    const { top, frames, violations } = seen.value;
    assert.deepEqual([top.label, top.settings], ['main', { connected: false }], 'the top page is answered');
    const refused = RAW_CALLS.map(() => ({ error: NOT_OUR_PAGE }));
    assert.deepEqual(top.withoutToken, refused, 'the top window\'s handler without the bridge');
    for (const kind of ['about:blank', 'srcdoc', 'same-origin page', '404 document'])
      assert.deepEqual(frames[kind], { shell: 'undefined', calls: refused }, kind);
    // The app's own documents never load in a frame: the policy refuses them first.
    assert.deepEqual(violations, ['frame-src app://localhost/index.html', 'frame-src app://localhost/nonexistent']);
  });

  it('serves the 404 document under the policy: its eval is refused', async () => {
    try {
      await session.navigate('app://localhost/nonexistent');
      const seen = await inPage(session, `
        const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
          (e) => resolve({ directive: e.effectiveDirective, policy: e.originalPolicy }), { once: true }));
        let evaluated;
        try { evaluated = eval('"ran"'); } catch (error) { evaluated = error.name; }
        return { type: document.contentType, text: document.body.textContent, evaluated, violation: await violation };`);
      assert.deepEqual(seen.value, {
        type: 'text/plain', text: 'Not found', evaluated: 'EvalError',
        violation: { directive: 'script-src', policy: CSP },
      });
    } finally {
      await session.navigate('app://localhost/');
      await session.waitForLoad();
    }
  });

  it('lets the page connect nowhere, not even to a server on ipc.localhost', async () => {
    // A listener on port 80 of this machine, where http://ipc.localhost/ leads (only when
    // the test may open that port).
    const requests = [];
    const server = http.createServer((req, res) => { requests.push(req.url); res.end('answered'); });
    const listening = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(80, '127.0.0.1', () => resolve(true));
    });
    try {
      const seen = await inPage(session, `
        const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
          (e) => resolve(e.effectiveDirective + ' ' + e.blockedURI), { once: true }));
        const fetched = await fetch('http://ipc.localhost/').then((r) => r.text(), (e) => e.name);
        return { fetched, violation: await violation };`);
      assert.deepEqual(seen.value, { fetched: 'TypeError', violation: 'connect-src http://ipc.localhost/' });
      if (listening) assert.deepEqual(requests, [], 'the server on port 80 heard nothing');
    } finally {
      server.close();
    }
  });

  it('refuses an oversized call and a call with a NUL in it, and quotes unknown names cut short', async () => {
    assert.deepEqual(await invoke(session, 'n'.repeat(2 * 1024 * 1024), {}), { thrown: BAD_CALL });
    assert.deepEqual(await invoke(session, 'n'.repeat(100_000), {}),
      { thrown: `command "${'n'.repeat(63)}\u2026" not found` });
    // The page's own script decides the text the bridge sends; a NUL in it is refused, where
    // the same text without it is answered.
    const withTail = (tail) => inPage(session, `
      const real = JSON.stringify;
      JSON.stringify = (value) => real(value) + args[0];
      const call = window.__GLIMMERTON_SHELL__.invoke('settings', {});
      JSON.stringify = real;
      return await call;`, [tail]);
    assert.deepEqual(await withTail(' '), { value: { connected: false } });
    assert.deepEqual(await withTail('\u0000garbage'), { thrown: BAD_CALL });
    assert.deepEqual(await withTail('\u0000'), { thrown: BAD_CALL });
  });

  // Streams `events` (JSON texts), then "done", as the hosted answer to a channel in the page;
  // returns what `probe` (page script over the array `received`) makes of what arrived.
  async function streamToPage(events, probe) {
    const body = [...events, '{"type":"done","conversationId":"conv-1"}'].map((event) => `data: ${event}\n\n`).join('');
    await standin.setScenario('chat', { status: 200, contentType: 'text/event-stream', body });
    const connection = { base: standin.origin, dashboard: standin.origin, mode: 'key', token: 'gl_tovan_shelltest',
                         providerKey: '', mcpKey: '', model: '' };
    assert.deepEqual(await invoke(session, 'save_connection', { connection }), { value: null });
    try {
      const seen = await inPage(session, `
        const shell = window.__GLIMMERTON_SHELL__;
        const received = [];
        const events = new shell.Channel((event) => received.push(event));
        const requestId = '0e1d2c3b-4a59-4687-9a1b-2c3d4e5f6a7b';
        await shell.invoke('hosted_chat', { requestId, gameId: 'star-harbor', conversationId: null,
                                            question: 'Delivery?', events });
        await shell.invoke('clear_pending', { requestId });
        ${probe}`);
      assert.equal(seen.thrown, undefined, seen.thrown);
      return seen.value;
    } finally {
      await standin.setScenario('chat', null);
      await invoke(session, 'disconnect', {});
    }
  }

  it('hands events to the page as data: a "__proto__" key is an ordinary key', async () => {
    const seen = await streamToPage(['{"type":"text_delta","__proto__":{"text":"X"}}'], `
      const delta = received[0];
      return { types: received.map((event) => event.type), text: delta.text ?? null,
               ownText: Object.hasOwn(delta, 'text'), plainObject: Object.getPrototypeOf(delta) === Object.prototype,
               keys: Object.keys(delta), protoValue: Object.getOwnPropertyDescriptor(delta, '__proto__')?.value };`);
    assert.deepEqual(seen, {
      types: ['text_delta', 'done'], text: null, ownText: false, plainObject: true,
      keys: ['type', '__proto__'], protoValue: { text: 'X' },
    });
  });

  it('hands any text to the page unchanged', async () => {
    const texts = [
      'plain words ',
      'quotes " \' ` and a backslash \\ ',
      '</script><script>window.hit = 1</script>',
      'line\nbreaks\r\nand a tab\t',
      'separators \u2028 and \u2029 ',
      'a NUL \u0000 in the middle',
      'beyond the basic plane 🐦 and accents é ñ ',
      '); window.hit = 1; (',
    ];
    const events = texts.map((text) => JSON.stringify({ type: 'text_delta', text }));
    const seen = await streamToPage(events, `
      return { texts: received.filter((event) => event.type === 'text_delta').map((event) => event.text),
               hit: window.hit ?? null };`);
    assert.deepEqual(seen, { texts, hit: null });
  });
});
