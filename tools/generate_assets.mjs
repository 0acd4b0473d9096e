#!/usr/bin/env node
// Draws the mascot sprite sheets and the app icons from the vector sources in tools/art/
// and rasterises them with rsvg-convert (Debian: librsvg2-bin).
//
//   node tools/generate_assets.mjs [--scratch DIR]
//
// Writes the master sheets tools/art/sheets/{bird}-{action}.png (frames of 384 px), the
// sheets the page ships, frontend/src/assets/tovans/{bird}-{action}.png (the same layout
// with frames of 250 px: the perch draws a frame at 125 px, so this is its size at 2x and a
// sheet decodes to 2 MB instead of 4.7), icons/*, and, into the scratch folder (default
// build/art), the SVG sources of every image plus contact.png, a review sheet of all frames
// at full and at perch size.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, statSync, copyFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FRAME, frame, gradients, styleSheet } from './art/rig.mjs';
import { POSES, ACTIONS } from './art/poses.mjs';
import { redivo } from './art/redivo.mjs';
import { reveze } from './art/reveze.mjs';
import { iconSvg } from './art/icon.mjs';
import { icns, ico } from './art/containers.mjs';
import { decodeRgba, encodeRgba } from './art/png.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BIRDS = [redivo, reveze];
const COLUMNS = 4;
const ROWS = 2;
const SHEET_STEP = 4;
// The frame size of the shipped sheets: the perch's 125 px at a scale of 2.
const SHIPPED_FRAME = 250;

function parseArgs(argv) {
  const args = { scratch: join(ROOT, 'build', 'art') };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--scratch' && i + 1 < argv.length) args.scratch = resolve(argv[++i]);
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  return args;
}

function sheetSvg(bird, action) {
  const poses = POSES[action];
  if (poses.length !== COLUMNS * ROWS) throw new Error(`${action}: ${poses.length} poses`);
  const cells = poses
    .map((pose, i) => {
      const x = (i % COLUMNS) * FRAME;
      const y = Math.floor(i / COLUMNS) * FRAME;
      return `<g transform="translate(${x},${y})">${frame(bird, pose)}</g>`;
    })
    .join('\n');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${FRAME * COLUMNS}" height="${FRAME * ROWS}" viewBox="0 0 ${FRAME * COLUMNS} ${FRAME * ROWS}">
<style>${styleSheet(bird.palette.outline)}</style>
<defs>${gradients(bird)}</defs>
${cells}
</svg>
`;
}

function rasterise(svgPath, pngPath, width, height = width) {
  const sizeArgs = width ? ['-w', String(width), '-h', String(height)] : [];
  execFileSync('rsvg-convert', [...sizeArgs, '-f', 'png', '-o', pngPath, svgPath], { stdio: 'inherit' });
}

// Re-encodes rasteriser output compactly. With a quantising step, colour and partial
// alpha are rounded to multiples of it (4 is below what shows at the sprites' size and
// saves about a third), and fully transparent pixels lose their stray colour.
function compact(pngPath, step = 1) {
  const image = decodeRgba(readFileSync(pngPath));
  if (image.error) throw new Error(`${pngPath}: ${image.error}`);
  const px = image.pixels;
  for (let i = 0; i < px.length; i += 4) {
    if (px[i + 3] === 0) {
      px[i] = px[i + 1] = px[i + 2] = 0;
      continue;
    }
    const channels = px[i + 3] === 255 ? 3 : 4;
    for (let c = 0; c < channels; c++) px[i + c] = Math.min(255, Math.round(px[i + c] / step) * step);
    if (px[i + 3] === 0) px[i] = px[i + 1] = px[i + 2] = 0;
  }
  writeFileSync(pngPath, encodeRgba(image));
}

// The masters keep 2 px around every frame empty; scaled down, a wing tip's antialiasing can
// reach into that ring. Clearing it keeps neighbouring frames from bleeding into each other.
function clearFrameBorders(pngPath, frameSize, border = 2) {
  const image = decodeRgba(readFileSync(pngPath));
  if (image.error) throw new Error(`${pngPath}: ${image.error}`);
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      const fx = x % frameSize;
      const fy = y % frameSize;
      if (fx >= border && fy >= border && fx < frameSize - border && fy < frameSize - border) continue;
      image.pixels.fill(0, (y * image.width + x) * 4, (y * image.width + x) * 4 + 4);
    }
  }
  writeFileSync(pngPath, encodeRgba(image));
}

// librsvg loads images only from beside the SVG that refers to them.
function copyInto(file, folder) {
  const name = basename(file);
  copyFileSync(file, join(folder, name));
  return name;
}

function contactSheet(sheets, scratch) {
  // Full sheets at half size on the panel's colour, then every frame at perch size
  // (125 px) on dark and on light ground, to judge how the birds read.
  const half = { w: (FRAME * COLUMNS) / 2, h: (FRAME * ROWS) / 2 };
  const label = 28;
  const pad = 16;
  const perch = 125;
  const stripW = perch * 8;
  const width = Math.max(2 * half.w + 3 * pad, 2 * stripW + 3 * pad);
  let y = pad;
  let body = '';
  for (const action of ACTIONS) {
    BIRDS.forEach((bird, column) => {
      const x = pad + column * (half.w + pad);
      const data = copyInto(sheets[`${bird.name}-${action}`], scratch);
      body += `<text x="${x}" y="${y + 20}" font-family="sans-serif" font-size="18" fill="#ffb454">${bird.name}-${action}</text>`;
      body += `<image x="${x}" y="${y + label}" width="${half.w}" height="${half.h}" href="${data}"/>`;
    });
    y += label + half.h + pad;
  }
  for (const ground of ['#101217', '#e9e6df']) {
    for (const action of ACTIONS) {
      BIRDS.forEach((bird, column) => {
        const x = pad + column * (stripW + pad);
        const data = copyInto(sheets[`${bird.name}-${action}`], scratch);
        body += `<rect x="${x}" y="${y}" width="${stripW}" height="${perch}" fill="${ground}"/>`;
        body += `<svg x="${x}" y="${y}" width="${stripW}" height="${perch}" viewBox="0 0 ${FRAME * 8} ${FRAME}">`;
        for (let i = 0; i < 8; i++) {
          const sx = (i % COLUMNS) * FRAME;
          const sy = Math.floor(i / COLUMNS) * FRAME;
          body += `<svg x="${i * FRAME}" y="0" width="${FRAME}" height="${FRAME}" viewBox="${sx} ${sy} ${FRAME} ${FRAME}"><image width="${FRAME * COLUMNS}" height="${FRAME * ROWS}" href="${data}"/></svg>`;
        }
        body += '</svg>';
      });
      y += perch + 4;
    }
    y += pad;
  }
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${y}"><defs><linearGradient id="panel" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0b0b0f"/><stop offset="1" stop-color="#14161c"/></linearGradient></defs><rect width="100%" height="100%" fill="url(#panel)"/>${body}</svg>`;
  const svgPath = join(scratch, 'contact.svg');
  writeFileSync(svgPath, svg);
  rasterise(svgPath, join(scratch, 'contact.png'));
  return join(scratch, 'contact.png');
}

const ICON_PNGS = {
  '32x32.png': 32,
  '128x128.png': 128,
  '128x128@2x.png': 256,
};
const HICOLOR_SIZES = [16, 32, 48, 64, 128, 256, 512];
const ICNS_SIZES = { ic07: 128, ic08: 256, ic09: 512, ic10: 1024 };
const ICO_SIZES = [16, 32, 48, 256];

function renderIcons(scratch) {
  const svgPath = join(scratch, 'icon.svg');
  writeFileSync(svgPath, iconSvg(redivo));
  const sizes = new Set([...Object.values(ICON_PNGS), ...HICOLOR_SIZES, ...Object.values(ICNS_SIZES), ...ICO_SIZES]);
  const rendered = {};
  for (const size of sizes) {
    const out = join(scratch, `icon-${size}.png`);
    rasterise(svgPath, out, size);
    compact(out);
    rendered[size] = out;
  }
  const icons = join(ROOT, 'icons');
  mkdirSync(join(icons, 'hicolor'), { recursive: true });
  for (const [name, size] of Object.entries(ICON_PNGS)) copyFileSync(rendered[size], join(icons, name));
  for (const size of HICOLOR_SIZES) copyFileSync(rendered[size], join(icons, 'hicolor', `${size}x${size}.png`));
  const read = (size) => readFileSync(rendered[size]);
  writeFileSync(
    join(icons, 'icon.icns'),
    icns(Object.entries(ICNS_SIZES).map(([type, size]) => ({ type, png: read(size) }))),
  );
  writeFileSync(join(icons, 'icon.ico'), ico(ICO_SIZES.map((size) => ({ size, png: read(size) }))));
}

function main() {
  const { scratch } = parseArgs(process.argv.slice(2));
  mkdirSync(scratch, { recursive: true });
  const masterDir = join(ROOT, 'tools', 'art', 'sheets');
  const outDir = join(ROOT, 'frontend', 'src', 'assets', 'tovans');
  mkdirSync(masterDir, { recursive: true });
  mkdirSync(outDir, { recursive: true });

  const sheets = {};
  for (const bird of BIRDS) {
    for (const action of ACTIONS) {
      const name = `${bird.name}-${action}`;
      const svgPath = join(scratch, `${name}.svg`);
      const pngPath = join(masterDir, `${name}.png`);
      const shippedPath = join(outDir, `${name}.png`);
      writeFileSync(svgPath, sheetSvg(bird, action));
      rasterise(svgPath, pngPath);
      compact(pngPath, SHEET_STEP);
      rasterise(svgPath, shippedPath, SHIPPED_FRAME * COLUMNS, SHIPPED_FRAME * ROWS);
      compact(shippedPath, SHEET_STEP);
      clearFrameBorders(shippedPath, SHIPPED_FRAME);
      sheets[name] = pngPath;
      console.log(`${name}.png ${statSync(pngPath).size} bytes, shipped ${statSync(shippedPath).size} bytes`);
    }
  }
  console.log(`contact sheet: ${contactSheet(sheets, scratch)}`);
  renderIcons(scratch);
  console.log(`icons: ${join(ROOT, 'icons')}`);
}

main();
