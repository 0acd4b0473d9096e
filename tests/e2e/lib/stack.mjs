// The parts an end-to-end test runs against, started in order and stopped in reverse: a
// private display, a session bus (with gnome-keyring unless told otherwise), the stand-in
// service, a recording browser, WebKitWebDriver with a session on a program, and a program
// started without WebDriver. A part that fails to start stops those already running. Parts a
// test starts later (a tray host, another window) join with own(part), so stop() ends them
// first.
//
//   const stack = await startStack({ display: { composite: true }, standin: { extraArgs: ['--demo'] },
//     driver: true, session: { binary: shellTestBinary() } });
//   after(() => stack.stop());
//
// Each option leaves its part out when false:
//   display  true (default) or startDisplay's options: {scale, composite, textScale, width, height}
//   bus      true (default) or startSessionBus's options: {keyring}
//   standin  false (default), true (a free port) or startStandin's options: {port, extraArgs}
//   browser  true: the desktop's handler of web addresses records them (openedAddresses())
//   accessibility  true: at-spi2-core's accessibility bus, and programs bridging to it
//   driver   true: WebKitWebDriver on the stack's environment
//   session  {binary, args}: a WebDriver session on that program, its page loaded (needs driver)
//   app      {binary, args}: the program launched without WebDriver (launchApp)
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay } from './display.mjs';
import { startSessionBus } from './session_bus.mjs';
import { startStandin } from './standin.mjs';
import { startDriver, browserCapabilities } from './webdriver.mjs';
import { launchApp } from './app.mjs';
import { startAccessibilityBus } from './accessibility.mjs';
import { composeEnv } from './process.mjs';

const options = (value) => (value === true ? {} : value);

export async function startStack({
  display = true, bus = true, standin = false, browser = false, accessibility = false, driver = false, session = null,
  app = null,
} = {}) {
  const parts = [];
  const stack = {
    display: null, bus: null, standin: null, driver: null, session: null, app: null, env: composeEnv(),
    openedAddresses: () => [],
    // Stops `part` with the stack, before everything started earlier.
    own(part) {
      if (part) parts.push(part);
      return part;
    },
    async stop() {
      for (const part of parts.reverse()) await part.stop();
      parts.length = 0;
    },
  };
  try {
    if (display) stack.display = stack.own(await startDisplay(options(display)));
    if (bus) stack.bus = stack.own(await startSessionBus(options(bus)));
    stack.env = composeEnv(stack.display, stack.bus);
    if (standin) stack.standin = stack.own(await startStandin(options(standin)));
    if (browser) stack.openedAddresses = installRecordingBrowser(stack.bus);
    if (accessibility) {
      delete stack.env.NO_AT_BRIDGE;
      stack.own(await startAccessibilityBus(stack.env, path.join(stack.display.dir, 'at-spi.log')));
    }
    if (driver) stack.driver = stack.own(await startDriver(stack.env));
    if (session) {
      const args = ['--automation', ...(session.args ?? [])];
      stack.session = await stack.driver.newSession(browserCapabilities(session.binary, args));
      const ended = stack.session;
      stack.own({ stop: () => ended.delete().catch(() => {}) });
      await stack.session.waitForLoad();
    }
    if (app) stack.app = stack.own(launchApp({ ...app, env: stack.env }));
    return stack;
  } catch (error) {
    await stack.stop();
    throw error;
  }
}

// Makes a shell script the desktop's handler of web addresses, so that the program "opens the
// browser" without starting one; returns what reads back the addresses it was given, in order.
function installRecordingBrowser(bus) {
  const dir = path.join(bus.home, 'test-browser');
  fs.mkdirSync(dir, { recursive: true });
  const opened = path.join(dir, 'opened.log');
  const script = path.join(dir, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const applications = path.join(bus.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(path.join(applications, 'test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;', '',
  ].join('\n'));
  fs.mkdirSync(bus.configHome, { recursive: true });
  fs.writeFileSync(path.join(bus.configHome, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=test-browser.desktop',
    'x-scheme-handler/https=test-browser.desktop', 'text/html=test-browser.desktop', '',
  ].join('\n'));
  return () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}
