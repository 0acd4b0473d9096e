import { defineConfig } from 'vitest/config';

// Rendered-page tests: the built page in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
