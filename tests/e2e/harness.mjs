// The end-to-end test harness: a private X display, D-Bus session and keyring, the local
// stand-in service, WebKitWebDriver with a small W3C WebDriver client, X11 window checks and
// a real pointer, and the desktop program started without WebDriver. Every part has an
// async stop(); register it in an after() hook right after starting it. Whatever is still
// running when the test process ends (also on failure or a signal) is killed.
//
//   const display = await startDisplay({ scale: 1, composite: false });
//   const bus = await startSessionBus();                 // with an unlocked keyring
//   const env = composeEnv(display, bus);
//   const driver = await startDriver(env);
//   const session = await driver.newSession(appCapabilities());
//
// Details of each part are in lib/*.mjs; README.md tells how to run and watch the tests.
import { startDisplay } from './lib/display.mjs';
import { startSessionBus } from './lib/session_bus.mjs';
import { startStandin } from './lib/standin.mjs';
import { composeEnv } from './lib/process.mjs';
import { appBinary, miniBrowser } from './lib/paths.mjs';
import { browserCapabilities } from './lib/webdriver.mjs';

export { startDisplay } from './lib/display.mjs';
export { startSessionBus } from './lib/session_bus.mjs';
export { startStandin } from './lib/standin.mjs';
export { startDriver, browserCapabilities, pointerActions, keyActions, Session, Element, WebDriverError } from './lib/webdriver.mjs';
export { launchApp, runApp } from './lib/app.mjs';
export { composeEnv, baseEnv, waitFor, sleep, makeTempDir, run, runChecked, startProcess, processTree } from './lib/process.mjs';
export { inPage, invoke, APP_CONTENT_SECURITY_POLICY } from './lib/page_script.mjs';
export { sourceDir, binaryDir, appBinary, miniBrowser } from './lib/paths.mjs';
export * as x11 from './lib/x11.mjs';
export { pngSize, encodePng, decodePng, pixelAt } from './lib/png.mjs';

// Capabilities that drive the desktop program of the build (its window "main").
export function appCapabilities(binary = appBinary(), args = ['--automation']) {
  return browserCapabilities(binary, args);
}

// Capabilities that drive WebKitGTK's MiniBrowser the same way (for the harness's own tests).
export function miniBrowserCapabilities() {
  return browserCapabilities(miniBrowser(), ['--automation']);
}

// Display, session bus with keyring and (optionally) the stand-in, started together:
// {display, bus, standin, env, stop()}. `env` is the composed environment for the program
// or the driver.
export async function startEnvironment({ scale = 1, composite = false, keyring = true, standin = false } = {}) {
  const parts = [];
  const stop = async () => {
    for (const part of parts.reverse()) await part.stop();
    parts.length = 0;
  };
  try {
    const display = await startDisplay({ scale, composite });
    parts.push(display);
    const bus = await startSessionBus({ keyring });
    parts.push(bus);
    const service = standin ? await startStandin() : null;
    if (service) parts.push(service);
    return { display, bus, standin: service, env: composeEnv(display, bus), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
