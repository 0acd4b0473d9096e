// What the window's shapes cost. Prints figures; asserts nothing.
//
//   node bench/window_shape_bench.mjs [--seconds 60] [--build build] [--baseline <build dir without shapes>]
//
// 1. One update on the main thread (bench_window_shape, without a compositor so that the
//    bounding shape is exercised too): the input region from the page's boxes, the bounding
//    region from a snapshot's alpha, and the snapshot's round trip.
// 2. CPU over `--seconds` of the program idling with its birds animating (panel open, no
//    service), summed over the UI and web processes, with and without a compositor. With
//    `--baseline`, the same program built without the shapes (e.g. main before they landed)
//    runs beside it, and the difference is what the shapes add.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { startStack, startDisplay, composeEnv, sleep, sourceDir, processTree } from '../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const seconds = Number(option('--seconds', 60));
const build = path.resolve(option('--build', path.join(sourceDir(), 'build')));
const baseline = option('--baseline', null);
const TICKS = 100; // USER_HZ


// utime + stime of each process of the tree, in seconds, by name.
function cpu(root) {
  const out = {};
  for (const pid of processTree(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[`${name}`] = (out[`${name}`] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICKS;
    } catch { /* gone */ }
  }
  return out;
}

async function idleCpu(binary, composite) {
  const stack = await startStack({ display: { composite } });
  const { env } = stack;
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  try {
    await sleep(8000); // start-up and first paint settle
    const before = cpu(child.pid);
    await sleep(seconds * 1000);
    const after = cpu(child.pid);
    const used = {};
    for (const [name, value] of Object.entries(after)) used[name] = value - (before[name] ?? 0);
    return used;
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
    await stack.stop();
  }
}

const percent = (used) => Object.entries(used).map(([name, s]) => `${name} ${((100 * s) / seconds).toFixed(2)} %`).join(', ');
const total = (used) => Object.values(used).reduce((a, b) => a + b, 0);

// 1. One update.
{
  const display = await startDisplay({ composite: false });
  const bench = path.join(build, 'bench', 'bench_window_shape');
  const binary = fs.existsSync(bench) ? bench : path.join(build, 'bench_window_shape');
  console.log(execFileSync(binary, [], { env: composeEnv(display.env), encoding: 'utf8' }).trim());
  await display.stop();
}

// 2. Idle animation.
const programs = [['shapes', path.join(build, 'glimmerton-tovan')]];
if (baseline) programs.push(['baseline', path.join(path.resolve(baseline), 'glimmerton-tovan')]);
for (const composite of [true, false]) {
  const results = {};
  for (const [label, binary] of programs) {
    results[label] = await idleCpu(binary, composite);
    console.log(`${composite ? 'composited  ' : 'uncomposited'} ${label.padEnd(8)} ${seconds} s idle: ` +
      `${((100 * total(results[label])) / seconds).toFixed(2)} % of a core (${percent(results[label])})`);
  }
  if (results.baseline)
    console.log(`${composite ? 'composited  ' : 'uncomposited'} added by the shapes: ` +
      `${((100 * (total(results.shapes) - total(results.baseline))) / seconds).toFixed(2)} % of a core`);
}
