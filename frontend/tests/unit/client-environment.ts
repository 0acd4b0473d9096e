// Runs the logic tests in Node but transforms modules for the browser, so rune-based state gets
// Svelte's client runtime (effects run) instead of the server one.
import type { Environment } from 'vitest/environments';

export default <Environment>{
  name: 'node-client',
  viteEnvironment: 'client',
  setup() {
    return { teardown() {} };
  },
};
