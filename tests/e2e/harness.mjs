// The end-to-end test harness: a private X display, D-Bus session and keyring, the local
// stand-in service, WebKitWebDriver with a small W3C WebDriver client, X11 window checks and
// a real pointer, and the desktop program started without WebDriver. startStack() starts the
// parts a test asks for and stops them in reverse; every part also has its own async stop().
// Whatever is still running when the test process ends (also on failure or a signal) is
// killed.
//
//   const stack = await startStack({ display: { scale: 1 }, bus: { keyring: true }, driver: true,
//     session: { binary: appBinary() } });
//   after(() => stack.stop());
//
// Details of each part are in lib/*.mjs; README.md tells how to run and watch the tests.
import { startStack } from './lib/stack.mjs';
import { appBinary, miniBrowser } from './lib/paths.mjs';
import { browserCapabilities } from './lib/webdriver.mjs';

export { startStack } from './lib/stack.mjs';
export { startDisplay } from './lib/display.mjs';
export { startSessionBus } from './lib/session_bus.mjs';
export { startStandin } from './lib/standin.mjs';
export { startDriver, browserCapabilities, pointerActions, keyActions, Session, Element, WebDriverError } from './lib/webdriver.mjs';
export { launchApp, runApp } from './lib/app.mjs';
export { composeEnv, baseEnv, waitFor, sleep, makeTempDir, run, runChecked, startProcess, processTree } from './lib/process.mjs';
export { inPage, invoke, APP_CONTENT_SECURITY_POLICY } from './lib/page_script.mjs';
export { sourceDir, binaryDir, appBinary, shellTestBinary, miniBrowser } from './lib/paths.mjs';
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
// {display, bus, standin, env, own(), stop()}. `env` is the composed environment for the
// program or the driver. startStack() (lib/stack.mjs) takes the driver and the program too.
export function startEnvironment({ scale = 1, composite = false, keyring = true, standin = false } = {}) {
  return startStack({ display: { scale, composite }, bus: { keyring }, standin });
}
