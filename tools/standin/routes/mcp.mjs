// The Glimmerton MCP server: JSON-RPC 2.0 over one POST per request (Streamable HTTP,
// stateless, no session), with the eight read-only studio tools the desktop may offer its
// model, plus `update_game_notes`, a writing tool that it must never offer.
//
// Any Bearer key beginning with "gl_mcp_" is accepted (no account needed); others get 401.
// Like the real server it refuses an Accept header that lacks application/json or
// text/event-stream (406), a body that is not application/json (415) and, after
// `initialize`, an unsupported MCP-Protocol-Version (400). Every tools/call is metered in
// state.mcp.metered (per tool name).
//
// Scenario members of the "mcp" route (besides the generic ones, e.g. {"status": 403}):
//   events: true   answer as an event stream, a logging notification before the response
//   toolError: "NAME"  that tool answers a JSON-RPC error instead of a result
export const MCP_KEY_PREFIX = 'gl_mcp_';

const BODY_LIMIT = 1024 * 1024;
const SUPPORTED_VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];

const PLAYTESTS = [
  { jobId: 'pt-301', gameId: 'star-harbor', status: 'complete', players: 32, title: 'Harbour boss difficulty' },
  { jobId: 'pt-302', gameId: 'star-harbor', status: 'running', players: 12, title: 'Co-op onboarding' },
  { jobId: 'pt-401', gameId: 'moss_and_mortar', status: 'complete', players: 18, title: 'Building menu clarity' },
];

const FINDINGS = {
  'pt-301': [
    { severity: 'high', summary: 'Median attempts at the harbour boss rose from 3 to 9 after patch 1.4.' },
    { severity: 'medium', summary: '11 of 32 players never found the dodge roll.' },
  ],
  'pt-401': [{ severity: 'low', summary: 'Players confused the demolish and move icons.' }],
};

const BRIEFS = {
  'star-harbor': 'Action adventure in a floating port city; retention on day 7 is the studio focus.',
  'moss_and_mortar': 'Cosy building game; early access since spring.',
  'tidal-run-2': 'Arcade surfing sequel in pre-production.',
};

export function init(state) {
  state.mcp = { metered: {} };
}

const text = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value) }] });
const toolError = (message) => ({ content: [{ type: 'text', text: message }], isError: true });
const object = (properties, required = []) => ({ type: 'object', properties, required });
const STRING = { type: 'string' };

// name → {description, inputSchema, run(args, state)}
const TOOLS = {
  run_sql: {
    description: 'Run one read-only SQL query over the studio warehouse.',
    inputSchema: object({ query: STRING }, ['query']),
    run: ({ query }) =>
      text({ query, columns: ['game_id', 'day7_retention'], rows: [['star-harbor', 0.33], ['moss_and_mortar', 0.47]] }),
  },
  list_games: {
    description: 'List the studio games.',
    inputSchema: object({}),
    run: (args, state) => text({ games: state.games }),
  },
  get_game_brief: {
    description: 'Get the brief of one game.',
    inputSchema: object({ gameId: STRING }, ['gameId']),
    run: ({ gameId }, state) => {
      const game = state.games.find((g) => g.gameId === gameId);
      return game ? text({ ...game, brief: BRIEFS[gameId] ?? '' }) : toolError(`Unknown game: ${gameId}`);
    },
  },
  list_playtest_jobs: {
    description: 'List the playtest jobs, optionally of one game.',
    inputSchema: object({ gameId: STRING }),
    run: ({ gameId }) => text({ jobs: PLAYTESTS.filter((p) => !gameId || p.gameId === gameId) }),
  },
  get_playtest_report: {
    description: 'Get the report of one playtest job.',
    inputSchema: object({ jobId: STRING }, ['jobId']),
    run: ({ jobId }) => {
      const job = PLAYTESTS.find((p) => p.jobId === jobId);
      return job ? text({ ...job, findings: (FINDINGS[jobId] ?? []).length }) : toolError(`Unknown playtest job: ${jobId}`);
    },
  },
  get_starting_context: {
    description: 'Get the studio overview to start from.',
    inputSchema: object({}),
    run: (args, state) => text({ studio: 'Harbour Light Games', games: state.games.length, playtests: PLAYTESTS.length }),
  },
  search_studio_context: {
    description: 'Search studio notes and playtest reports.',
    inputSchema: object({ query: STRING }, ['query']),
    run: ({ query }) => {
      const needle = String(query ?? '').toLowerCase();
      return text({ query, hits: PLAYTESTS.filter((p) => p.title.toLowerCase().includes(needle)) });
    },
  },
  list_playtest_findings: {
    description: 'List the findings of one playtest job.',
    inputSchema: object({ jobId: STRING }, ['jobId']),
    run: ({ jobId }) => text({ jobId, findings: FINDINGS[jobId] ?? [] }),
  },
  update_game_notes: {
    description: 'Replace the notes of a game. Writes studio data.',
    inputSchema: object({ gameId: STRING, notes: STRING }, ['gameId', 'notes']),
    run: () => text({ updated: true }),
  },
};

const rpcError = (id, code, message) => ({ jsonrpc: '2.0', id, error: { code, message } });

// The response to one request message.
function answer(message, state, scenario) {
  const { id, method, params } = message;
  if (method === 'initialize') {
    const asked = params?.protocolVersion;
    return {
      jsonrpc: '2.0',
      id,
      result: {
        protocolVersion: SUPPORTED_VERSIONS.includes(asked) ? asked : SUPPORTED_VERSIONS[0],
        capabilities: { tools: {}, logging: {} },
        serverInfo: { name: 'glimmerton-standin', version: '1.0.0' },
      },
    };
  }
  if (method === 'tools/list') {
    const tools = Object.entries(TOOLS).map(([name, tool]) => ({
      name,
      description: tool.description,
      inputSchema: tool.inputSchema,
    }));
    return { jsonrpc: '2.0', id, result: { tools } };
  }
  if (method === 'tools/call') {
    const name = params?.name;
    const args = params?.arguments ?? {};
    if (typeof args !== 'object' || Array.isArray(args)) return rpcError(id, -32602, 'arguments must be an object');
    const tool = TOOLS[name];
    // Like the MCP SDK: an unknown tool is a tool result with isError, not a protocol error.
    if (!tool) return { jsonrpc: '2.0', id, result: toolError(`Tool ${name} not found`) };
    state.mcp.metered[name] = (state.mcp.metered[name] ?? 0) + 1;
    if (scenario?.toolError === name) return rpcError(id, -32000, 'MCP budget exhausted');
    return { jsonrpc: '2.0', id, result: tool.run(args, state) };
  }
  if (method === 'ping') return { jsonrpc: '2.0', id, result: {} };
  return rpcError(id, -32601, `Method not found: ${method}`);
}

export default function routes(ctx) {
  return [
    {
      name: 'mcp',
      method: 'POST',
      path: '/mcp',
      handler: async (req, res) => {
        const key = ctx.bearer(req);
        if (!key || !key.startsWith(MCP_KEY_PREFIX)) return ctx.sendJson(res, 401, { error: 'Invalid MCP key' });
        const accept = req.headers.accept ?? '';
        if (!accept.includes('application/json') || !accept.includes('text/event-stream')) {
          return ctx.sendJson(res, 406, rpcError(null, -32000, 'Not Acceptable: Client must accept both application/json and text/event-stream'));
        }
        if (!/^application\/json\s*(;|$)/i.test(req.headers['content-type'] ?? '')) {
          return ctx.sendJson(res, 415, rpcError(null, -32000, 'Unsupported Media Type: Content-Type must be application/json'));
        }
        const message = await ctx.readJson(req, BODY_LIMIT);
        if (typeof message !== 'object' || message === null || message.jsonrpc !== '2.0' || typeof message.method !== 'string') {
          return ctx.sendJson(res, 400, rpcError(null, -32600, 'Invalid Request'));
        }
        if (message.method !== 'initialize') {
          const version = req.headers['mcp-protocol-version'];
          if (version !== undefined && !SUPPORTED_VERSIONS.includes(version)) {
            return ctx.sendJson(res, 400, rpcError(null, -32000, `Unsupported protocol version: ${version}`));
          }
        }
        // A notification (no id) is only acknowledged.
        if (!('id' in message)) return ctx.send(res, 202, {}, '');

        const scenario = ctx.scenarioFor('mcp');
        const response = answer(message, ctx.state, scenario);
        if (!scenario?.events) return ctx.sendJson(res, 200, response);
        const notification = {
          jsonrpc: '2.0',
          method: 'notifications/message',
          params: { level: 'info', logger: 'standin', data: `handling ${message.method}` },
        };
        const body = `event: message\ndata: ${JSON.stringify(notification)}\n\nevent: message\ndata: ${JSON.stringify(response)}\n\n`;
        return ctx.send(res, 200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' }, body);
      },
    },
  ];
}
