// The sprite sheets, found by their source names; the build gives each a content-hashed address.
// A missing sheet leaves the mascot without artwork rather than breaking the build.

import type { Action, Bird } from './animation';

const SHEETS = import.meta.glob<string>('../assets/tovans/*.png', {
  eager: true,
  query: '?url',
  import: 'default',
});

export function sheetUrl(bird: Bird, action: Action): string | undefined {
  return SHEETS[`../assets/tovans/${bird}-${action}.png`];
}
