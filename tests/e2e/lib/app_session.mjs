// The desktop program of a test build, driven through WebKitWebDriver against the stand-in
// service on the fixed port its origins were built with, and helpers to read and drive its
// page (test ids, buttons by their text) and to save what the screen shows.
//
// A test build bakes its API, dashboard, website and provider origins in; CTest passes that
// origin as GLIMMERTON_STANDIN_ORIGIN. Files that need it skip themselves when it is missing
// or not a loopback http origin with a port (standinOriginSkip()).
import fs from 'node:fs';
import path from 'node:path';
import { startStack } from './stack.mjs';
import { browserCapabilities, Element } from './webdriver.mjs';
import { runChecked, waitFor } from './process.mjs';
import { appBinary, binaryDir } from './paths.mjs';
import { waitForWindow, windowGeometry, captureScreen, property } from './x11.mjs';
import { encodePng } from './png.mjs';

const ORIGIN = /^http:\/\/127\.0\.0\.1:(\d{1,5})$/;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The stand-in origin the build was configured with: {origin, port}, or null.
export function standinOrigin() {
  const match = ORIGIN.exec(process.env.GLIMMERTON_STANDIN_ORIGIN ?? '');
  const port = match ? Number(match[1]) : 0;
  return port > 0 && port < 65536 ? { origin: match[0], port } : null;
}

// A skip message for describe(..., {skip}) when the build's origin is unusable, else false.
export function standinOriginSkip() {
  if (standinOrigin()) return false;
  return `GLIMMERTON_STANDIN_ORIGIN is ${JSON.stringify(process.env.GLIMMERTON_STANDIN_ORIGIN ?? '')}: ` +
    'these tests need a build configured with GLIMMERTON_API_ORIGIN=http://127.0.0.1:PORT (and the same ' +
    'dashboard, website and provider origins), run through CTest or with that variable set';
}

// Display (composited unless told otherwise, so screenshots show transparency; `scale` 2 for
// GDK_SCALE=2; `textScale` for the desktop's text scale, served by xsettingsd; `screen` its
// logical {width, height}), bus with keyring, the stand-in
// in demo mode on the build's port (unless `standin` is false: for tests that never reach
// the service), a recording browser and WebKitWebDriver. open() starts
// the program and returns its page once the connection check is over; closing the session
// ends the program, and open() again is a restart with the same home, keyring and stand-in.
// `accessibility`: an accessibility bus on the session bus, and the program's bridge to it on.
export async function startAppEnvironment({ standin: withStandin = true, composite = true, scale = 1, textScale, screen = {}, accessibility = false } = {}) {
  const stack = await startStack({
    display: { composite, scale, textScale, ...screen },
    standin: withStandin && { port: standinOrigin().port, extraArgs: ['--demo'] },
    browser: true,
    accessibility,
    driver: true,
  });
  const { env, driver } = stack;
  return Object.assign(stack, {
    // `screens`: where the page may stand once open (the check screen too, after a failed check).
    // `args`: more of the program's arguments (test seams of automation builds).
    async open({ screens = ['setup', 'chat'], args = [] } = {}) {
      const session = await driver.newSession(browserCapabilities(appBinary(), ['--automation', ...args]));
      try {
        await session.waitForLoad();
        const windowId = await waitForWindow(env, 'Glimmerton');
        const page = new AppPage(session, env, windowId);
        await page.waitForScreen(screens, { timeout: 20000 });
        await waitShown(env, windowId, scale);
        return page;
      } catch (error) {
        await session.delete().catch(() => {});
        throw error;
      }
    },
  });
}

// The window is mapped before its page has drawn, unseen (opacity 0, and without a compositor
// cut to one pixel, `scale` device pixels square) and taking no press; a press before it is
// shown goes to the screen below.
async function waitShown(env, windowId, scale) {
  const concealed = `${scale}x${scale}+0+0`;
  await waitFor(async () => {
    if ((await property(env, windowId, '_NET_WM_WINDOW_OPACITY')) !== null) return false;
    const info = await runChecked('xwininfo', ['-id', String(windowId), '-shape'], { env });
    return /Window shape extents:\s+(\S+)/.exec(info)?.[1] !== concealed;
  }, { timeout: 20000, interval: 20, message: 'the window to be shown' });
}

// Where screenshots of the screens go: <build>/e2e-screenshots/.
export function screenshotDir() {
  const dir = path.join(binaryDir(), 'e2e-screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

const byTestId = (id) => `[data-testid="${id}"]`;

// The program's page in its window.
export class AppPage {
  constructor(session, env, windowId) {
    this.session = session;
    this.env = env;
    this.windowId = windowId;
  }

  script(body, args) { return this.session.executeScript(body, args); }

  // Runs `body` as an async function in the page and returns its value; a thrown value comes
  // back as {thrown: text}.
  async inPage(body, args = []) {
    const reply = await this.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((value) => done({ value }), (thrown) => done({ thrown: String(thrown) }));`, args);
    return 'thrown' in reply ? reply : reply.value;
  }

  // A command of the shell's bridge, called from the page (for looking, not for driving).
  invoke(command, args = {}) {
    return this.inPage('return await window.__GLIMMERTON_SHELL__.invoke(args[0], args[1]);', [command, args]);
  }

  // Text of the element with this test id as rendered (innerText), or null when absent.
  text(testId) {
    return this.script('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null;',
      [byTestId(testId)]);
  }

  present(testId) { return this.script('return document.querySelector(arguments[0]) !== null;', [byTestId(testId)]); }

  screen() { return this.script('return document.querySelector("main")?.dataset.screen ?? null;'); }
  expanded() { return this.script('return document.querySelector("main")?.dataset.expanded ?? null;'); }

  async waitForScreen(screens, { timeout = 10000 } = {}) {
    const wanted = [].concat(screens);
    return waitFor(async () => {
      const now = await this.screen();
      return wanted.includes(now) ? now : null;
    }, { timeout, message: `the ${wanted.join(' or ')} screen` });
  }

  // Waits until the text of `testId` equals `expected` (a string) or matches it (a RegExp).
  async waitForText(testId, expected, { timeout = 10000 } = {}) {
    let last;
    try {
      return await waitFor(async () => {
        last = await this.text(testId);
        if (last === null) return null;
        return (expected instanceof RegExp ? expected.test(last) : last === expected) ? last : null;
      }, { timeout, message: `${testId} to read ${expected}` });
    } catch (error) {
      throw new Error(`${error.message}; it reads ${JSON.stringify(last)}`);
    }
  }

  element(testId) { return this.session.findElement(byTestId(testId)); }

  // The visible button whose text is exactly `label`, inside `within` (a CSS
  // selector) when given; waits for it to exist.
  async button(label, { within = 'body', timeout = 10000 } = {}) {
    const ref = await waitFor(() => this.script(`
      const root = document.querySelector(arguments[1]);
      if (!root) return null;
      const seen = (e) => { const r = e.getBoundingClientRect(); return r.width > 2 && r.height > 2; };
      return [...root.querySelectorAll('button')]
        .find((e) => e.innerText.trim() === arguments[0] && seen(e)) ?? null;`,
    [label, within]), { timeout, message: `a button ${JSON.stringify(label)}` });
    return new Element(this.session, ref[ELEMENT]);
  }

  async click(label, options) {
    const button = await this.button(label, options);
    try {
      await button.click();
    } catch (error) {
      // Say what is where the click would land.
      const where = await this.script(`const r = arguments[0].getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return JSON.stringify({ rect: r, disabled: arguments[0].disabled, hit: hit?.outerHTML.slice(0, 160) ?? null });`, [button]).catch(() => '');
      throw new Error(`clicking ${JSON.stringify(label)}: ${error.message} ${where}`);
    }
  }

  // Chooses a connection mode by its title, as a user clicks its card.
  async chooseMode(title) {
    const ref = await waitFor(() => this.script(
      'return [...document.querySelectorAll("label.mode")].find((l) => l.querySelector(".mode-title")?.innerText.trim() === arguments[0]) ?? null;',
      [title]), { message: `the mode ${title}` });
    await new Element(this.session, ref[ELEMENT]).click();
    await waitFor(() => this.script('return document.querySelector("label.mode.chosen .mode-title")?.innerText.trim() === arguments[0];', [title]),
      { message: `the mode ${title} to be chosen` });
  }

  // Whether the button with this text is enabled.
  async enabled(label, options) { return (await this.button(label, options)).enabled(); }

  // Types into the field whose label text is `label`.
  async fill(label, text) {
    const ref = await waitFor(() => this.script(`
      const field = [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.innerText.trim() === arguments[0]);
      return field?.querySelector('input, textarea') ?? null;`, [label]), { message: `the field ${label}` });
    const input = new Element(this.session, ref[ELEMENT]);
    await input.clear();
    await input.sendKeys(text);
    return input;
  }

  // Records every change of the status line and of the last assistant answer (as drawn, its
  // text as a reader sees it) from now on (the page notes each redraw, however quickly the
  // next one follows); seen() returns them.
  startRecording() {
    return this.script(`
      const read = () => {
        const answers = document.querySelectorAll('[data-testid="conversation"] [data-role="assistant"] .content');
        const answer = answers.length ? answers[answers.length - 1] : null;
        return {
          status: document.querySelector('[data-testid="status-line"]')?.textContent ?? null,
          answer: answer && !answer.classList.contains('pending') && !answer.classList.contains('muted') ? answer.innerText.trimEnd() : '',
          busy: document.querySelector('.composer textarea')?.disabled ?? null,
        };
      };
      window.__glimmertonSeen = [read()];
      window.__glimmertonObserver?.disconnect();
      window.__glimmertonObserver = new MutationObserver(() => {
        const now = read();
        const last = window.__glimmertonSeen[window.__glimmertonSeen.length - 1];
        if (now.status !== last.status || now.answer !== last.answer || now.busy !== last.busy) window.__glimmertonSeen.push(now);
      });
      window.__glimmertonObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      return null;`);
  }

  seen() { return this.script('return window.__glimmertonSeen ?? [];'); }

  // Position and size of the X window (physical pixels).
  geometry() { return windowGeometry(this.env, this.windowId); }

  // Where the element with this selector is on the screen: the window's position plus the
  // element's box in the page, unrounded (the page's pixels, so right at scale 1).
  async screenRect(selector) {
    const box = await this.script('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };', [selector]);
    const g = await this.geometry();
    return { x: g.x + box.x, y: g.y + box.y, width: box.width, height: box.height };
  }

  // Waits until the X window is `width` x `height` and, when `bottomCentre` ({x, y}) is
  // given, has its bottom centre there (size and position change in separate steps).
  async waitForGeometry(width, height, { bottomCentre, timeout = 5000 } = {}) {
    let last;
    const placed = (g) => !bottomCentre || (g.x + g.width / 2 === bottomCentre.x && g.y + g.height === bottomCentre.y);
    try {
      return await waitFor(async () => {
        last = await this.geometry();
        return last.width === width && last.height === height && placed(last) ? last : null;
      }, { timeout, message: `the window to be ${width}x${height}${bottomCentre ? ` with its bottom centre at ${bottomCentre.x},${bottomCentre.y}` : ''}` });
    } catch (error) {
      throw new Error(`${error.message}; it is ${JSON.stringify(last)}`);
    }
  }

  // Saves the window as the composed screen shows it (transparent parts show the screen
  // below) as <build>/e2e-screenshots/<name>.png; returns the image and the file. With
  // `until(image)`, captures again until it returns true (a window that has just changed size
  // can take a moment to draw, more so just after start), failing after `timeout` ms.
  async saveScreenshot(name, { until, timeout = 5000 } = {}) {
    // Let the page finish drawing the last change before the screen is read.
    await this.inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    const image = await waitFor(async () => {
      const captured = await captureScreen(this.env, await this.geometry());
      return !until || until(captured) ? captured : null;
    }, { timeout, interval: 100, message: `the window to show what ${name}.png needs` });
    const file = path.join(screenshotDir(), `${name}.png`);
    encodePng(image, file);
    return { image, file };
  }

  // Closes the window the way the page's quit button does and waits for the session to end.
  close() { return this.session.delete({ timeout: 15000 }); }
}

