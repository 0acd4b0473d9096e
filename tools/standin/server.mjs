#!/usr/bin/env node
// Local stand-in of the Glimmerton service (API, dashboard and website on one origin) for
// tests and demos. Listens on 127.0.0.1 only. Routes come from routes/*.mjs; failure
// scenarios are switched per route through POST /__control/scenario. See README.md.
//
//   node tools/standin/server.mjs --port 0 [--demo] [--exit-on-stdin-close]
//
// Prints exactly one line, {"port": N}, on stdout once it listens; logs go to stderr.
import http from 'node:http';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const CONTROL_BODY_LIMIT = 1024 * 1024;
const RECENT_REQUESTS = 100;
const RECORDED_BODY_CHARS = 10000;

function parseArgs(argv) {
  const options = { port: 0, demo: false, exitOnStdinClose: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--port') {
      const value = Number(argv[++i]);
      if (!Number.isInteger(value) || value < 0 || value > 65535) usage(`invalid port: ${argv[i]}`);
      options.port = value;
    } else if (arg === '--demo') {
      options.demo = true;
    } else if (arg === '--exit-on-stdin-close') {
      options.exitOnStdinClose = true;
    } else {
      usage(`unknown argument: ${arg}`);
    }
  }
  return options;
}

function usage(problem) {
  process.stderr.write(`standin: ${problem}\nusage: node server.mjs --port N [--demo] [--exit-on-stdin-close]\n`);
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// An error whose status becomes the answer when a handler throws it.
function httpError(status, message) {
  return Object.assign(new Error(message), { status });
}

// ---- scenarios ---------------------------------------------------------------------------

// Short names for the common scenarios; an object gives full control (README.md).
const NAMED_SCENARIOS = {
  html: { html: true },
  'invalid-json': { invalidJson: true },
  redirect: { redirect: '/moved' },
  'slow-headers': { delayHeadersMs: 1000 },
  'slow-body': { slowBodyMs: 200 },
  'cut-body': { cutBody: true },
  hang: { hang: true },
};

const NUMBER_KEYS = ['status', 'delayHeadersMs', 'slowBodyMs', 'pieces', 'cutAfterBytes'];
const BOOLEAN_KEYS = ['html', 'invalidJson', 'cutBody', 'hang'];
const STRING_KEYS = ['redirect', 'body', 'contentType'];

// Returns the scenario object, null to clear, or throws a 400 error.
function normalizeScenario(value) {
  if (value === null || value === 'none' || value === 'ok') return null;
  if (typeof value === 'number') value = { status: value };
  if (typeof value === 'string') {
    if (/^[1-5][0-9][0-9]$/.test(value)) return { status: Number(value) };
    if (!(value in NAMED_SCENARIOS)) throw httpError(400, `unknown scenario name: ${value}`);
    return { ...NAMED_SCENARIOS[value] };
  }
  if (typeof value !== 'object' || Array.isArray(value)) throw httpError(400, 'scenario must be an object, a name or null');
  for (const key of NUMBER_KEYS) {
    if (key in value && (!Number.isInteger(value[key]) || value[key] < 0)) throw httpError(400, `${key} must be a non-negative integer`);
  }
  if ('status' in value && (value.status < 100 || value.status > 599)) throw httpError(400, 'status must be 100..599');
  for (const key of BOOLEAN_KEYS) {
    if (key in value && typeof value[key] !== 'boolean') throw httpError(400, `${key} must be a boolean`);
  }
  for (const key of STRING_KEYS) {
    if (key in value && typeof value[key] !== 'string') throw httpError(400, `${key} must be a string`);
  }
  if ('headers' in value && (typeof value.headers !== 'object' || value.headers === null || Array.isArray(value.headers))) {
    throw httpError(400, 'headers must be an object');
  }
  return { ...value };
}

// ---- state and context -------------------------------------------------------------------

const options = parseArgs(process.argv.slice(2));
const state = {};
const routeModules = [];
let origin = '';

function resetState() {
  for (const key of Object.keys(state)) delete state[key];
  Object.assign(state, { demo: options.demo, scenarios: {}, counters: {}, requests: [] });
  for (const module of routeModules) module.init?.(state);
}

function readBody(req, limit = CONTROL_BODY_LIMIT) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      if (size > limit) return; // drained and dropped, so that the 413 answer can still go out
      size += chunk.length;
      if (size > limit) {
        chunks.length = 0;
        reject(httpError(413, 'Request body too large'));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (size > limit) return;
      const text = Buffer.concat(chunks).toString('utf8');
      if (req.record) req.record.body = text.slice(0, RECORDED_BODY_CHARS);
      resolve(text);
    });
    req.on('error', reject);
  });
}

// Parses a JSON body; throws a 400 error when it is not JSON.
async function readJson(req, limit) {
  const text = await readBody(req, limit);
  try {
    return JSON.parse(text);
  } catch {
    throw httpError(400, 'Request body is not JSON');
  }
}

function writeAsync(res, bytes) {
  return new Promise((resolve) => res.write(bytes, () => resolve()));
}

// Sends a complete answer, applying the body scenarios (slowBodyMs, cutBody) of the route.
async function send(res, status, headers, body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body ?? '', 'utf8');
  const scenario = res.scenario ?? null;
  res.writeHead(status, { ...headers, 'Content-Length': bytes.length });
  if (scenario?.cutBody) {
    // The full length is announced; the connection dies part-way through the body.
    const cut = Math.min(scenario.cutAfterBytes ?? Math.floor(bytes.length / 2), Math.max(bytes.length - 1, 0));
    await writeAsync(res, bytes.subarray(0, cut));
    res.socket?.destroy();
    return;
  }
  if (scenario?.slowBodyMs) {
    const pieces = Math.max(1, Math.min(scenario.pieces ?? 4, bytes.length || 1));
    const size = Math.ceil(bytes.length / pieces);
    for (let offset = 0; offset < bytes.length; offset += size) {
      if (offset > 0) await sleep(scenario.slowBodyMs);
      if (res.destroyed) return;
      await writeAsync(res, bytes.subarray(offset, offset + size));
    }
    res.end();
    return;
  }
  res.end(bytes);
}

const sendJson = (res, status, value) => send(res, status, { 'Content-Type': 'application/json' }, JSON.stringify(value));
const sendHtml = (res, status, html) => send(res, status, { 'Content-Type': 'text/html; charset=utf-8' }, html);

function bearer(req) {
  const match = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  return match ? match[1] : null;
}

const ctx = {
  state,
  get origin() {
    return origin;
  },
  scenarioFor: (routeName) => state.scenarios[routeName] ?? null,
  readBody,
  readJson,
  send,
  sendJson,
  sendHtml,
  escapeHtml,
  bearer,
  sleep,
  httpError,
};

// ---- routes ------------------------------------------------------------------------------

async function loadRoutes() {
  const dir = path.join(HERE, 'routes');
  const files = (await readdir(dir)).filter((name) => name.endsWith('.mjs')).sort();
  const routes = [];
  const names = new Set();
  for (const file of files) {
    const module = await import(pathToFileURL(path.join(dir, file)).href);
    if (typeof module.default !== 'function') throw new Error(`${file}: no default export routes(ctx)`);
    routeModules.push(module);
    module.init?.(state);
    for (const route of module.default(ctx)) {
      if (typeof route.method !== 'string' || typeof route.handler !== 'function') throw new Error(`${file}: route needs method and handler`);
      if (typeof route.path !== 'string' && !(route.path instanceof RegExp)) throw new Error(`${file}: path must be a string or RegExp`);
      const name = route.name ?? `${route.method.toUpperCase()} ${route.path}`;
      if (names.has(name)) throw new Error(`${file}: duplicate route name ${name}`);
      names.add(name);
      routes.push({ ...route, method: route.method.toUpperCase(), name });
    }
  }
  return routes;
}

function matchPath(route, pathname) {
  if (typeof route.path === 'string') return route.path === pathname ? [] : null;
  route.path.lastIndex = 0;
  const match = route.path.exec(pathname);
  if (!match) return null;
  return match.groups ? { ...match.groups } : match.slice(1);
}

// Generic scenarios that replace the route's own answer.
async function dispatch(route, req, res) {
  const scenario = ctx.scenarioFor(route.name);
  res.scenario = scenario;
  if (scenario?.delayHeadersMs) await sleep(scenario.delayHeadersMs);
  if (scenario?.hang) return; // no answer at all; the client's time-out ends it
  if (res.destroyed) return;
  const extra = scenario?.headers ?? {};
  if (scenario?.redirect !== undefined) {
    return send(res, scenario.status ?? 302, { ...extra, Location: scenario.redirect }, '');
  }
  if (scenario?.html) {
    return send(res, scenario.status ?? 200, { ...extra, 'Content-Type': 'text/html; charset=utf-8' }, '<!doctype html><html><head><title>Maintenance</title></head><body><h1>We will be right back</h1></body></html>\n');
  }
  if (scenario?.invalidJson) {
    return send(res, scenario.status ?? 200, { 'Content-Type': 'application/json', ...extra }, '{"games": [{"gameId": ');
  }
  if (scenario && ('status' in scenario || 'json' in scenario || 'body' in scenario)) {
    const status = scenario.status ?? 200;
    let body = scenario.body;
    let contentType = scenario.contentType ?? 'text/plain; charset=utf-8';
    if ('json' in scenario || body === undefined) {
      body = JSON.stringify('json' in scenario ? scenario.json : { error: `Scenario status ${status}` });
      contentType = scenario.contentType ?? 'application/json';
    }
    return send(res, status, { 'Content-Type': contentType, ...extra }, body);
  }
  return route.handler(req, res, ctx);
}

async function control(req, res, pathname, routes) {
  if (req.method === 'GET' && pathname === '/__control/state') {
    return sendJson(res, 200, state);
  }
  if (req.method === 'POST' && pathname === '/__control/scenario') {
    const body = await readJson(req);
    if (typeof body?.route !== 'string' || !('scenario' in body)) throw httpError(400, 'expected {"route": "...", "scenario": ...}');
    if (!routes.some((route) => route.name === body.route)) {
      throw httpError(400, `unknown route ${body.route}; known: ${routes.map((route) => route.name).join(', ')}`);
    }
    const scenario = normalizeScenario(body.scenario);
    if (scenario === null) delete state.scenarios[body.route];
    else state.scenarios[body.route] = scenario;
    return sendJson(res, 200, { route: body.route, scenario });
  }
  if (req.method === 'POST' && pathname === '/__control/reset') {
    resetState();
    return sendJson(res, 200, { reset: true });
  }
  if (req.method === 'POST' && pathname === '/__control/demo') {
    const body = await readJson(req);
    if (typeof body?.enabled !== 'boolean') throw httpError(400, 'expected {"enabled": true|false}');
    state.demo = body.enabled;
    return sendJson(res, 200, { demo: state.demo });
  }
  return false;
}

async function handle(req, res, routes) {
  const url = new URL(req.url, 'http://127.0.0.1');
  req.pathname = url.pathname;
  req.query = url.searchParams;
  try {
    if (url.pathname.startsWith('/__control/') && (await control(req, res, url.pathname, routes)) !== false) return;
    let pathMatched = false;
    for (const route of routes) {
      const params = matchPath(route, url.pathname);
      if (params === null) continue;
      pathMatched = true;
      if (route.method !== req.method) continue;
      req.params = params;
      state.counters[route.name] = (state.counters[route.name] ?? 0) + 1;
      req.record = { route: route.name, method: req.method, path: req.url, headers: { ...req.headers } };
      state.requests.push(req.record);
      if (state.requests.length > RECENT_REQUESTS) state.requests.shift();
      return await dispatch(route, req, res);
    }
    return await sendJson(res, pathMatched ? 405 : 404, { error: pathMatched ? 'Method not allowed' : 'Not found' });
  } catch (error) {
    if (!error.status) process.stderr.write(`standin: ${req.method} ${req.url}: ${error.stack ?? error}\n`);
    if (res.headersSent) res.destroy();
    else sendJson(res, error.status ?? 500, { error: error.status ? error.message : 'Internal error' });
  }
}

async function main() {
  const routes = await loadRoutes();
  resetState();
  const server = http.createServer((req, res) => {
    handle(req, res, routes);
  });
  server.on('clientError', (error, socket) => socket.destroy());

  const stop = () => {
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.exitOnStdinClose) {
    // The parent (a test) holds our stdin; when it goes away, so do we.
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }

  server.listen(options.port, '127.0.0.1', () => {
    const { port } = server.address();
    origin = `http://127.0.0.1:${port}`;
    process.stdout.write(`{"port": ${port}}\n`);
  });
  server.on('error', (error) => {
    process.stderr.write(`standin: ${error.message}\n`);
    process.exit(1);
  });
}

main().catch((error) => {
  process.stderr.write(`standin: ${error.stack ?? error}\n`);
  process.exit(1);
});
