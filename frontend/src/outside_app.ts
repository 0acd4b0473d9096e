// The bridge of a page opened outside the desktop app (a browser preview). Window calls have no
// window to act on and simply succeed; every command that needs the app is refused with the
// preview sentence, so callers handle it like any refused call.

import type { Bridge } from './shell';
import { ERRORS } from './texts';

const done = () => Promise.resolve(null);

export const outsideApp: Bridge = {
  // Window sizing is the one command with nothing to do outside the app.
  invoke: (command) => (command === 'set_expanded' ? done() : Promise.reject(new Error(ERRORS.preview))),
  // Nothing ever arrives on it.
  channel: () => ({ close() {} }),
  startDragging: done,
  close: done,
  painted: done,
};
