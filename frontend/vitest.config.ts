import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Logic tests: plain modules and rune-based state, run in Node with Svelte's client runtime.
export default defineConfig({
  plugins: [svelte()],
  resolve: { conditions: ['browser'] },
  define: {
    __GLIMMERTON_API_ORIGIN__: JSON.stringify('https://api.example.test'),
    __GLIMMERTON_DASHBOARD_ORIGIN__: JSON.stringify('https://app.example.test'),
    __GLIMMERTON_WEBSITE_ORIGIN__: JSON.stringify('https://www.example.test'),
    __GLIMMERTON_PLATFORM__: JSON.stringify('linux'),
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: './tests/unit/client-environment.ts',
  },
});
