#!/usr/bin/env node
// Checks the mascot sprite sheets the page plays:
//   node tests/assets/check_sprite_sheets.mjs [folder frame]
// (default: the shipped sheets, frontend/src/assets/tovans, frames of 250 px; the masters
// are checked with tools/art/sheets 384)
// Each sheet must be a 1000x500, 8-bit, non-interlaced RGBA PNG of 8 frames of 250x250
// (4 columns, 2 rows) whose frames have a fully transparent border and corners, show a
// bird, and differ visibly from the frame played before them. Frame 0 of look and reaction
// must match idle's frame 0, since the page switches to those sheets from the resting pose.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodeRgba, readChunks, readHeader } from '../../tools/art/png.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const FRAME = Number(process.argv[3] ?? 250);
const COLUMNS = 4;
const ROWS = 2;
const BIRDS = ['redivo', 'reveze'];
const ACTIONS = ['idle', 'look', 'reaction', 'hop', 'flight', 'stretch'];
// The order in which the page shows frames; 0 is the resting pose it returns to.
const PLAYED = {
  idle: [0, 2, 3, 4, 5, 0],
  look: [0, 1, 2, 3, 4, 6, 7, 0],
  reaction: [0, 1, 2, 3, 7, 0],
  hop: [0, 1, 2, 3, 4, 5, 6, 7, 0],
  flight: [0, 1, 2, 3, 4, 5, 6, 7, 0],
  stretch: [0, 1, 2, 3, 4, 5, 6, 7, 0],
};
const CORNER = Math.floor((24 * FRAME) / 384); // px square at each frame corner that must be empty
const BORDER = 2; // px ring around each frame that must be empty (no bleeding when scaled)
const MIN_VISIBLE = 0.04; // share of a frame's pixels that must be mostly opaque
const MIN_CHANGE = 0.01; // share of pixels that must change between played frames (a blink is ~1.5%)
const MAX_REST_CHANGE = 0.002; // share of pixels frame 0 of look/reaction may differ from idle's

function framePixel(sheet, frame, x, y) {
  const fx = (frame % COLUMNS) * FRAME + x;
  const fy = Math.floor(frame / COLUMNS) * FRAME + y;
  return (fy * sheet.width + fx) * 4;
}

function emptyArea(sheet, frame) {
  const bad = [];
  for (let y = 0; y < FRAME; y++) {
    for (let x = 0; x < FRAME; x++) {
      const nearCorner = (x < CORNER || x >= FRAME - CORNER) && (y < CORNER || y >= FRAME - CORNER);
      const onBorder = x < BORDER || y < BORDER || x >= FRAME - BORDER || y >= FRAME - BORDER;
      if ((nearCorner || onBorder) && sheet.pixels[framePixel(sheet, frame, x, y) + 3] !== 0) bad.push([x, y]);
    }
  }
  return bad;
}

function visibleShare(sheet, frame) {
  let count = 0;
  for (let y = 0; y < FRAME; y++) {
    for (let x = 0; x < FRAME; x++) if (sheet.pixels[framePixel(sheet, frame, x, y) + 3] >= 128) count++;
  }
  return count / (FRAME * FRAME);
}

// Share of pixels whose premultiplied colour or alpha differs by more than a faint step.
export function changedShare(a, frameA, b, frameB) {
  let count = 0;
  for (let y = 0; y < FRAME; y++) {
    for (let x = 0; x < FRAME; x++) {
      const i = framePixel(a, frameA, x, y);
      const j = framePixel(b, frameB, x, y);
      const alphaA = a.pixels[i + 3];
      const alphaB = b.pixels[j + 3];
      let diff = Math.abs(alphaA - alphaB);
      for (let c = 0; c < 3; c++) {
        diff = Math.max(diff, Math.abs((a.pixels[i + c] * alphaA - b.pixels[j + c] * alphaB) / 255));
      }
      if (diff > 40) count++;
    }
  }
  return count / (FRAME * FRAME);
}

function checkSheet(path) {
  const errors = [];
  const bytes = readFileSync(path);
  const chunks = readChunks(bytes);
  if (chunks.error) return { errors: [chunks.error] };
  const h = readHeader(chunks.chunks[0].data);
  const expect = [
    ['width', h.width, FRAME * COLUMNS],
    ['height', h.height, FRAME * ROWS],
    ['bit depth', h.bitDepth, 8],
    ['colour type', h.colourType, 6],
    ['compression', h.compression, 0],
    ['filter method', h.filter, 0],
    ['interlace', h.interlace, 0],
  ];
  for (const [what, got, want] of expect) if (got !== want) errors.push(`${what} is ${got}, expected ${want}`);
  if (errors.length) return { errors };
  const sheet = decodeRgba(bytes);
  if (sheet.error) return { errors: [sheet.error] };
  for (let f = 0; f < COLUMNS * ROWS; f++) {
    const bad = emptyArea(sheet, f);
    if (bad.length) errors.push(`frame ${f}: ${bad.length} painted pixels in its corners or border, first at ${bad[0]}`);
    const share = visibleShare(sheet, f);
    if (share < MIN_VISIBLE) errors.push(`frame ${f}: only ${(share * 100).toFixed(2)}% of it is visible`);
  }
  return { errors, sheet, bytes: bytes.length };
}

function main() {
  const folder = resolve(process.argv[2] ?? join(ROOT, 'frontend', 'src', 'assets', 'tovans'));
  const failures = [];
  const expected = BIRDS.flatMap((b) => ACTIONS.map((a) => `${b}-${a}.png`));
  const present = new Set(readdirSync(folder).filter((f) => f.endsWith('.png')));
  for (const name of expected) if (!present.has(name)) failures.push(`${name}: missing`);

  const sheets = {};
  for (const name of expected.filter((e) => present.has(e))) {
    const { errors, sheet, bytes } = checkSheet(join(folder, name));
    for (const e of errors) failures.push(`${name}: ${e}`);
    if (sheet) sheets[name] = sheet;
    console.log(`${name}: ${bytes ?? '?'} bytes${errors.length ? ', FAILED' : ''}`);
  }

  let smallest = { share: Infinity };
  for (const bird of BIRDS) {
    for (const action of ACTIONS) {
      const name = `${bird}-${action}.png`;
      const sheet = sheets[name];
      if (!sheet) continue;
      const order = PLAYED[action];
      for (let i = 1; i < order.length; i++) {
        const share = changedShare(sheet, order[i - 1], sheet, order[i]);
        if (share < smallest.share) smallest = { share, where: `${name} ${order[i - 1]}->${order[i]}` };
        if (share < MIN_CHANGE) {
          failures.push(`${name}: frames ${order[i - 1]} and ${order[i]} differ in only ${(share * 100).toFixed(2)}% of pixels`);
        }
      }
      const idle = sheets[`${bird}-idle.png`];
      if ((action === 'look' || action === 'reaction') && idle) {
        const share = changedShare(idle, 0, sheet, 0);
        if (share > MAX_REST_CHANGE) {
          failures.push(`${name}: frame 0 differs from the resting pose in ${(share * 100).toFixed(2)}% of pixels`);
        }
      }
    }
  }

  if (smallest.where) console.log(`smallest change between played frames: ${(smallest.share * 100).toFixed(2)}% (${smallest.where})`);
  if (failures.length) {
    for (const f of failures) console.error(`FAIL ${f}`);
    process.exit(1);
  }
  console.log(`all ${expected.length} sprite sheets pass`);
}

main();
