import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeBridge, FakeChannel, GAMES, makeApp, reject, settle } from './fake-bridge';

type App = ReturnType<typeof makeApp>['app'];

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
      statuses.push(app.activity.status);
      channel.send({ type: 'tool_call', tool: 'query_events' });
      statuses.push(app.activity.status);
      channel.send({ type: 'tool_call', name: 'list_games' });
      statuses.push(app.activity.status);
      channel.send({ type: 'text_delta', text: 'Day-7 retention ' });
      channel.send({ type: 'text_delta', text: 'fell 4 points.' });
      channel.send({ type: 'insight_card', card: { title: 'Cohort', body: 'March installs' } });
      channel.send({ type: 'mystery', text: 'ignored' });
      channel.send({ type: 'done', conversationId: 'conv-1' });
      return null;
    });
    app.conversation.setDraft('  Why did D7 drop?  ');
    const asking = app.conversation.ask();
    expect(app.activity.busy).toBe(true);
    expect(app.activity.status).toBe('Glimmerton is looking into it…');
    expect(app.conversation.draft).toBe('');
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
    expect(app.conversation.messages).toEqual([
      { role: 'user', content: 'Why did D7 drop?' },
      {
        role: 'assistant',
        content: 'Day-7 retention fell 4 points.\nCohort\nMarch installs\n',
        // Where the card began in the text, recorded as it arrived.
        cards: [{ start: 30, title: 'Cohort', body: 'March installs' }],
      },
    ]);
    expect(app.conversation.conversationId).toBe('conv-1');
    expect(app.conversation.currentRequest).toBeNull();
    expect(app.activity.status).toBe('Your answer is ready.');
    expect(app.activity.busy).toBe(false);
  });

  it('an error event shows at once; the failing call then replaces it and recovery is offered', async () => {
    const { app, bridge } = await connected('key');
    let seen = '';
    bridge.once('hosted_chat', async (args) => {
      (args!.events as FakeChannel).send({ type: 'error', error: 'Stream interrupted' });
      seen = app.activity.error;
      throw 'Connection failed. The request may have run; do not resend a paid request blindly.';
    });
    app.conversation.setDraft('Q');
    await app.conversation.ask();
    expect(seen).toBe('Stream interrupted');
    expect(app.activity.error).toBe('Connection failed. The request may have run; do not resend a paid request blindly.');
    expect(app.activity.status).toBe('Needs your attention.');
    expect(app.conversation.currentRequest).not.toBeNull();
    expect(app.conversation.recoveryOffered).toBe(true);
    expect(bridge.commands()).not.toContain('clear_pending');
  });

  it('an answered question whose clear_pending fails keeps the recovery buttons', async () => {
    const { app, bridge } = await connected('key');
    streaming(bridge, 'hosted_chat', [{ type: 'text_delta', text: 'Answer' }], {});
    bridge.once('clear_pending', reject('Could not remove the pending request'));
    app.conversation.setDraft('Q');
    await app.conversation.ask();
    expect(app.conversation.messages[1].content).toBe('Answer');
    expect(app.activity.error).toBe('Could not remove the pending request');
    expect(app.conversation.recoveryOffered).toBe(true);
  });

  it('recovery re-sends the identical record and empties the old answer first', async () => {
    const { app, bridge } = await connected('key');
    // An earlier answer gave the conversation its ID, which the unfinished question carries.
    streaming(bridge, 'hosted_chat', [{ type: 'done', conversationId: 'conv-7' }], {});
    app.conversation.setDraft('Earlier');
    await app.conversation.ask();
    bridge.calls = [];
    bridge.once('hosted_chat', async (args) => {
      (args!.events as FakeChannel).send({ type: 'text_delta', text: 'partial' });
      throw 'Connection failed.';
    });
    app.conversation.setDraft('Q');
    await app.conversation.ask();
    const first = { ...(bridge.work()[0].args as Record<string, unknown>) };
    expect(first.conversationId).toBe('conv-7');
    const record = app.conversation.currentRequest;
    bridge.calls = [];
    let contentAtStart: string | undefined;
    bridge.once('hosted_chat', async (args) => {
      contentAtStart = app.conversation.messages[3].content;
      (args!.events as FakeChannel).send({ type: 'text_delta', text: 'full answer' });
      return null;
    });
    await app.conversation.recover();
    const second = bridge.work()[0].args as Record<string, unknown>;
    for (const key of ['requestId', 'gameId', 'conversationId', 'question']) expect(second[key]).toEqual(first[key]);
    expect(second.requestId).toBe(record!.requestId);
    expect(contentAtStart).toBe('');
    expect(app.conversation.messages).toHaveLength(4);
    expect(app.conversation.messages[3].content).toBe('full answer');
    expect(bridge.work()[1]).toEqual({ command: 'clear_pending', args: { requestId: record!.requestId } });
    expect(app.conversation.currentRequest).toBeNull();
  });

  it.each([
    ['busy', async (app: App) => app.activity.begin()],
    ['blank draft', async (app: App) => app.conversation.setDraft('   \n ')],
    [
      'a pending request',
      async (app: App, bridge: FakeBridge) => {
        bridge.once('hosted_chat', reject('Connection failed.'));
        await app.conversation.ask();
        app.conversation.setDraft('Q');
      },
    ],
  ])('a new question is refused with %s', async (_name, arrange) => {
    const { app, bridge } = await connected('key');
    app.conversation.setDraft('Q');
    await arrange(app, bridge);
    bridge.calls = [];
    await app.conversation.ask();
    expect(bridge.work()).toEqual([]);
  });

  it('history holds the earlier non-empty messages only', async () => {
    const { app, bridge } = await connected('byok');
    bridge.once('byok_chat', () => '').once('byok_chat', () => 'reply').once('byok_chat', () => 'ok');
    for (const question of ['first', 'second']) {
      app.conversation.setDraft(question);
      await app.conversation.ask();
    }
    app.conversation.setDraft('third');
    await app.conversation.ask();
    expect(bridge.work()[2].args).toMatchObject({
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
    app.conversation.setDraft('Q');
    await app.conversation.ask();
    expect(app.conversation.messages[1].content).toBe('Final answer.');
    expect(bridge.work().map((call) => call.command)).toEqual(['byok_chat']);
    expect(app.activity.status).toBe('Your answer is ready.');
    expect(app.conversation.currentRequest).toBeNull();
  });

  it('a failure leaves nothing pending and offers no recovery', async () => {
    const { app, bridge } = await connected('byok');
    bridge.once('byok_chat', reject('Model call limit reached'));
    app.conversation.setDraft('Q');
    await app.conversation.ask();
    expect(app.activity.error).toBe('Model call limit reached');
    expect(app.conversation.currentRequest).toBeNull();
    expect(app.conversation.recoveryOffered).toBe(false);
  });
});

describe('dismissing, new chats and games', () => {
  async function withPending() {
    const made = await connected('key');
    made.bridge.once('hosted_chat', reject('Connection failed.'));
    made.app.conversation.setDraft('Q');
    await made.app.conversation.ask();
    made.bridge.calls = [];
    return made;
  }

  it('dismiss clears the pending request and resets the chat', async () => {
    const { app, bridge } = await withPending();
    const requestId = app.conversation.currentRequest!.requestId;
    await app.conversation.dismissRecovery();
    expect(bridge.work()).toEqual([{ command: 'clear_pending', args: { requestId } }]);
    expect(app.conversation.messages).toEqual([]);
    expect(app.conversation.currentRequest).toBeNull();
    expect(app.activity.error).toBe('');
    expect(app.activity.status).toBe('Recovery dismissed. New questions use a new billed request.');
  });

  it('a failed dismiss still leaves recovery and says the record was kept', async () => {
    const { app, bridge } = await withPending();
    bridge.once('clear_pending', reject('Credential operation interrupted; restart the app before retrying.'));
    await app.conversation.dismissRecovery();
    expect(app.conversation.currentRequest).toBeNull();
    expect(app.conversation.recoveryOffered).toBe(false);
    expect(app.conversation.messages).toEqual([]);
    expect(app.activity.error).toBe(
      'Credential operation interrupted; restart the app before retrying. The stored request could not be cleared; ' +
        'it will be offered again at the next start.',
    );
  });

  it('disconnecting is refused while a request is pending', async () => {
    const { app, bridge } = await withPending();
    await app.connection.disconnect();
    expect(bridge.work()).toEqual([]);
    expect(app.activity.error).toBe('Recover or dismiss your unfinished question before disconnecting.');
    expect(app.connection.screen).toBe('chat');
  });

  it('game changes and new chats are refused while a request is pending', async () => {
    const { app } = await withPending();
    app.conversation.chooseGame('g-2');
    app.conversation.newChat();
    app.conversation.togglePicker();
    expect(app.conversation.gameId).toBe('g-1');
    expect(app.conversation.messages).toHaveLength(2);
    expect(app.conversation.pickerOpen).toBe(false);
  });

  it('choosing another game closes the list and starts a new conversation', async () => {
    const { app, bridge } = await connected('key');
    streaming(bridge, 'hosted_chat', [{ type: 'done', conversationId: 'c-1' }], {});
    app.conversation.setDraft('x');
    await app.conversation.ask();
    expect([app.conversation.conversationId, app.conversation.messages.length]).toEqual(['c-1', 2]);
    app.conversation.togglePicker();
    app.conversation.chooseGame('g-2');
    expect([app.conversation.gameId, app.conversation.pickerOpen, app.conversation.conversationId, app.conversation.messages.length]).toEqual(['g-2', false, null, 0]);
  });

  it('disconnect returns to set-up; a refusal is shown', async () => {
    const { app, bridge } = await connected('key');
    bridge.once('disconnect', reject('Could not remove the connection'));
    await app.connection.disconnect();
    expect(app.activity.error).toBe('Could not remove the connection');
    expect(app.connection.screen).toBe('chat');
    await app.connection.disconnect();
    expect(app.connection.screen).toBe('setup');
    expect(app.activity.status).toBe('Connection removed from this device.');
  });

  it('manage access shows a refusal in the error area', async () => {
    const { app, bridge } = await connected('key');
    bridge.once('open_dashboard', reject('Could not open browser'));
    await app.connection.manageAccess();
    expect(app.activity.error).toBe('Could not open browser');
  });
});
