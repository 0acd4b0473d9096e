import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeBridge, FakeChannel, GAMES, makeApp, reject, settle } from './fake-bridge';

async function connected(mode: 'key' | 'byok', bridge = new FakeBridge()) {
  bridge
    .on('settings', () => ({ connected: true, base: 'https://a.test', dashboard: 'https://d.test', mode, model: 'm' }))
    .on('games', () => GAMES);
  const made = makeApp(bridge);
  made.app.mount();
  await settle();
  flushSync();
  bridge.calls = [];
  return { bridge, ...made };
}

/** Makes the chat command stream the given events, then answer with `result` (or reject with it). */
function streaming(bridge: FakeBridge, command: string, events: unknown[], result: { value?: unknown; error?: string }) {
  bridge.once(command, async (args) => {
    const channel = args!.events as FakeChannel;
    for (const event of events) channel.send(event);
    if (result.error !== undefined) throw result.error;
    return result.value ?? null;
  });
}

describe('asking a hosted question', () => {
  it('streams events into the answer and status, then clears the pending request', async () => {
    const { app, bridge } = await connected('key');
    const statuses: string[] = [];
    bridge.once('hosted_chat', async (args) => {
      await Promise.resolve();
      const channel = args!.events as FakeChannel;
      channel.send({ type: 'tool_start', summary: 'retention by cohort', tool: 'x' });
      statuses.push(app.statusText);
      channel.send({ type: 'tool_call', tool: 'query_events' });
      statuses.push(app.statusText);
      channel.send({ type: 'tool_call', name: 'list_games' });
      statuses.push(app.statusText);
      channel.send({ type: 'text_delta', text: 'Day-7 retention ' });
      channel.send({ type: 'text_delta', text: 'fell 4 points.' });
      channel.send({ type: 'insight_card', card: { title: 'Cohort', body: 'March installs' } });
      channel.send({ type: 'mystery', text: 'ignored' });
      channel.send({ type: 'done', conversationId: 'conv-1' });
      return null;
    });
    app.draft = '  Why did D7 drop?  ';
    const asking = app.ask(false);
    expect(app.busy).toBe(true);
    expect(app.statusText).toBe('Glimmerton is looking into it…');
    expect(app.draft).toBe('');
    await asking;
    expect(statuses).toEqual(['Checking retention by cohort…', 'Checking query_events…', 'Checking list_games…']);
    const [hosted, clear] = bridge.work();
    expect(hosted.command).toBe('hosted_chat');
    expect(hosted.args).toMatchObject({
      requestId: '00000000-0000-4000-8000-000000000001',
      gameId: 'g-1',
      conversationId: null,
      question: 'Why did D7 drop?',
    });
    expect(clear).toEqual({ command: 'clear_pending', args: { requestId: '00000000-0000-4000-8000-000000000001' } });
    expect(app.messages).toEqual([
      { role: 'user', content: 'Why did D7 drop?' },
      {
        role: 'assistant',
        content: 'Day-7 retention fell 4 points.\nCohort\nMarch installs\n',
        // Where the card began in the text, recorded as it arrived.
        cards: [{ start: 30, title: 'Cohort', body: 'March installs' }],
      },
    ]);
    expect(app.conversationId).toBe('conv-1');
    expect(app.currentRequest).toBeNull();
    expect(app.statusText).toBe('Your answer is ready.');
    expect(app.busy).toBe(false);
  });

  it('an error event shows at once; the failing call then replaces it and recovery is offered', async () => {
    const { app, bridge } = await connected('key');
    let seen = '';
    bridge.once('hosted_chat', async (args) => {
      (args!.events as FakeChannel).send({ type: 'error', error: 'Stream interrupted' });
      seen = app.errorText;
      throw 'Connection failed. The request may have run; do not resend a paid request blindly.';
    });
    app.draft = 'Q';
    await app.ask(false);
    expect(seen).toBe('Stream interrupted');
    expect(app.errorText).toBe('Connection failed. The request may have run; do not resend a paid request blindly.');
    expect(app.statusText).toBe('Needs your attention.');
    expect(app.currentRequest).not.toBeNull();
    expect(app.recoveryOffered).toBe(true);
    expect(bridge.commands()).not.toContain('clear_pending');
  });

  it('an answered question whose clear_pending fails keeps the recovery buttons', async () => {
    const { app, bridge } = await connected('key');
    streaming(bridge, 'hosted_chat', [{ type: 'text_delta', text: 'Answer' }], {});
    bridge.once('clear_pending', reject('Could not remove the pending request'));
    app.draft = 'Q';
    await app.ask(false);
    expect(app.messages[1].content).toBe('Answer');
    expect(app.errorText).toBe('Could not remove the pending request');
    expect(app.recoveryOffered).toBe(true);
  });

  it('recovery re-sends the identical record and empties the old answer first', async () => {
    const { app, bridge } = await connected('key');
    bridge.once('hosted_chat', async (args) => {
      (args!.events as FakeChannel).send({ type: 'text_delta', text: 'partial' });
      throw 'Connection failed.';
    });
    app.conversationId = 'conv-7';
    app.draft = 'Q';
    await app.ask(false);
    const first = { ...(bridge.work()[0].args as Record<string, unknown>) };
    const record = app.currentRequest;
    bridge.calls = [];
    let contentAtStart: string | undefined;
    bridge.once('hosted_chat', async (args) => {
      contentAtStart = app.messages[1].content;
      (args!.events as FakeChannel).send({ type: 'text_delta', text: 'full answer' });
      return null;
    });
    await app.ask(true);
    const second = bridge.work()[0].args as Record<string, unknown>;
    for (const key of ['requestId', 'gameId', 'conversationId', 'question']) expect(second[key]).toEqual(first[key]);
    expect(second.requestId).toBe(record!.requestId);
    expect(contentAtStart).toBe('');
    expect(app.messages).toHaveLength(2);
    expect(app.messages[1].content).toBe('full answer');
    expect(bridge.work()[1]).toEqual({ command: 'clear_pending', args: { requestId: record!.requestId } });
    expect(app.currentRequest).toBeNull();
  });

  it.each([
    ['busy', (app: ReturnType<typeof makeApp>['app']) => (app.busy = true)],
    ['blank draft', (app: ReturnType<typeof makeApp>['app']) => (app.draft = '   \n ')],
    ['a pending request', (app: ReturnType<typeof makeApp>['app']) => (app.currentRequest = { requestId: 'r', gameId: 'g-1', conversationId: null, question: 'q' })],
  ])('a new question is refused with %s', async (_name, arrange) => {
    const { app, bridge } = await connected('key');
    app.draft = 'Q';
    arrange(app);
    await app.ask(false);
    expect(bridge.work()).toEqual([]);
  });

  it('history holds the earlier non-empty messages only', async () => {
    const { app, bridge } = await connected('byok');
    app.messages = [
      { role: 'user', content: 'first' },
      { role: 'assistant', content: '' },
      { role: 'user', content: 'second' },
      { role: 'assistant', content: 'reply' },
    ];
    bridge.once('byok_chat', () => 'ok');
    app.draft = 'third';
    await app.ask(false);
    expect(bridge.work()[0].args).toMatchObject({
      question: 'third',
      history: [
        { role: 'user', content: 'first' },
        { role: 'user', content: 'second' },
        { role: 'assistant', content: 'reply' },
      ],
    });
  });
});

describe('asking with your own AI', () => {
  it('the returned text replaces whatever was streamed; nothing is cleared', async () => {
    const { app, bridge } = await connected('byok');
    streaming(bridge, 'byok_chat', [{ type: 'tool_start', tool: 'get_game' }, { type: 'text_delta', text: 'draft text' }], { value: 'Final answer.' });
    app.draft = 'Q';
    await app.ask(false);
    expect(app.messages[1].content).toBe('Final answer.');
    expect(bridge.work().map((call) => call.command)).toEqual(['byok_chat']);
    expect(app.statusText).toBe('Your answer is ready.');
    expect(app.currentRequest).toBeNull();
  });

  it('a failure leaves nothing pending and offers no recovery', async () => {
    const { app, bridge } = await connected('byok');
    bridge.once('byok_chat', reject('Model call limit reached'));
    app.draft = 'Q';
    await app.ask(false);
    expect(app.errorText).toBe('Model call limit reached');
    expect(app.currentRequest).toBeNull();
    expect(app.recoveryOffered).toBe(false);
  });
});

describe('dismissing, new chats and games', () => {
  async function withPending() {
    const made = await connected('key');
    made.bridge.once('hosted_chat', reject('Connection failed.'));
    made.app.draft = 'Q';
    await made.app.ask(false);
    made.bridge.calls = [];
    return made;
  }

  it('dismiss clears the pending request and resets the chat', async () => {
    const { app, bridge } = await withPending();
    const requestId = app.currentRequest!.requestId;
    await app.dismissRecovery();
    expect(bridge.work()).toEqual([{ command: 'clear_pending', args: { requestId } }]);
    expect(app.messages).toEqual([]);
    expect(app.currentRequest).toBeNull();
    expect(app.errorText).toBe('');
    expect(app.statusText).toBe('Recovery dismissed. New questions use a new billed request.');
  });

  it('a failed dismiss still leaves recovery and says the record was kept', async () => {
    const { app, bridge } = await withPending();
    bridge.once('clear_pending', reject('Credential operation interrupted; restart the app before retrying.'));
    await app.dismissRecovery();
    expect(app.currentRequest).toBeNull();
    expect(app.recoveryOffered).toBe(false);
    expect(app.messages).toEqual([]);
    expect(app.errorText).toBe(
      'Credential operation interrupted; restart the app before retrying. The stored request could not be cleared; ' +
        'it will be offered again at the next start.',
    );
  });

  it('disconnecting is refused while a request is pending', async () => {
    const { app, bridge } = await withPending();
    await app.disconnectNow();
    expect(bridge.work()).toEqual([]);
    expect(app.errorText).toBe('Recover or dismiss your unfinished question before disconnecting.');
    expect(app.screen).toBe('chat');
  });

  it('game changes and new chats are refused while a request is pending', async () => {
    const { app } = await withPending();
    app.chooseGame('g-2');
    app.newChat();
    app.togglePicker();
    expect(app.gameId).toBe('g-1');
    expect(app.messages).toHaveLength(2);
    expect(app.pickerOpen).toBe(false);
  });

  it('choosing another game closes the list and starts a new conversation', async () => {
    const { app } = await connected('key');
    app.messages = [{ role: 'user', content: 'x' }];
    app.conversationId = 'c-1';
    app.togglePicker();
    app.chooseGame('g-2');
    expect([app.gameId, app.pickerOpen, app.conversationId, app.messages.length]).toEqual(['g-2', false, null, 0]);
  });

  it('disconnect returns to set-up; a refusal is shown', async () => {
    const { app, bridge } = await connected('key');
    bridge.once('disconnect', reject('Could not remove the connection'));
    await app.disconnectNow();
    expect(app.errorText).toBe('Could not remove the connection');
    expect(app.screen).toBe('chat');
    await app.disconnectNow();
    expect(app.screen).toBe('setup');
    expect(app.statusText).toBe('Connection removed from this device.');
  });

  it('manage access shows a refusal in the error area', async () => {
    const { app, bridge } = await connected('key');
    bridge.once('open_dashboard', reject('Could not open browser'));
    await app.manageAccess();
    expect(app.errorText).toBe('Could not open browser');
  });
});
