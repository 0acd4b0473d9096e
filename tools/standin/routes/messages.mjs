// A stand-in of the model provider's Messages API (POST /v1/messages), so that
// bring-your-own-AI can be tried without any provider account: point the desktop's
// provider origin (tovan-bridge --provider=ORIGIN) at this server.
//
// It accepts any non-empty x-api-key and answers with a scripted assistant: asked a
// question, it first calls get_starting_context and list_games, then looks at the first
// game's playtests, then ends its turn with a short answer that quotes the tool results it
// was given. Only tools that the request offers are used; with none it answers at once.
// The script's position is read from the request's own messages (the assistant turns
// after the question), so nothing is kept between requests.
//
// Scenario members of the "messages" route (besides the generic ones, e.g. {"status": 529}):
//   replies: [{content: [...], stop_reason: "..."}, ...]  answer turn i with replies[i]
//            (the last one again past the end) instead of the script
//   stopReason: "max_tokens"  the final answer stops with this reason instead of end_turn
//   answer: "markdown"  the final answer is a Markdown one with a table and a code block
//            (../markdown_answer.mjs), after the same tool calls
//   skill: "NAME"  a coding agent's turn: ask for the Skill tool once with that skill (when
//            the request offers the tool), then end the turn with a short text
import { randomBytes } from 'node:crypto';
import { scenarioAnswer } from '../markdown_answer.mjs';

const BODY_LIMIT = 8 * 1024 * 1024;
const QUOTE_CHARS = 160;

const invalid = (message) => ({ type: 'error', error: { type: 'invalid_request_error', message } });
const toolId = () => `toolu_${randomBytes(12).toString('hex')}`;
const toolUse = (name, input) => ({ type: 'tool_use', id: toolId(), name, input });

// Where the conversation stands: the question, the assistant turns after it, and the
// tool results received since.
function position(messages) {
  let asked = -1;
  messages.forEach((m, i) => {
    if (m?.role === 'user' && typeof m.content === 'string') asked = i;
  });
  const after = messages.slice(asked + 1);
  return {
    question: asked >= 0 ? messages[asked].content : '',
    turns: after.filter((m) => m?.role === 'assistant').length,
    results: after
      .filter((m) => m?.role === 'user' && Array.isArray(m.content))
      .flatMap((m) => m.content)
      .filter((block) => block?.type === 'tool_result'),
    calls: after
      .filter((m) => m?.role === 'assistant' && Array.isArray(m.content))
      .flatMap((m) => m.content)
      .filter((block) => block?.type === 'tool_use'),
  };
}

// The first game ID named in a list_games result, if any.
function firstGameId(results, calls) {
  for (const result of results) {
    const call = calls.find((c) => c.id === result.tool_use_id);
    if (call?.name !== 'list_games' || typeof result.content !== 'string') continue;
    try {
      const text = JSON.parse(result.content)?.content?.[0]?.text;
      const gameId = JSON.parse(text)?.games?.[0]?.gameId;
      if (typeof gameId === 'string') return gameId;
    } catch {
      // not the shape we look for
    }
  }
  return undefined;
}

// The text parts of an MCP tool result (given as its JSON text), or the text itself.
function toolText(content) {
  try {
    const texts = JSON.parse(content)?.content?.filter((part) => part?.type === 'text').map((part) => part.text);
    if (texts?.length) return texts.join(' ');
  } catch {
    // not an MCP result
  }
  return String(content ?? '');
}

function scripted(body, offered, scenario) {
  const { question, turns, results, calls } = position(body.messages);
  const use = (...blocks) => blocks.filter((b) => offered.has(b.name));
  let steps = [];
  if (turns === 0) steps = use(toolUse('get_starting_context', {}), toolUse('list_games', {}));
  if (turns === 1) {
    const gameId = firstGameId(results, calls);
    steps = use(toolUse('list_playtest_jobs', gameId ? { gameId } : {}), toolUse('list_playtest_findings', { jobId: 'pt-301' }));
  }
  if (steps.length > 0) {
    const lead = turns === 0 ? 'Let me look at the studio data first.' : 'Now the playtests.';
    return { content: [{ type: 'text', text: lead }, ...steps], stop_reason: 'tool_use' };
  }
  const evidence = results.map((result) => {
    const call = calls.find((c) => c.id === result.tool_use_id);
    const quote = toolText(result.content).slice(0, QUOTE_CHARS);
    return `- ${call?.name ?? 'tool'}${result.is_error ? ' (failed)' : ''}: ${quote}`;
  });
  const answer =
    scenarioAnswer(scenario) ??
    (evidence.length
      ? `Here is what the studio data says about "${question}":\n${evidence.join('\n')}`
      : `I had no studio tools to answer "${question}", so I cannot ground an answer.`);
  return { content: [{ type: 'text', text: answer }], stop_reason: scenario?.stopReason ?? 'end_turn' };
}

// A coding agent's turn that uses one skill: the Skill tool once, then the end of the turn.
function skillTurn(body, offered, skill) {
  const asked = position(body.messages).calls.some((call) => call.name === 'Skill');
  if (!asked && offered.has('Skill')) {
    return { content: [{ type: 'text', text: `Using the ${skill} skill.` }, toolUse('Skill', { skill })], stop_reason: 'tool_use' };
  }
  return { content: [{ type: 'text', text: 'Done.' }], stop_reason: 'end_turn' };
}

export default function routes(ctx) {
  return [
    {
      name: 'messages',
      method: 'POST',
      path: '/v1/messages',
      handler: async (req, res) => {
        if (!req.headers['x-api-key']) {
          return ctx.sendJson(res, 401, { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } });
        }
        if (req.headers['anthropic-version'] !== '2023-06-01') {
          return ctx.sendJson(res, 400, invalid('anthropic-version: unsupported or missing'));
        }
        const body = await ctx.readJson(req, BODY_LIMIT);
        if (typeof body?.model !== 'string' || body.model.trim() === '') return ctx.sendJson(res, 400, invalid('model: required'));
        if (!Number.isInteger(body.max_tokens) || body.max_tokens < 1) return ctx.sendJson(res, 400, invalid('max_tokens: required'));
        if (!Array.isArray(body.messages) || body.messages.length === 0) return ctx.sendJson(res, 400, invalid('messages: required'));
        if (body.tools !== undefined && !Array.isArray(body.tools)) return ctx.sendJson(res, 400, invalid('tools: must be an array'));

        const offered = new Set((body.tools ?? []).map((tool) => tool?.name));
        const scenario = ctx.scenarioFor('messages');
        let reply;
        if (typeof scenario?.skill === 'string') {
          reply = skillTurn(body, offered, scenario.skill);
        } else if (Array.isArray(scenario?.replies) && scenario.replies.length > 0) {
          const { turns } = position(body.messages);
          reply = scenario.replies[Math.min(turns, scenario.replies.length - 1)];
        } else {
          reply = scripted(body, offered, scenario);
        }
        await ctx.sendJson(res, 200, {
          id: `msg_${randomBytes(12).toString('hex')}`,
          type: 'message',
          role: 'assistant',
          model: body.model,
          content: reply.content,
          stop_reason: reply.stop_reason,
          stop_sequence: null,
          usage: { input_tokens: JSON.stringify(body.messages).length >> 2, output_tokens: 64 },
        });
      },
    },
  ];
}
