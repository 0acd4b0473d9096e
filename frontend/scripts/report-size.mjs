// Prints the gzip size of the built scripts and styles (sprite sheets excluded) and fails past the budget.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, '..', process.env.GLIMMERTON_FRONTEND_OUT || 'dist');
const BUDGET = 60 * 1024;

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) yield* files(full);
    else yield full;
  }
}

let raw = 0;
let gzip = 0;
for (const file of files(out)) {
  if (!/\.(js|css)$/.test(file)) continue;
  const bytes = readFileSync(file);
  raw += bytes.length;
  gzip += gzipSync(bytes, { level: 9 }).length;
}
console.log(`front end: JS + CSS ${(raw / 1024).toFixed(1)} KB, gzip ${(gzip / 1024).toFixed(1)} KB (budget 60 KB)`);
if (gzip > BUDGET) {
  console.error('front end: over the 60 KB gzip budget');
  process.exit(1);
}
