// Asking questions in the real window: a hosted answer streamed into the conversation, a
// stream cut off and recovered under the same paid request, an unfinished question found
// again after a restart and dismissed, and a bring-your-own-AI answer. The stand-in plays
// the service, the model provider and the MCP server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { waitFor, run } from './harness.mjs';

const ENTER = '\uE007';
// The card as drawn after the answer's paragraph.
const CARD = '\n\nHarbour boss difficulty\nAttempts per clear tripled after 1.4.';
const ANSWER = 'Retention on day 7 fell from 41% to 33% after the 1.4 patch. Most players who left ' +
  'quit at the harbour boss, where the median attempt count rose from 3 to 9.';
const RECOVERY_NOTE = 'This question may already have been charged. Recover it using the same request ID.';

// The chat requests the stand-in received, oldest first: {requestId, body}.
async function chatRequests(standin) {
  return (await standin.state()).requests
    .filter((request) => request.route === 'chat')
    .map((request) => ({ requestId: request.headers['x-glimmerton-request-id'], body: JSON.parse(request.body) }));
}

async function connectWithKey(page) {
  await page.chooseMode('Glimmerton API key');
  await page.fill('Glimmerton analyst API key', 'gl_tovan_e2echat0123456789');
  await page.click('Save connection');
  await page.waitForScreen('chat');
}

async function ask(page, question) {
  const composer = await page.session.findElement('.composer textarea');
  await composer.sendKeys(question);
  await page.click('Ask Glimmerton');
}

describe('asking questions', { skip: standinOriginSkip() }, () => {
  let environment, standin, page;
  before(async () => {
    environment = await startAppEnvironment();
    standin = environment.standin;
    page = await environment.open();
    await connectWithKey(page);
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('shows a hosted answer growing as it streams, then done', async () => {
    await standin.setScenario('chat', { paceMs: 100 });
    await page.startRecording();
    const composer = await page.session.findElement('.composer textarea');
    // Enter sends the question.
    await composer.sendKeys(`How is Star Harbor doing?${ENTER}`);
    // Seen from outside while it streams: part of the answer, and the composer locked.
    const partial = await waitFor(async () => {
      const seen = await page.seen();
      const now = seen.at(-1);
      return now.answer.length > 0 && now.answer.length < ANSWER.length / 2 ? now : null;
    }, { timeout: 10000, message: 'part of the answer' });
    assert.ok(ANSWER.startsWith(partial.answer), partial.answer);
    assert.equal(await (await page.button('Working…')).enabled(), false);
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 20000 });

    const seen = await page.seen();
    const answers = [...new Set(seen.map((state) => state.answer))].filter(Boolean);
    assert.ok(answers.length >= 10, `${answers.length} intermediate answers`);
    for (let i = 1; i < answers.length; i++) {
      assert.ok(answers[i].startsWith(answers[i - 1]), `${JSON.stringify(answers[i - 1])} then ${JSON.stringify(answers[i])}`);
    }
    assert.equal(answers.at(-1), ANSWER + CARD);
    const statuses = seen.map((state) => state.status).filter((status, i, all) => status !== all[i - 1]);
    assert.deepEqual(statuses.slice(0, 2), ['Ready when you are.', 'Glimmerton is looking into it…']);
    assert.ok(statuses.includes('Checking retention for Star Harbor…'), statuses.join(' | '));
    assert.equal(statuses.at(-1), 'Your answer is ready.');
    // The answer was complete before the page called the question done.
    const ready = seen.findIndex((state) => state.status === 'Your answer is ready.');
    assert.equal(seen[ready - 1].answer, ANSWER + CARD);

    const conversation = await page.text('conversation');
    assert.match(conversation, /^YOU\n+How is Star Harbor doing\?\n+TOVAN\n+Retention on day 7/);
    assert.equal(await page.present('error-area'), false);
    const [request] = await chatRequests(standin);
    assert.deepEqual(request.body, { conversationId: null, question: 'How is Star Harbor doing?' });
    await page.saveScreenshot('answer');
  });

  it('holds the birds still while the window is hidden, and moves them again once it is shown', async () => {
    // Every change of a bird's frame, with whether the page was hidden at that moment.
    await page.script(`
      window.__birdFrames = [];
      window.__birdObserver?.disconnect();
      window.__birdObserver = new MutationObserver((changes) => {
        for (const change of changes) {
          const bird = change.target;
          window.__birdFrames.push({ bird: bird.dataset.bird, action: bird.dataset.action, frame: bird.dataset.frame,
                                     hidden: document.visibilityState === 'hidden' });
        }
      });
      for (const bird of document.querySelectorAll('[data-bird]'))
        window.__birdObserver.observe(bird, { attributes: true, attributeFilter: ['data-frame', 'data-action'] });
      return null;`);
    const visibility = () => page.script('return document.visibilityState;');
    const frames = () => page.script('return window.__birdFrames;');
    const setMapped = async (mapped) => {
      // What a window manager does to a minimised window, or a desktop to a hidden one.
      await run('xdotool', [mapped ? 'windowmap' : 'windowunmap', '--sync', page.windowId], { env: environment.env });
      await waitFor(async () => (await visibility()) === (mapped ? 'visible' : 'hidden'), { message: `the page to be ${mapped ? 'visible' : 'hidden'}` });
    };

    // A question starts Redivo's reaction at once, unless the window is hidden.
    await page.click('New chat');
    await standin.setScenario('chat', { paceMs: 50 });
    await setMapped(false);
    const before = (await frames()).length;
    await ask(page, 'Any news from the harbour?');
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 20000 });
    assert.deepEqual((await frames()).slice(before), [], 'no frame changes while hidden');

    await setMapped(true);
    await ask(page, 'And from the mountains?');
    const moved = await waitFor(async () => (await frames()).slice(before).find((f) => f.bird === 'redivo' && !f.hidden),
      { timeout: 20000, message: "Redivo's frame to change" });
    assert.equal(moved.action, 'reaction');
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 20000 });
    await standin.setScenario('chat', null);
  });

  it('recovers a cut stream under the same request ID, charged once', async () => {
    await page.click('New chat');
    await standin.setScenario('chat', { stream: 'cut', paceMs: 50 });
    await ask(page, 'Which level loses the most players?');
    await page.waitForText('status-line', 'Needs your attention.', { timeout: 15000 });
    assert.notEqual(await page.text('error-text'), '');
    await page.waitForText('recovery', /Recover same request/);
    // No new question while one is pending: recovery's buttons stand in for Ask.
    assert.equal(await page.script('return [...document.querySelectorAll("button")].some((b) => b.innerText.trim() === "Ask Glimmerton");'), false);
    assert.equal(await page.enabled('New chat'), false);
    const [cut] = (await chatRequests(standin)).slice(-1);
    assert.deepEqual((await page.invoke('pending_request')).requestId, cut.requestId);
    await page.saveScreenshot('recovery');

    await standin.setScenario('chat', null);
    await page.click('Recover same request');
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 15000 });
    assert.equal(await page.present('recovery'), false);
    assert.equal(await page.present('error-area'), false);
    assert.match(await page.text('conversation'), /TOVAN\n+Retention on day 7.*harbour boss/s);

    const requests = (await chatRequests(standin)).slice(-2);
    assert.deepEqual(requests.map((r) => r.requestId), [cut.requestId, cut.requestId]);
    assert.deepEqual(requests[1].body, requests[0].body);
    const { chat } = await standin.state();
    assert.equal(chat.attempts[cut.requestId], 2);
    assert.equal(chat.charges[cut.requestId], 1);
    assert.equal(await page.invoke('pending_request'), null);
  });

  it('finds an unfinished question after a restart, and dismisses it', async () => {
    await page.click('New chat');
    await standin.setScenario('chat', { stream: 'cut', paceMs: 50 });
    await ask(page, 'What should we playtest next?');
    await page.waitForText('recovery', /Recover same request/, { timeout: 15000 });
    const [cut] = (await chatRequests(standin)).slice(-1);
    await standin.setScenario('chat', null);

    await page.close();
    page = await environment.open();
    await page.waitForScreen('chat');
    await page.waitForText('status-line', 'Unfinished question recovered.');
    assert.equal(await page.text('error-text'), RECOVERY_NOTE);
    assert.match(await page.text('conversation'), /^YOU\n+What should we playtest next\?\n+TOVAN\n+No answer received\.$/);
    await page.waitForText('recovery', /Dismiss recovery/);
    assert.equal(await page.enabled('Disconnect'), true);
    await page.saveScreenshot('recovered-after-restart');

    // Disconnecting is refused while it is pending.
    await page.click('Disconnect');
    await page.waitForText('error-text', 'Recover or dismiss your unfinished question before disconnecting.');
    assert.equal(await page.screen(), 'chat');

    await page.click('Dismiss recovery');
    await page.waitForText('status-line', 'Recovery dismissed. New questions use a new billed request.');
    assert.equal(await page.present('recovery'), false);
    assert.match(await page.text('conversation'), /What’s on your mind\?/);
    assert.equal(await page.invoke('pending_request'), null);
    const { chat } = await standin.state();
    assert.equal(chat.attempts[cut.requestId], 1, 'dismissing sends nothing');
    assert.equal(chat.charges[cut.requestId], 1);
  });

  it('answers with the user\'s own AI, showing each tool it checks', async () => {
    await page.click('Disconnect');
    await page.waitForScreen('setup');
    await page.chooseMode('Bring your own AI');
    await page.fill('Anthropic API key', 'sk-e2e-any-provider-key');
    await page.fill('Glimmerton MCP key', 'gl_mcp_e2e0123456789');
    await page.fill('Model ID', 'e2e-model');
    await page.click('Save connection');
    await page.waitForScreen('chat');
    assert.equal(await page.present('game-picker'), false);
    assert.match(await page.text('chat-screen'), /^Your AI \+ MCP/);

    // Each model turn takes a moment, so every tool's status stays up long enough to see.
    await standin.setScenario('messages', { delayHeadersMs: 700 });
    await page.startRecording();
    await ask(page, 'What did the last playtest find?');
    await page.waitForText('status-line', /^Checking .+…$/, { timeout: 15000 });
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 30000 });

    const seen = await page.seen();
    const statuses = seen.map((state) => state.status).filter((status, i, all) => status !== all[i - 1]);
    // The tools of one model turn start back to back, so each turn leaves at least its last one
    // on the line while the next model call is made.
    const tools = ['get_starting_context', 'list_games', 'list_playtest_jobs', 'list_playtest_findings'];
    const checking = statuses.filter((status) => status.startsWith('Checking '));
    assert.ok(checking.length >= 2, statuses.join(' | '));
    for (const status of checking) assert.ok(tools.some((tool) => status === `Checking ${tool}…`), status);
    assert.equal(statuses.at(-1), 'Your answer is ready.');
    const answer = seen.at(-1).answer;
    // Its Markdown list is drawn as one: the items without their marks.
    assert.ok(answer.startsWith('Here is what the studio data says about "What did the last playtest find?":\n'), answer);
    assert.match(answer, /\nlist_playtest_findings: /);
    assert.ok(await page.script('return [...document.querySelectorAll("[data-testid=answer]")].at(-1).querySelectorAll("li").length;') >= 2);
    const state = await standin.state();
    assert.equal(state.requests.filter((r) => r.route === 'messages').at(-1).headers['x-api-key'], 'sk-e2e-any-provider-key');
    assert.equal(state.requests.filter((r) => r.route === 'mcp').at(-1).headers.authorization, 'Bearer gl_mcp_e2e0123456789');
    await standin.setScenario('messages', null);
    await page.saveScreenshot('byok-answer');
    assert.equal(await page.invoke('pending_request'), null, 'nothing is kept for recovery');
  });
});
