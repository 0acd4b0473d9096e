// WebKitWebDriver on a free loopback port, and a small client of the W3C WebDriver HTTP API.
//
// WebKitWebDriver has no time-outs of its own: a browser that never allows automation makes
// New Session hang forever. Every request here is therefore bounded (AbortController) and
// fails with a message that names the command and points at the driver's log.
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, makeTempDir, removeTempDir, freePort, waitFor, composeEnv, sleep } from './process.mjs';

const START_LIMIT = 15000;
const NEW_SESSION_LIMIT = 30000;
const COMMAND_LIMIT = 30000;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(command, error, message, status) {
    super(`${command}: ${error}: ${message}`);
    this.error = error; // the W3C error code, e.g. "no such element"
    this.status = status;
  }
}

// Capabilities that start `binary` with `args` (the driver adds WEBKIT_INSPECTOR_SERVER to
// the environment it inherits from the driver).
export function browserCapabilities(binary, args = ['--automation']) {
  return { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } };
}

// env: the complete environment of the driver and so of the browser it starts (DISPLAY,
// XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, HOME, GDK_SCALE, ...): compose it with composeEnv().
export async function startDriver(env, { attempts = 3 } = {}) {
  const dir = makeTempDir('glimmerton-driver-');
  const log = path.join(dir, 'webdriver.log');
  let lastError;
  for (let attempt = 0; attempt < attempts; attempt++) {
    // The port can be taken between freePort() and the driver's bind: try another one.
    const port = await freePort();
    const driver = startProcess('WebKitWebDriver', [`--port=${port}`], { env: env ?? composeEnv(), log });
    const url = `http://127.0.0.1:${port}`;
    try {
      await waitFor(async () => {
        if (!driver.running) throw Object.assign(new Error(`WebKitWebDriver exited: ${driver.logTail()}`), { fatal: true });
        const response = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1000) });
        return response.ok;
      }, { timeout: START_LIMIT, interval: 50, message: 'WebKitWebDriver /status' });
    } catch (error) {
      lastError = error;
      await driver.stop();
      continue;
    }
    const sessions = new Set();
    return {
      url,
      port,
      pid: driver.pid, // also its process group: the browser it starts belongs to it
      log,
      logTail: (chars) => driver.logTail(chars),
      // Opens a session; rejects after `timeout` ms with a clear message (the driver would
      // wait forever for a browser that does not allow automation).
      async newSession(capabilities, { timeout = NEW_SESSION_LIMIT } = {}) {
        const reply = await call(url, 'POST', '/session', capabilities, {
          timeout, command: 'New Session',
          hint: 'the browser did not start, or did not allow automation, or attached no web view',
          log: () => driver.logTail(),
        });
        const session = new Session(url, reply.sessionId, reply.capabilities, () => driver.logTail());
        sessions.add(session);
        session.onDelete = () => sessions.delete(session);
        return session;
      },
      // Deletes the open sessions (bounded), then stops the driver and all it started.
      async stop() {
        for (const session of [...sessions]) {
          try { await session.delete({ timeout: 5000 }); } catch { /* the process group goes anyway */ }
        }
        await driver.stop();
        removeTempDir(dir);
      },
    };
  }
  removeTempDir(dir);
  throw new Error(`could not start WebKitWebDriver: ${lastError?.message}`);
}

async function call(base, method, urlPath, body, { timeout = COMMAND_LIMIT, command, hint, log } = {}) {
  const name = command ?? `${method} ${urlPath}`;
  let response;
  try {
    response = await fetch(base + urlPath, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
  } catch (error) {
    if (error.name === 'TimeoutError') {
      const tail = log ? `\n--- driver log ---\n${log()}` : '';
      throw new Error(`${name}: no answer from WebKitWebDriver within ${timeout} ms${hint ? ` (${hint})` : ''}${tail}`);
    }
    throw new Error(`${name}: ${error.message}`);
  }
  const text = await response.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`${name}: HTTP ${response.status} with a body that is not JSON: ${text.slice(0, 200)}`);
  }
  const value = json?.value;
  if (!response.ok || (value && typeof value === 'object' && 'error' in value && value.error)) {
    throw new WebDriverError(name, value?.error ?? `HTTP ${response.status}`, value?.message ?? text.slice(0, 200), response.status);
  }
  return value;
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  toJSON() { return { [ELEMENT]: this.id }; }

  #cmd(method, suffix, body) { return this.session.command(method, `/element/${this.id}${suffix}`, body); }

  click() { return this.#cmd('POST', '/click', {}); }
  clear() { return this.#cmd('POST', '/clear', {}); }
  sendKeys(text) { return this.#cmd('POST', '/value', { text: String(text) }); }
  text() { return this.#cmd('GET', '/text'); }
  attribute(name) { return this.#cmd('GET', `/attribute/${encodeURIComponent(name)}`); }
  property(name) { return this.#cmd('GET', `/property/${encodeURIComponent(name)}`); }
  css(name) { return this.#cmd('GET', `/css/${encodeURIComponent(name)}`); }
  rect() { return this.#cmd('GET', '/rect'); }
  displayed() { return this.#cmd('GET', '/displayed'); }
  enabled() { return this.#cmd('GET', '/enabled'); }
  find(selector) { return this.session.wrap(this.#cmd('POST', '/element', { using: 'css selector', value: selector })); }
}

export class Session {
  constructor(base, id, capabilities, log) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
    this.log = log;
    this.onDelete = () => {};
  }

  command(method, suffix, body, options) {
    return call(this.base, method, `/session/${this.id}${suffix}`, body, { log: this.log, ...options });
  }

  async wrap(promise) {
    const value = await promise;
    return new Element(this, value[ELEMENT]);
  }

  // Ends the session; with the app this closes its window (and so ends the process).
  async delete(options) {
    try {
      await call(this.base, 'DELETE', `/session/${this.id}`, undefined, { log: this.log, ...options });
    } finally {
      this.onDelete();
    }
  }

  navigate(url) { return this.command('POST', '/url', { url }); }
  url() { return this.command('GET', '/url'); }
  title() { return this.command('GET', '/title'); }
  refresh() { return this.command('POST', '/refresh', {}); }
  source() { return this.command('GET', '/source'); }
  windowHandle() { return this.command('GET', '/window'); }
  windowHandles() { return this.command('GET', '/window/handles'); }
  windowRect() { return this.command('GET', '/window/rect'); }
  setWindowRect(rect) { return this.command('POST', '/window/rect', rect); }
  closeWindow() { return this.command('DELETE', '/window'); }
  setTimeouts(timeouts) { return this.command('POST', '/timeouts', timeouts); }

  findElement(selector) { return this.wrap(this.command('POST', '/element', { using: 'css selector', value: selector })); }
  async findElements(selector) {
    const values = await this.command('POST', '/elements', { using: 'css selector', value: selector });
    return values.map((value) => new Element(this, value[ELEMENT]));
  }
  // Polls until `selector` matches (the driver's implicit wait is 0 by default).
  waitForElement(selector, { timeout = 10000 } = {}) {
    return waitFor(async () => (await this.findElements(selector))[0], { timeout, message: `element ${selector}` });
  }

  // `script` is a function body; elements in `args` can be Element objects. Element results
  // come back as plain W3C references ({"element-6066-11e4-…": id}).
  executeScript(script, args = []) { return this.command('POST', '/execute/sync', { script, args }); }
  // The last argument the script receives is the callback to call with the result.
  executeAsyncScript(script, args = []) { return this.command('POST', '/execute/async', { script, args }); }

  // actions: W3C input sources, e.g. [pointerActions([...])].
  performActions(actions) { return this.command('POST', '/actions', { actions }); }
  releaseActions() { return this.command('DELETE', '/actions'); }

  // A full screenshot of the view as PNG bytes (element screenshots come out black with
  // WebKitGTK); written to `file` as well when given.
  async screenshot(file) {
    const png = Buffer.from(await this.command('GET', '/screenshot'), 'base64');
    if (file) fs.writeFileSync(file, png);
    return png;
  }

  // Polls `predicate(session)` until it returns a truthy value.
  waitFor(predicate, options) { return waitFor(() => predicate(this), options); }

  // Waits until document.readyState is "complete".
  waitForLoad({ timeout = 15000 } = {}) {
    return this.waitFor(async (s) => (await s.executeScript('return document.readyState')) === 'complete',
      { timeout, message: 'the page to load' });
  }
}

// A mouse as a W3C input source; steps like {type: 'pointerMove', x, y, origin},
// {type: 'pointerDown', button: 0}, {type: 'pause', duration}, {type: 'pointerUp', button: 0}.
export function pointerActions(steps, id = 'mouse') {
  return { type: 'pointer', id, parameters: { pointerType: 'mouse' }, actions: steps };
}

// Keys as a W3C input source; `text` is typed one key at a time.
export function keyActions(text, id = 'keyboard') {
  const actions = [];
  for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
  return { type: 'key', id, actions };
}

export { sleep };
