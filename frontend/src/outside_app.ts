// The bridge of a page opened outside the desktop app (a browser preview). Window calls have no
// window to act on and simply succeed; every command that needs the app is refused with the
// preview sentence, so callers handle it like any refused call.

import type { Bridge } from './shell';
import { ERRORS } from './texts';

/** Window sizing is the one command with nothing to do outside the app. */
const WINDOW_COMMANDS: ReadonlySet<string> = new Set(['set_expanded']);

export class NotInApp extends Error {
  constructor() {
    super(ERRORS.preview);
    this.name = 'NotInApp';
  }
}

export const outsideApp: Bridge = {
  invoke: (command) => (WINDOW_COMMANDS.has(command) ? Promise.resolve(null) : Promise.reject(new NotInApp())),
  // Nothing ever arrives on it.
  channel: () => ({ close() {} }),
  startDragging: () => Promise.resolve(null),
  close: () => Promise.resolve(null),
  label: () => Promise.resolve(''),
  painted: () => Promise.resolve(null),
};
