// Runs the demo build's window against the local stand-in of the Glimmerton service.
// Called by scripts/run-demo.sh after it has built build-demo/.
//
// - The stand-in listens on the demo build's origin (PORT, default 8787) and stops with the app.
// - The window opens on your display. Without one it runs under a private Xvfb, saves a
//   screenshot, prints its path and closes.
// - Credentials go to your Secret Service; when none is reachable, a private, throw-away
//   keyring is started for this run (and said so).
import net from 'node:net';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  startDisplay, startSessionBus, startStandin, launchApp, composeEnv, x11, encodePng, sleep, sourceDir,
} from '../tests/e2e/harness.mjs';

const port = Number(process.env.PORT ?? 8787);
const origin = `http://127.0.0.1:${port}`;
const build = path.join(sourceDir(), 'build-demo');
const binary = path.join(build, 'glimmerton-tovan');

function secretServiceReachable() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS && !process.env.XDG_RUNTIME_DIR) return false;
  const ping = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
    '/org/freedesktop/secrets', '--method', 'org.freedesktop.DBus.Peer.Ping'], { timeout: 10000, stdio: 'ignore' });
  return ping.status === 0;
}

// Whether the demo's port is free on loopback, so that a port another program holds is
// named before anything else starts.
function portFree() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen({ port, host: '127.0.0.1', exclusive: true }, () => probe.close(() => resolve(true)));
  });
}

if (!(await portFree())) {
  console.error(`Port ${port} on 127.0.0.1 is taken by another program. Run the demo on a free port, for example:`);
  console.error(`  PORT=${port === 8788 ? 8789 : 8788} bash scripts/run-demo.sh`);
  process.exit(1);
}
// Only the check (run-demo.sh asks before it builds).
if (process.argv.includes('--check-port')) process.exit(0);

const cleanups = [];
const cleanup = async () => {
  while (cleanups.length) await cleanups.pop()().catch(() => {});
};
process.on('SIGINT', () => cleanup().then(() => process.exit(130)));

try {
  const standin = await startStandin({ extraArgs: ['--port', String(port), '--demo'] });
  cleanups.push(() => standin.stop());
  console.log(`Stand-in service: ${origin} (approval and dashboard pages: ${origin}/settings/desktop)`);

  // The user's own environment, with a private keyring and display where theirs are missing.
  let env = { ...process.env };
  if (!secretServiceReachable()) {
    const bus = await startSessionBus({ keyring: true });
    cleanups.push(() => bus.stop());
    env = { ...env, ...bus.env };
    console.log('No Secret Service is reachable: this run keeps its credentials in a private, throw-away keyring.');
  }
  const headless = !env.DISPLAY && !env.WAYLAND_DISPLAY;
  if (headless) {
    const display = await startDisplay({ composite: true });
    cleanups.push(() => display.stop());
    env = { ...env, ...display.env };
    console.log('No display: running under a private Xvfb.');
  }

  const app = launchApp({ binary, env: composeEnv(env) });
  cleanups.push(() => app.stop());
  const id = await app.window();
  if (headless) {
    await sleep(4000);
    const shot = path.join(build, 'demo-screenshot.png');
    encodePng(await x11.captureScreen(env, await x11.windowGeometry(env, id)), shot);
    console.log(`Screenshot of the window: ${shot}`);
    await app.close();
  } else {
    console.log('The window is open: sign in (approve the code on the stand-in page), or use a key that');
    console.log('begins with gl_tovan_ (any works in demo mode). Close it with its × button.');
  }
  const exit = await app.exited({ timeout: 24 * 3600 * 1000 });
  if (exit.code !== 0) {
    process.stderr.write(exit.stderr);
    process.exitCode = exit.code ?? 1;
  }
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  await cleanup();
  process.exit(process.exitCode ?? 0);
}
