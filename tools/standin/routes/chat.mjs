// The hosted analyst: one question about one game, answered as a server-sent-event stream
// of chat events (tool progress, text deltas, an insight card, then "done").
//
// Every question is a paid request named by its X-Glimmerton-Request-Id. The first
// accepted request of an ID is charged; a re-sent one is recognised and answered again
// without a second charge. state.chat shows it per request ID:
//   attempts[id]  requests that reached the analyst
//   charges[id]   times charged (never more than 1)
//   questions[id] {gameId, question} of the first request
// An ID re-sent with another game or question is refused with 409.
//
// Scenario members of the "chat" route (besides the generic ones, e.g. {"status": 402}):
//   paceMs   pause between events (default 25; 0 streams as fast as possible)
//   text     the answer text, streamed word by word
//   answer   "markdown": a Markdown answer with a table and a code block (../markdown_answer.mjs)
//   stream   "error-event"  a few deltas, then {"type":"error",...}, then the end
//            "end-early"    a few deltas, then a clean end of the body without "done"
//            "cut"          a few deltas, then the connection is destroyed mid-body
//            "long-line"    a "data: " line longer than 2,000,000 bytes, never ended
//            "not-json"     a "data: " line whose payload is not JSON
//            "after-done"   events keep coming after "done"
//            "crlf"         every line ends with CR LF
//            "stall"        a few deltas, then the stream stays open and silent until the
//                           client leaves
import { randomBytes } from 'node:crypto';
import { acceptsAnalystKey } from './signin.mjs';
import { scenarioAnswer } from '../markdown_answer.mjs';

const QUESTION_BODY_LIMIT = 256 * 1024;
const DEFAULT_PACE_MS = 25;
const LONG_LINE_BYTES = 2_000_001;

const DEFAULT_TEXT =
  'Retention on day 7 fell from 41% to 33% after the 1.4 patch. Most players who left ' +
  'quit at the harbour boss, where the median attempt count rose from 3 to 9.';

export function init(state) {
  state.chat = { attempts: {}, charges: {}, questions: {} };
}

function newConversationId() {
  return `conv-${randomBytes(8).toString('hex')}`;
}

// The events of one answer, in order.
function answerEvents(game, text, conversationId) {
  const events = [
    { type: 'tool_start', tool: 'player_retention', summary: `retention for ${game.name}` },
    { type: 'tool_call', name: 'funnel_steps', summary: '' },
  ];
  for (const word of text.split(/(?<= )/)) events.push({ type: 'text_delta', text: word });
  events.push({
    type: 'insight_card',
    card: { title: 'Harbour boss difficulty', body: 'Attempts per clear tripled after 1.4.' },
  });
  events.push({ type: 'done', conversationId });
  return events;
}

function writeAsync(res, text) {
  return new Promise((resolve) => res.write(text, () => resolve()));
}

async function stream(req, res, ctx, events, scenario) {
  const pace = Number.isInteger(scenario?.paceMs) && scenario.paceMs >= 0 ? scenario.paceMs : DEFAULT_PACE_MS;
  const end = scenario?.stream === 'crlf' ? '\r\n' : '\n';
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  // What real event streams carry besides data lines; the desktop ignores them.
  await writeAsync(res, `: analyst stream${end}retry: 5000${end}${end}`);
  for (const [i, event] of events.entries()) {
    if (res.destroyed) return;
    if (i > 0 && pace > 0) await ctx.sleep(pace);
    await writeAsync(res, `event: ${event.type}${end}data: ${JSON.stringify(event)}${end}${end}`);
  }
  res.end();
}

// The first few events of an answer, then what the failure scenario asks for.
async function failingStream(res, ctx, events, scenario) {
  const pace = Number.isInteger(scenario.paceMs) ? scenario.paceMs : DEFAULT_PACE_MS;
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  for (const event of events.slice(0, 3)) {
    await writeAsync(res, `data: ${JSON.stringify(event)}\n\n`);
    if (pace > 0) await ctx.sleep(pace);
  }
  switch (scenario.stream) {
    case 'error-event':
      await writeAsync(res, `data: ${JSON.stringify({ type: 'error', error: 'The data warehouse did not answer in time.' })}\n\n`);
      res.end();
      return;
    case 'end-early':
      res.end();
      return;
    case 'cut':
      res.socket?.destroy();
      return;
    case 'stall':
      return;
    case 'long-line': {
      await writeAsync(res, 'data: {"type":"text_delta","text":"');
      const piece = 'x'.repeat(64 * 1024);
      for (let sent = 0; sent < LONG_LINE_BYTES && !res.destroyed; sent += piece.length) await writeAsync(res, piece);
      res.end();
      return;
    }
    case 'not-json':
      await writeAsync(res, 'data: {"type": "text_delta", "text": unquoted}\n\n');
      await writeAsync(res, `data: ${JSON.stringify(events[events.length - 1])}\n\n`);
      res.end();
      return;
    default:
      res.end();
  }
}

export default function routes(ctx) {
  return [
    {
      name: 'chat',
      method: 'POST',
      path: /^\/api\/v1\/desktop\/games\/(?<gameId>[A-Za-z0-9_-]+)\/agent\/chat$/,
      handler: async (req, res) => {
        if (!acceptsAnalystKey(ctx.state, ctx.bearer(req))) return ctx.sendJson(res, 401, { error: 'Invalid analyst key' });
        const game = ctx.state.games?.find((candidate) => candidate.gameId === req.params.gameId);
        if (!game) return ctx.sendJson(res, 404, { error: 'Unknown game' });
        const requestId = req.headers['x-glimmerton-request-id'];
        if (typeof requestId !== 'string' || requestId.length === 0) {
          return ctx.sendJson(res, 400, { error: 'Missing request ID' });
        }
        const body = await ctx.readJson(req, QUESTION_BODY_LIMIT);
        const conversationId = body?.conversationId;
        if (typeof body?.question !== 'string' || body.question.trim() === '' ||
            (conversationId !== null && typeof conversationId !== 'string')) {
          return ctx.sendJson(res, 400, { error: 'Expected {"conversationId", "question"}' });
        }

        const chat = ctx.state.chat;
        const first = chat.questions[requestId];
        if (first && (first.gameId !== game.gameId || first.question !== body.question)) {
          return ctx.sendJson(res, 409, { error: 'Request ID already used for another question' });
        }
        if (!first) chat.questions[requestId] = { gameId: game.gameId, question: body.question };
        chat.attempts[requestId] = (chat.attempts[requestId] ?? 0) + 1;
        // A request ID is paid for once, however often it is re-sent.
        if (!chat.charges[requestId]) chat.charges[requestId] = 1;

        const scenario = ctx.scenarioFor('chat');
        const text = typeof scenario?.text === 'string' ? scenario.text : (scenarioAnswer(scenario) ?? DEFAULT_TEXT);
        const events = answerEvents(game, text, conversationId ?? newConversationId());
        if (scenario?.stream === 'after-done') {
          events.push({ type: 'text_delta', text: ' (late)' });
          events.push({ type: 'usage', credits: 1 });
        }
        if (scenario?.stream && !['after-done', 'crlf'].includes(scenario.stream)) {
          return failingStream(res, ctx, events, scenario);
        }
        return stream(req, res, ctx, events, scenario);
      },
    },
  ];
}
