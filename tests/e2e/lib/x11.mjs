// Reading windows and driving the real pointer on a test display, through xdotool, xprop
// and xwininfo (Debian packages xdotool, x11-utils). Every function takes the environment
// holding DISPLAY and XAUTHORITY (a display's env, or a composed one). Window ids are the
// decimal strings xdotool prints.
import { run, runChecked, waitFor } from './process.mjs';

export { requestClose, isComposited, captureScreen, captureWindow } from './x11_wire.mjs';

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Visible windows whose name is exactly `title` (GTK's hidden leader window is left out).
export async function findWindows(env, title) {
  const result = await run('xdotool', ['search', '--onlyvisible', '--name', `^${escapeRegExp(title)}$`], { env });
  // xdotool exits 1 when nothing matches.
  return result.stdout.split('\n').map((line) => line.trim()).filter(Boolean);
}

// Waits until exactly one visible window is called `title` and returns its id.
export async function waitForWindow(env, title, { timeout = 15000, interval, alive } = {}) {
  return waitFor(async () => {
    if (alive && !alive()) throw Object.assign(new Error('the program ended'), { fatal: true });
    const ids = await findWindows(env, title);
    if (ids.length > 1) throw new Error(`${ids.length} windows are called ${title}`);
    return ids[0];
  }, { timeout, interval, message: `a visible window called ${JSON.stringify(title)}` });
}

// Position of the window's top-left corner on the root window and its size, in physical
// pixels: {x, y, width, height}.
export async function windowGeometry(env, id) {
  const out = await runChecked('xdotool', ['getwindowgeometry', '--shell', String(id)], { env });
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(out)?.[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// Colour depth of the window (32 for an RGBA visual, 24 otherwise).
export async function windowDepth(env, id) {
  const out = await runChecked('xwininfo', ['-id', String(id)], { env });
  return Number(/Depth:\s+(\d+)/.exec(out)?.[1]);
}

// The raw `xprop` line of one property, or null when the window does not have it.
export async function property(env, id, name) {
  const out = await runChecked('xprop', ['-id', String(id), name], { env });
  return /not found|no such atom/.test(out) ? null : out.trim();
}

// WM_NAME as text (GTK sets it to the window title), or null.
export async function windowName(env, id) {
  const line = await property(env, id, 'WM_NAME');
  const match = line && /=\s*"(.*)"$/s.exec(line);
  return match ? JSON.parse(`"${match[1]}"`) : null;
}

// _NET_WM_STATE as a list of atom names, e.g. ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_STICKY'].
export async function wmState(env, id) {
  const line = await property(env, id, '_NET_WM_STATE');
  if (!line) return [];
  const list = line.split('=')[1] ?? '';
  return list.split(',').map((atom) => atom.trim()).filter(Boolean);
}

// WM_NORMAL_HINTS: {minWidth, minHeight, maxWidth, maxHeight, baseWidth, baseHeight}; a
// member is absent when the program did not set it.
export async function normalHints(env, id) {
  const line = (await property(env, id, 'WM_NORMAL_HINTS')) ?? '';
  const hints = {};
  const pair = (label, width, height) => {
    const match = new RegExp(`program specified ${label}: (\\d+) by (\\d+)`).exec(line);
    if (match) { hints[width] = Number(match[1]); hints[height] = Number(match[2]); }
  };
  pair('minimum size', 'minWidth', 'minHeight');
  pair('maximum size', 'maxWidth', 'maxHeight');
  pair('base size', 'baseWidth', 'baseHeight');
  return hints;
}

// _MOTIF_WM_HINTS: {flags, functions, decorations, inputMode, status}, or null. GTK writes
// decorations 0 for an undecorated window (flags bit 2 = decorations given).
export async function motifHints(env, id) {
  const line = await property(env, id, '_MOTIF_WM_HINTS');
  if (!line) return null;
  const [flags, functions, decorations, inputMode, status] = (line.split('=')[1] ?? '')
    .split(',').map((value) => Number(value.trim()));
  return { flags, functions, decorations, inputMode, status };
}

// The real pointer (XTEST): these reach the window exactly as a user's mouse would.
export const mouseMove = (env, x, y) => runChecked('xdotool', ['mousemove', '--sync', String(x), String(y)], { env });
export const mouseDown = (env, button = 1) => runChecked('xdotool', ['mousedown', String(button)], { env });
export const mouseUp = (env, button = 1) => runChecked('xdotool', ['mouseup', String(button)], { env });

export async function pointerLocation(env) {
  const out = await runChecked('xdotool', ['getmouselocation', '--shell'], { env });
  return { x: Number(/^X=(-?\d+)/m.exec(out)[1]), y: Number(/^Y=(-?\d+)/m.exec(out)[1]) };
}

// Presses the primary button at `from`, moves to `to` in `steps` steps and releases there.
// `onPressed` runs while the button is held (e.g. to make the page start a window drag).
export async function drag(env, from, to, { steps = 10, pause = 20, onPressed } = {}) {
  await mouseMove(env, from.x, from.y);
  await mouseDown(env, 1);
  try {
    if (onPressed) await onPressed();
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
      const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
      await mouseMove(env, x, y);
      await new Promise((resolve) => setTimeout(resolve, pause));
    }
  } finally {
    await mouseUp(env, 1);
  }
}

// The X window the pointer is over, as xdotool reports it (the top-level window whose input
// region holds the pointer).
export async function windowUnderPointer(env) {
  const out = await runChecked('xdotool', ['getmouselocation', '--shell'], { env });
  return Number(/^WINDOW=(\d+)/m.exec(out)[1]);
}

// Gives a top-level window the WM_STATE property a window manager sets on the windows it
// manages; without one (these tests run none) xdotool names no window under the pointer.
export const markManaged = (env, id) =>
  runChecked('xprop', ['-id', String(id), '-f', 'WM_STATE', '32c', '-set', 'WM_STATE', '1,0'], { env });
