// A private X display: Xvfb on a display number it picks itself (-displayfd, so parallel
// tests never collide), with its own authority cookie, optionally a compositing manager
// (xcompmgr) so transparent windows show what is below them instead of black, and optionally
// an XSETTINGS daemon (xsettingsd) serving the desktop's text scale.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, makeTempDir, removeTempDir, readFirstLine, waitFor, composeEnv } from './process.mjs';
import { writeAuthority, isComposited } from './x11_wire.mjs';
import { startXsettings } from './xsettings.mjs';

const START_LIMIT = 15000;

// scale: 1 or 2. At 2 the screen is twice as large in physical pixels (same logical size)
// and GTK is told GDK_SCALE=2. width/height: the logical screen size. textScale: served by
// xsettingsd from the start, and changed while running with setTextScale().
export async function startDisplay({ scale = 1, composite = false, width = 1600, height = 1000, textScale } = {}) {
  const dir = makeTempDir('glimmerton-x-');
  const xauthority = path.join(dir, 'Xauthority');
  writeAuthority(xauthority, crypto.randomBytes(16));
  const log = path.join(dir, 'xvfb.log');
  const screen = `${width * scale}x${height * scale}x24`;
  const logFd = fs.openSync(log, 'a');
  const xvfb = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp',
    '-auth', xauthority, '-noreset', '+extension', 'Composite', '+extension', 'RANDR'], {
    stdio: ['ignore', logFd, logFd, 'pipe'], log,
  });
  fs.closeSync(logFd);

  const parts = [xvfb];
  const stop = async () => {
    for (const part of parts.reverse()) await part.stop();
    parts.length = 0;
    removeTempDir(dir);
  };

  try {
    const number = (await readFirstLine(xvfb.process.stdio[3], START_LIMIT, 'Xvfb display number')).trim();
    if (!/^\d+$/.test(number)) throw new Error(`Xvfb wrote ${JSON.stringify(number)} instead of a display number`);
    const env = {
      DISPLAY: `:${number}`,
      XAUTHORITY: xauthority,
      GDK_BACKEND: 'x11',
      // No accessibility bus on the private session: keeps GTK from waiting for one.
      NO_AT_BRIDGE: '1',
    };
    if (scale !== 1) env.GDK_SCALE = String(scale);
    let xcompmgr = null;
    // Starts or stops the compositing manager, and waits until the screen says so.
    const setComposited = async (on) => {
      if (on && !xcompmgr) {
        xcompmgr = startProcess('xcompmgr', [], { env: composeEnv(env), log: path.join(dir, 'xcompmgr.log') });
        parts.push(xcompmgr);
        await waitFor(async () => !xcompmgr.running || isComposited(env), { timeout: START_LIMIT, message: 'xcompmgr' });
        if (!xcompmgr.running) throw new Error(`xcompmgr exited: ${xcompmgr.logTail()}`);
      } else if (!on && xcompmgr) {
        await xcompmgr.stop();
        parts.splice(parts.indexOf(xcompmgr), 1);
        xcompmgr = null;
        await waitFor(async () => !(await isComposited(env)), { timeout: START_LIMIT, message: 'xcompmgr to stop' });
      }
    };
    if (composite) await setComposited(true);

    let xsettings = null;
    // Serves the text scale as GNOME does (Xft/DPI is 96 x 1024 x the scale), from the first
    // call on; later calls change it while everything runs.
    const setTextScale = async (factor) => {
      const dpi = { 'Xft/DPI': Math.round(96 * 1024 * factor) };
      if (xsettings) return xsettings.set(dpi);
      xsettings = await startXsettings(env, dir, dpi);
      parts.push(xsettings);
    };
    if (textScale !== undefined) await setTextScale(textScale);
    return { display: env.DISPLAY, env, scale, width: width * scale, height: height * scale, dir, stop, setComposited, setTextScale };
  } catch (error) {
    const tail = xvfb.logTail();
    await stop();
    throw new Error(`could not start the display: ${error.message}\n${tail}`);
  }
}
