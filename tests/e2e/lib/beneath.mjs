// An ordinary window under the program's (beneath_window.py: GTK through Debian's python3-gi):
// stripes over the whole screen that record the button presses they receive.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess, makeTempDir, waitFor, composeEnv } from './process.mjs';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'beneath_window.py');

// Whether a pixel of the screen is of the stripes (either colour, or a mix at an edge).
export const isBeneathColour = ([r, g, b]) => Math.abs(b - 40) < 20 && r + g >= 220 && r + g <= 280;

export async function startBeneathWindow(env) {
  const dir = makeTempDir('glimmerton-beneath-');
  const log = path.join(dir, 'beneath.log');
  const child = startProcess('/usr/bin/python3', [SCRIPT], { env: composeEnv(env), log });
  const lines = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : []);
  const id = await waitFor(() => {
    if (!child.running) throw Object.assign(new Error(`the window beneath exited: ${child.logTail()}`), { fatal: true });
    const ready = lines().find((line) => line.startsWith('ready '));
    return ready ? Number(ready.split(' ')[1]) : null;
  }, { message: 'the window beneath' });
  return {
    id,
    // Presses received so far: [{button, x, y}].
    presses: () => lines().filter((line) => line.startsWith('press ')).map((line) => {
      const [, button, x, y] = line.split(' ').map(Number);
      return { button, x, y };
    }),
    stop: () => child.stop(),
  };
}
