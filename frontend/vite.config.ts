import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { markedLexerOnly } from './scripts/marked-lexer-only';

const here = path.dirname(fileURLToPath(import.meta.url));

// Deployment settings come from the build environment; production values when unset.
function setting(name: string, fallback: string): string {
  const value = process.env[name];
  return value && value.trim() !== '' ? value.trim() : fallback;
}

function platform(name: string): string {
  if (name !== 'linux' && name !== 'macos') throw new Error(`GLIMMERTON_PLATFORM must be linux or macos, not ${name}`);
  return name;
}

export const outDir = path.resolve(here, setting('GLIMMERTON_FRONTEND_OUT', 'dist'));

export default defineConfig({
  plugins: [svelte(), markedLexerOnly()],
  base: '/',
  define: {
    __GLIMMERTON_API_ORIGIN__: JSON.stringify(setting('GLIMMERTON_API_ORIGIN', 'https://api.glimmerton.io')),
    __GLIMMERTON_DASHBOARD_ORIGIN__: JSON.stringify(
      setting('GLIMMERTON_DASHBOARD_ORIGIN', 'https://app.glimmerton.io'),
    ),
    __GLIMMERTON_WEBSITE_ORIGIN__: JSON.stringify(setting('GLIMMERTON_WEBSITE_ORIGIN', 'https://glimmerton.io')),
    // Which form of the texts that name the platform the page shows (src/support/shared_texts.json).
    __GLIMMERTON_PLATFORM__: JSON.stringify(platform(setting('GLIMMERTON_PLATFORM', 'linux'))),
  },
  build: {
    outDir,
    emptyOutDir: true,
    // Sheets must stay files: the page may not load large data: URLs lazily and the shell embeds every file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    reportCompressedSize: false,
  },
  preview: { host: '127.0.0.1', strictPort: false },
});
