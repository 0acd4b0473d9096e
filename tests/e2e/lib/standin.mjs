// The local stand-in of the Glimmerton service (tools/standin/server.mjs) on a free loopback
// port, or on a fixed one (tests of a build whose origins point at it). It leaves by itself when its standard input closes, so it cannot outlive the test.
// Routes, scenarios and the control endpoint: tools/standin/README.md.
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, makeTempDir, removeTempDir, readFirstLine } from './process.mjs';
import { sourceDir } from './paths.mjs';

const START_LIMIT = 20000;
const REQUEST_LIMIT = 15000;

// port: 0 = any free port. extraArgs: e.g. ['--demo'].
export async function startStandin({ port: wantedPort = 0, extraArgs = [] } = {}) {
  const dir = makeTempDir('glimmerton-standin-');
  const log = path.join(dir, 'standin.log');
  const logFd = fs.openSync(log, 'a');
  const server = startProcess(process.execPath, [path.join(sourceDir(), 'tools/standin/server.mjs'),
    '--port', String(wantedPort), '--exit-on-stdin-close', ...extraArgs], { stdio: ['pipe', 'pipe', logFd], log });
  fs.closeSync(logFd);

  const stop = async () => {
    server.process.stdin.end();
    if ((await server.waitExit(3000)) === null) await server.stop();
    await server.stop();
    removeTempDir(dir);
  };

  let port;
  try {
    const line = await readFirstLine(server.process.stdout, START_LIMIT, 'stand-in port line');
    port = JSON.parse(line).port;
    if (!Number.isInteger(port) || port <= 0) throw new Error(`unexpected port line ${line}`);
  } catch (error) {
    const tail = server.logTail();
    await stop();
    throw new Error(`could not start the stand-in: ${error.message}\n${tail}`);
  }
  const origin = `http://127.0.0.1:${port}`;

  const request = async (method, urlPath, body) => {
    const response = await fetch(origin + urlPath, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_LIMIT),
    });
    const text = await response.text();
    return { status: response.status, text, json: () => JSON.parse(text) };
  };

  return {
    origin,
    port,
    request,
    // POST to a control path (e.g. '/__control/scenario' with {route, scenario}); throws
    // unless the stand-in answers 200.
    async control(controlPath, body = {}) {
      const reply = await request('POST', controlPath, body);
      if (reply.status !== 200) throw new Error(`stand-in refused ${controlPath}: ${reply.status} ${reply.text}`);
      return reply.text ? reply.json() : null;
    },
    setScenario(route, scenario) { return this.control('/__control/scenario', { route, scenario }); },
    reset() { return this.control('/__control/reset', {}); },
    async state() {
      const reply = await request('GET', '/__control/state');
      if (reply.status !== 200) throw new Error(`stand-in state: ${reply.status} ${reply.text}`);
      return reply.json();
    },
    stop,
  };
}
