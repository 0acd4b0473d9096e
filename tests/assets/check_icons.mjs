#!/usr/bin/env node
// Checks the app icons: node tests/assets/check_icons.mjs [icons folder]
// The bundle PNGs and the hicolor PNGs have their named sizes and are RGBA; icon.icns and
// icon.ico are well-formed containers whose entries hold PNGs of the sizes they declare.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readChunks, readHeader } from '../../tools/art/png.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

const PNGS = [
  ['32x32.png', 32],
  ['128x128.png', 128],
  ['128x128@2x.png', 256],
  ...[16, 32, 48, 64, 128, 256, 512].map((s) => [`hicolor/${s}x${s}.png`, s]),
];
const ICNS_TYPES = { ic07: 128, ic08: 256, ic09: 512, ic10: 1024 };
const ICO_SIZES = [16, 32, 48, 256];

function pngSize(bytes) {
  const read = readChunks(bytes);
  if (read.error) return { error: read.error };
  const h = readHeader(read.chunks[0].data);
  if (h.width !== h.height) return { error: `not square: ${h.width}x${h.height}` };
  if (h.bitDepth !== 8 || h.colourType !== 6) return { error: `not 8-bit RGBA` };
  return { size: h.width };
}

function checkIcns(bytes) {
  const errors = [];
  if (bytes.toString('latin1', 0, 4) !== 'icns') return ['no icns magic'];
  if (bytes.readUInt32BE(4) !== bytes.length) errors.push(`declared length ${bytes.readUInt32BE(4)}, file has ${bytes.length}`);
  const seen = {};
  let at = 8;
  while (at + 8 <= bytes.length) {
    const type = bytes.toString('latin1', at, at + 4);
    const length = bytes.readUInt32BE(at + 4);
    if (length < 8 || at + length > bytes.length) return [...errors, `entry ${type} has a bad length ${length}`];
    const png = pngSize(bytes.subarray(at + 8, at + length));
    seen[type] = png.error ?? png.size;
    at += length;
  }
  if (at !== bytes.length) errors.push(`${bytes.length - at} trailing bytes`);
  for (const [type, size] of Object.entries(ICNS_TYPES)) {
    if (seen[type] !== size) errors.push(`${type} holds ${seen[type] ?? 'nothing'}, expected a ${size} px PNG`);
  }
  return errors;
}

function checkIco(bytes) {
  const errors = [];
  if (bytes.readUInt16LE(0) !== 0 || bytes.readUInt16LE(2) !== 1) return ['no ICO header'];
  const count = bytes.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const e = 6 + 16 * i;
    const declared = bytes[e] || 256;
    const length = bytes.readUInt32LE(e + 8);
    const offset = bytes.readUInt32LE(e + 12);
    if (offset + length > bytes.length) {
      errors.push(`entry ${i} runs past the end`);
      continue;
    }
    const png = pngSize(bytes.subarray(offset, offset + length));
    if (png.error) errors.push(`entry ${i}: ${png.error}`);
    else if (png.size !== declared || (bytes[e + 1] || 256) !== declared) errors.push(`entry ${i} declares ${declared} px, holds ${png.size} px`);
    sizes.push(declared);
  }
  if (sizes.join() !== ICO_SIZES.join()) errors.push(`sizes ${sizes.join()}, expected ${ICO_SIZES.join()}`);
  return errors;
}

const folder = resolve(process.argv[2] ?? join(ROOT, 'icons'));
const failures = [];
for (const [name, size] of PNGS) {
  const png = pngSize(readFileSync(join(folder, name)));
  if (png.error) failures.push(`${name}: ${png.error}`);
  else if (png.size !== size) failures.push(`${name}: ${png.size} px, expected ${size}`);
}
for (const e of checkIcns(readFileSync(join(folder, 'icon.icns')))) failures.push(`icon.icns: ${e}`);
for (const e of checkIco(readFileSync(join(folder, 'icon.ico')))) failures.push(`icon.ico: ${e}`);
if (failures.length) {
  for (const f of failures) console.error(`FAIL ${f}`);
  process.exit(1);
}
console.log('icons pass');
