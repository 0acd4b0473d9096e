// Starts the window of an unpacked package under a private Xvfb and keyring, waits until the
// page has drawn (the accent colour of its primary button shows up on screen), then closes
// it as a window manager would and expects a clean exit.
//   node window_from_package.mjs <root>/usr/bin/glimmerton-tovan
import { startStack, x11, waitFor } from '../e2e/harness.mjs';

const binary = process.argv[2];
const ACCENT = [0xff, 0xb4, 0x54];

const stack = await startStack({ app: { binary } });
const { display, app } = stack;
let status = 1;
try {
  const id = await app.window();
  await waitFor(async () => {
    const shot = await x11.captureScreen(display.env, await x11.windowGeometry(display.env, id));
    for (let i = 0; i < shot.rgba.length; i += 4)
      if (Math.abs(shot.rgba[i] - ACCENT[0]) < 6 && Math.abs(shot.rgba[i + 1] - ACCENT[1]) < 6 &&
          Math.abs(shot.rgba[i + 2] - ACCENT[2]) < 6) return true;
    return false;
  }, { timeout: 30000, message: 'the page to draw' });
  await app.close();
  const exit = await app.exited();
  if (exit.code !== 0) throw new Error(`exit ${exit.code}: ${exit.stderr}`);
  console.log('window loaded the page and closed cleanly');
  status = 0;
} catch (error) {
  console.error(`${error.message}\n${app.stderr().slice(-4000)}`);
} finally {
  await stack.stop();
}
process.exit(status);
