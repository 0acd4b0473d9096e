// The window's cold start and memory, against a bare GTK 3 + WebKitGTK window that serves
// the same page the same way (bench/window/bare_window.cpp). Prints figures; asserts nothing.
//
//   node bench/window_start_bench.mjs [--runs 20] [--build build]
//
// Start: whole-process time from launch until the page has painted its first frame (the
// page then closes the window, so the process ends), runs alternating app, bare, app, ...
// under one private Xvfb. Memory: resident set summed over the UI, web and network
// processes once the page has loaded and settled (proportional set size where readable).
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startStack, sleep, sourceDir, processTree } from '../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const runs = Number(option('--runs', 20));
const build = path.resolve(option('--build', path.join(sourceDir(), 'build')));
const programs = {
  app: { paint: path.join(build, 'bench-paint', 'glimmerton-tovan'), memory: path.join(build, 'bench-memory', 'glimmerton-tovan') },
  bare: { paint: path.join(build, 'bench_bare_window_paint'), memory: path.join(build, 'bench_bare_window_memory') },
};
for (const set of Object.values(programs))
  for (const file of Object.values(set))
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the benchmarks first (cmake --build ${build})`);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function timeRun(binary, env) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: 'ignore' });
    const limit = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(limit);
      if (code !== 0) reject(new Error(`${binary} exited with ${code}`));
      else resolve(Number(process.hrtime.bigint() - start) / 1e6);
    });
  });
}


function memoryOf(pids) {
  let rss = 0, pss = 0;
  const names = [];
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      names.push(fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
    } catch { /* gone */ }
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, names };
}

async function measureMemory(binary, env) {
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  await sleep(4500);  // loaded and settled; the page holds the window open for 6 s
  const memory = memoryOf(processTree(child.pid));
  child.kill('SIGTERM');
  await new Promise((resolve) => child.on('exit', resolve));
  return memory;
}

const stack = await startStack({ bus: { keyring: false } });
const { env } = stack;
try {
  const times = { app: [], bare: [] };
  await timeRun(programs.app.paint, env);  // warm the caches once each
  await timeRun(programs.bare.paint, env);
  for (let i = 0; i < runs; i++) {
    times.app.push(await timeRun(programs.app.paint, env));
    times.bare.push(await timeRun(programs.bare.paint, env));
  }
  const ratios = times.app.map((t, i) => t / times.bare[i]);
  console.log(`cold start to first paint, ${runs} alternating runs each (ms)`);
  for (const name of ['app', 'bare'])
    console.log(`  ${name.padEnd(5)} median ${median(times[name]).toFixed(0)}  min ${Math.min(...times[name]).toFixed(0)}  max ${Math.max(...times[name]).toFixed(0)}`);
  console.log(`  ratio app/bare, median of pairs: ${median(ratios).toFixed(3)}`);

  const memory = { app: [], bare: [] };
  for (let i = 0; i < 3; i++) {
    memory.app.push(await measureMemory(programs.app.memory, env));
    memory.bare.push(await measureMemory(programs.bare.memory, env));
  }
  console.log('memory after load, summed over the UI, web and network processes (MiB, median of 3)');
  for (const name of ['app', 'bare']) {
    const m = memory[name];
    console.log(`  ${name.padEnd(5)} rss ${median(m.map((x) => x.rssMiB)).toFixed(1)}  pss ${median(m.map((x) => x.pssMiB)).toFixed(1)}  (${m[0].names.join(', ')})`);
  }
  console.log(`  ratio app/bare: rss ${(median(memory.app.map((x) => x.rssMiB)) / median(memory.bare.map((x) => x.rssMiB))).toFixed(3)}` +
              `  pss ${(median(memory.app.map((x) => x.pssMiB)) / median(memory.bare.map((x) => x.pssMiB))).toFixed(3)}`);
} finally {
  await stack.stop();
}
