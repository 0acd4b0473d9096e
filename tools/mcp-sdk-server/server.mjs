// A Glimmerton-like MCP server built on the official MCP TypeScript SDK, for the desktop's
// MCP client tests. Stateless Streamable HTTP: a new server and transport for every
// request, as the SDK requires in that mode.
//
//   node server.mjs --token=KEY [--port=0] [--mode=json|sse] [--log=FILE] [--exit-on-stdin-close]
//
// Listens on 127.0.0.1 only and prints one line {"port": N} once listening. Requests
// without "Authorization: Bearer KEY" get 401. --mode=json answers plain JSON bodies;
// --mode=sse (the default) answers event streams, and every tool call sends a logging
// notification on the response stream before its result. --log appends one JSON line per
// POST (headers of interest, the JSON-RPC id and method, the tool call's params) so tests
// can see what reached the server; the Authorization value itself is never written.
//
// Tools: the eight read-only tools the desktop allows, plus `update_game_notes`, which it
// must never offer. Test hook: a call whose arguments hold `resultBytes` N answers a
// result whose compact JSON text is exactly N bytes long.
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:http';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import * as z from 'zod';

function parseArgs(argv) {
  const options = { port: 0, mode: 'sse', token: null, log: null, exitOnStdinClose: false };
  for (const arg of argv) {
    if (arg === '--exit-on-stdin-close') {
      options.exitOnStdinClose = true;
      continue;
    }
    const match = /^--([a-z]+)=(.*)$/s.exec(arg);
    if (!match || !['port', 'mode', 'token', 'log'].includes(match[1])) throw new Error(`unknown argument: ${arg}`);
    options[match[1]] = match[2];
  }
  if (!options.token) throw new Error('--token=KEY is required');
  if (options.mode !== 'json' && options.mode !== 'sse') throw new Error('--mode must be json or sse');
  options.port = Number(options.port);
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error('bad --port');
  return options;
}

const STUDIO = {
  name: 'Lanternfish Studio',
  games: [
    { gameId: 'moonfall', name: 'Moonfall Tactics', environment: 'production', genre: 'tactics',
      brief: 'Turn-based squad tactics on a drifting moon. Core loop: scout, position, strike.' },
    { gameId: 'ember-run', name: 'Ember Run', environment: 'staging', genre: 'runner',
      brief: 'Endless runner through a burning forest; short sessions, daily challenges.' },
  ],
  playtests: [
    { jobId: 'pt-101', gameId: 'moonfall', status: 'complete', players: 24, title: 'Tutorial pacing' },
    { jobId: 'pt-102', gameId: 'moonfall', status: 'running', players: 12, title: 'Late-game economy' },
    { jobId: 'pt-201', gameId: 'ember-run', status: 'complete', players: 40, title: 'First-run retention' },
  ],
  findings: {
    'pt-101': [
      { severity: 'high', summary: '9 of 24 players skipped the cover tutorial and lost mission 2.' },
      { severity: 'low', summary: 'Camera rotation hint shown too late.' },
    ],
    'pt-201': [{ severity: 'medium', summary: 'Median first run lasted 74 seconds; players missed the dash.' }],
  },
};

// A result whose compact JSON text is exactly `bytes` long (for size-limit tests).
function sizedResult(bytes) {
  const empty = JSON.stringify({ content: [{ type: 'text', text: '' }] }).length;
  return { content: [{ type: 'text', text: 'x'.repeat(Math.max(0, bytes - empty)) }] };
}

function textResult(value) {
  return { content: [{ type: 'text', text: JSON.stringify(value) }] };
}

function errorResult(message) {
  return { content: [{ type: 'text', text: message }], isError: true };
}

function findGame(gameId) {
  return STUDIO.games.find((g) => g.gameId === gameId);
}

// name → [description, zod input shape, handler(args)]
const TOOLS = {
  run_sql: ['Run a read-only SQL query over the studio warehouse.',
    { query: z.string() },
    ({ query }) => textResult({ query, columns: ['game_id', 'sessions'], rows: [['moonfall', 1840], ['ember-run', 9120]] })],
  list_games: ['List the studio games.', {},
    () => textResult({ games: STUDIO.games.map(({ gameId, name, environment }) => ({ gameId, name, environment })) })],
  get_game_brief: ['Get the brief of one game.', { gameId: z.string() },
    ({ gameId }) => {
      const game = findGame(gameId);
      return game ? textResult(game) : errorResult(`Unknown game: ${gameId}`);
    }],
  list_playtest_jobs: ['List the playtest jobs of a game.', { gameId: z.string().optional() },
    ({ gameId }) => textResult({ jobs: STUDIO.playtests.filter((p) => !gameId || p.gameId === gameId) })],
  get_playtest_report: ['Get the report of one playtest job.', { jobId: z.string() },
    ({ jobId }) => {
      const job = STUDIO.playtests.find((p) => p.jobId === jobId);
      if (!job) return errorResult(`Unknown playtest job: ${jobId}`);
      return textResult({ ...job, findings: (STUDIO.findings[jobId] ?? []).length });
    }],
  get_starting_context: ['Get the studio overview to start from.', {},
    () => textResult({ studio: STUDIO.name, games: STUDIO.games.length, playtests: STUDIO.playtests.length })],
  search_studio_context: ['Search studio notes and reports.', { query: z.string() },
    ({ query }) => textResult({
      query,
      hits: STUDIO.playtests.filter((p) => p.title.toLowerCase().includes(String(query).toLowerCase())),
    })],
  list_playtest_findings: ['List the findings of one playtest job.', { jobId: z.string() },
    ({ jobId }) => textResult({ jobId, findings: STUDIO.findings[jobId] ?? [] })],
  update_game_notes: ['Change the notes of a game (writes studio data).', { gameId: z.string(), notes: z.string() },
    () => textResult({ updated: true })],
};

function buildServer(mode) {
  const server = new McpServer({ name: 'glimmerton-sample', version: '1.0.0' },
    { capabilities: { logging: {} } });
  for (const [name, [description, shape, handler]] of Object.entries(TOOLS)) {
    // passthrough keeps the test hook's extra argument without advertising it.
    const schema = z.object(shape).passthrough();
    server.registerTool(name, { description, inputSchema: schema }, async (args, extra) => {
      if (mode === 'sse') {
        await extra.sendNotification({
          method: 'notifications/message',
          params: { level: 'info', logger: 'sample', data: `running ${name}` },
        });
      }
      if (typeof args.resultBytes === 'number') return sizedResult(args.resultBytes);
      return handler(args);
    });
  }
  return server;
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function logRequest(file, req, body) {
  if (!file) return;
  let message = null;
  try {
    message = JSON.parse(body);
  } catch {
    // logged as unparsed
  }
  const entry = {
    method: req.method,
    path: req.url,
    accept: req.headers['accept'] ?? null,
    contentType: req.headers['content-type'] ?? null,
    protocolVersion: req.headers['mcp-protocol-version'] ?? null,
    sessionId: req.headers['mcp-session-id'] ?? null,
    userAgent: req.headers['user-agent'] ?? null,
    body: message,
  };
  appendFileSync(file, `${JSON.stringify(entry)}\n`);
}

async function handle(options, req, res) {
  if (req.url !== '/mcp') {
    res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"error":"not found"}');
    return;
  }
  if (req.headers['authorization'] !== `Bearer ${options.token}`) {
    res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"error":"unauthorized"}');
    return;
  }
  let body;
  try {
    body = await readBody(req, 4_000_000);
  } catch {
    res.writeHead(413).end();
    return;
  }
  logRequest(options.log, req, body);
  let parsed;
  try {
    parsed = JSON.parse(body);
  } catch {
    // The body has been read here, so answer as the SDK does for unparsable JSON.
    res.writeHead(400, { 'Content-Type': 'application/json' })
      .end('{"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null}');
    return;
  }
  const server = buildServer(options.mode);
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: undefined,
    enableJsonResponse: options.mode === 'json',
  });
  res.on('close', () => {
    transport.close().catch(() => {});
    server.close().catch(() => {});
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, parsed);
}

function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(2);
  }
  const http = createServer((req, res) => {
    handle(options, req, res).catch((error) => {
      process.stderr.write(`request failed: ${error?.stack ?? error}\n`);
      if (!res.headersSent) res.writeHead(500).end();
      else res.end();
    });
  });
  http.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`${JSON.stringify({ port: http.address().port })}\n`);
  });
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.exitOnStdinClose) {
    // The test that started us holds our stdin; when it goes away, so do we.
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
}

main();
