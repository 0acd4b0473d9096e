// Prints the gzip size of the built scripts and styles (sprite sheets excluded): what the page
// loads at start (the files index.html names) against the budget, and what it loads only when
// a screen is first opened (the skill monitoring screen's chunk).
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

const index = readFileSync(path.join(out, 'index.html'), 'utf8');
const atStart = (file) => index.includes(`/${path.relative(out, file).split(path.sep).join('/')}`);
let raw = 0;
let gzip = 0;
let laterRaw = 0;
let laterGzip = 0;
for (const file of files(out)) {
  if (!/\.(js|css)$/.test(file)) continue;
  const bytes = readFileSync(file);
  const packed = gzipSync(bytes, { level: 9 }).length;
  if (atStart(file)) {
    raw += bytes.length;
    gzip += packed;
  } else {
    laterRaw += bytes.length;
    laterGzip += packed;
  }
}
console.log(`front end: JS + CSS ${(raw / 1024).toFixed(1)} KB, gzip ${(gzip / 1024).toFixed(1)} KB (budget 60 KB)` +
  `; loaded when first opened: ${(laterRaw / 1024).toFixed(1)} KB, gzip ${(laterGzip / 1024).toFixed(1)} KB`);
if (gzip > BUDGET) {
  console.error('front end: over the 60 KB gzip budget');
  process.exit(1);
}
