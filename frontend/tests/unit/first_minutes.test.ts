// What a person meets first: the check screen before anything else, the way back to set-up
// after a failed check, recovery offered only for a question that may have been sent, leaving
// a stalled answer, and the conversation kept across a reload of the page.
import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeBridge, FakeChannel, GAMES, MemoryStore, held, makeApp, reject, settle } from './fake-bridge';
import { CHECK_QUIET_MS } from '../../src/connection.svelte';
import { KEEP_INTERVAL_MS, STALL_AFTER_MS } from '../../src/conversation.svelte';
import { KEPT_CONVERSATION_KEY } from '../../src/kept_conversation';
import { PLATFORM_TEXTS, failedBeforeSending } from '../../src/shared_texts';

const SAVED = { connected: true, base: 'https://unreachable.invalid', dashboard: 'https://dash.invalid', mode: 'key', model: '' };
const UNREACHABLE = 'Connection failed. The request may have run; do not resend a paid request blindly.';

async function connected(bridge = new FakeBridge(), session = new MemoryStore()) {
  bridge.on('settings', () => SAVED).on('games', () => GAMES);
  const made = makeApp(bridge, { session });
  made.app.mount();
  await settle();
  flushSync();
  bridge.calls = [];
  return { bridge, ...made };
}

describe('start', () => {
  it('shows the check screen from the first frame and tells the shell once it is sized', async () => {
    let resized: () => void = () => {};
    const bridge = new FakeBridge()
      .once('set_expanded', () => new Promise<null>((resolve) => (resized = () => resolve(null))))
      .on('settings', () => ({ connected: false }));
    const { app } = makeApp(bridge);
    expect(app.connection.screen).toBe('check');
    app.mount();
    await settle();
    expect(app.connection.screen).toBe('check');
    expect(bridge.paints).toBe(0);
    resized();
    await settle();
    expect(bridge.paints).toBe(1);
    expect(app.connection.screen).toBe('setup');
  });

  it('holds the check status back for a moment, so a quick check never flashes it; a retry shows it at once', async () => {
    const settings = held();
    const bridge = new FakeBridge().once('settings', () => settings.promise).on('games', reject(UNREACHABLE));
    const { app, clock } = makeApp(bridge);
    expect(app.connection.checkQuiet).toBe(true);
    app.mount();
    await settle();
    await clock.advance(CHECK_QUIET_MS - 1);
    expect([app.connection.screen, app.connection.checkQuiet]).toEqual(['check', true]);
    await clock.advance(1);
    expect([app.connection.screen, app.connection.checkQuiet]).toEqual(['check', false]);

    // A check that ends within the moment ends it, and leaves no timer behind.
    const quick = makeApp(new FakeBridge().on('settings', () => SAVED).on('games', reject(UNREACHABLE)));
    quick.app.mount();
    await settle();
    expect([quick.app.connection.checkFailed, quick.app.connection.checkQuiet, quick.clock.pending]).toEqual([true, false, 0]);
    const retry = quick.app.connection.check();
    expect([quick.app.connection.checking, quick.app.connection.checkQuiet]).toEqual([true, false]);
    await retry;

    settings.resolve(SAVED);
    await settle();
    expect(app.connection.checkFailed).toBe(true);
  });

  it('outside the shell the preview starts on set-up', () => {
    expect(makeApp(null).app.connection.screen).toBe('setup');
  });

  it('the platform texts are the Linux forms', () => {
    expect(PLATFORM_TEXTS.checkFailedNote).toBe(
      'Your saved credentials have not been changed. Check access to your keyring and the server address, then retry.',
    );
    expect(PLATFORM_TEXTS.checkingNote).toBe(
      'If your desktop asks, unlock your keyring and allow access. Your tovans remain available while this finishes.',
    );
  });
});

describe('a failed connection check', () => {
  it('Disconnect removes the connection and opens set-up with the saved origins', async () => {
    const bridge = new FakeBridge().on('settings', () => SAVED).on('games', reject(UNREACHABLE));
    const { app } = makeApp(bridge);
    app.mount();
    await settle();
    expect(app.connection.screen).toBe('check');
    expect(app.connection.checkFailed).toBe(true);
    await app.connection.disconnect();
    expect(bridge.commands()).toContain('disconnect');
    expect(app.connection.screen).toBe('setup');
    expect([app.connection.base, app.connection.dashboard, app.connection.mode]).toEqual([SAVED.base, SAVED.dashboard, 'key']);
    expect(app.connection.serverSettingsOpen).toBe(true);
  });

  it('a refused Disconnect keeps the check screen and shows why', async () => {
    const bridge = new FakeBridge()
      .on('settings', () => SAVED)
      .on('games', reject(UNREACHABLE))
      .on('disconnect', reject(PLATFORM_TEXTS.storeLocked));
    const { app } = makeApp(bridge);
    app.mount();
    await settle();
    await app.connection.disconnect();
    expect(app.connection.screen).toBe('check');
    expect(app.activity.error).toBe(PLATFORM_TEXTS.storeLocked);
  });
});

describe('recovery only for a question that may have been sent', () => {
  it.each([
    ['Could not save request for recovery', false],
    [PLATFORM_TEXTS.storeLocked, false],
    ['Invalid chat request', false],
    [UNREACHABLE, true],
    ['Stream interrupted. Retry with the same request ID.', true],
    ['Server returned HTTP 402. Check connection, permissions and balance.', true],
  ])('hosted_chat failing with "%s" offers recovery: %s', async (message, offered) => {
    const { app, bridge } = await connected();
    bridge.once('hosted_chat', reject(message));
    app.conversation.setDraft('How is Lantern Drift doing?');
    await app.conversation.ask();
    expect(failedBeforeSending(message)).toBe(!offered);
    expect(app.activity.error).toBe(message);
    expect(app.conversation.recoveryOffered).toBe(offered);
    expect(app.activity.busy).toBe(false);
    if (!offered) {
      // The question never left: it goes back to the composer, and a new one can be asked.
      expect(app.conversation.messages).toEqual([]);
      expect(app.conversation.draft).toBe('How is Lantern Drift doing?');
      expect(app.conversation.canAsk).toBe(true);
    }
  });

  it('a recovery that fails before sending stays offered: the first sending may have been charged', async () => {
    const { app, bridge } = await connected();
    bridge.once('hosted_chat', reject(UNREACHABLE));
    app.conversation.setDraft('Q');
    await app.conversation.ask();
    bridge.once('hosted_chat', reject(PLATFORM_TEXTS.storeLocked));
    await app.conversation.recover();
    expect(app.conversation.recoveryOffered).toBe(true);
    expect(app.activity.error).toBe(PLATFORM_TEXTS.storeLocked);
  });

  it('without a game the question is not sent, as the disabled button would not send it', async () => {
    const { app, bridge } = await connected(new FakeBridge().once('games', () => ({ games: [] })));
    expect(app.conversation.gameId).toBe('');
    app.conversation.setDraft('Anything?');
    expect(app.conversation.canAsk).toBe(false);
    await app.conversation.ask();
    expect(bridge.work()).toEqual([]);
    expect(app.conversation.draft).toBe('Anything?');
  });
});

describe('a stalled answer', () => {
  it(`offers "Stop waiting" after ${STALL_AFTER_MS / 1000} s without an event, then recovery`, async () => {
    const { app, bridge, clock } = await connected();
    let channel: FakeChannel | undefined;
    let finish: (value: unknown) => void = () => {};
    bridge.once('hosted_chat', (args) => {
      channel = args!.events as FakeChannel;
      return new Promise((resolve) => (finish = resolve));
    });
    app.conversation.setDraft('Q');
    const asking = app.conversation.ask();
    await settle();
    await clock.advance(STALL_AFTER_MS - 1000);
    channel!.send({ type: 'text_delta', text: 'Part' });
    await clock.advance(STALL_AFTER_MS - 1);
    expect(app.conversation.stalled).toBe(false);
    await clock.advance(1);
    expect(app.conversation.stalled).toBe(true);

    app.conversation.stopWaiting();
    expect(app.activity.busy).toBe(false);
    expect(app.conversation.stalled).toBe(false);
    expect(app.activity.error).toBe('Stopped waiting. The request may still finish; recover it with the same request ID.');
    expect(app.conversation.recoveryOffered).toBe(true);
    expect(channel!.closed).toBe(true);

    // The native call ends later; its result goes nowhere.
    finish(null);
    await asking;
    expect(app.conversation.messages.at(-1)!.content).toBe('Part');
    expect(app.conversation.recoveryOffered).toBe(true);
    expect(bridge.commands()).not.toContain('clear_pending');
  });
});

describe('a reload of the page', () => {
  it('keeps the conversation and the game, never the keys or the draft, and restores them', async () => {
    const session = new MemoryStore();
    const { app, bridge, clock, credentials } = await connected(new FakeBridge(), session);
    app.conversation.chooseGame('g-2');
    bridge.once('hosted_chat', async (args) => {
      const channel = args!.events as FakeChannel;
      channel.send({ type: 'text_delta', text: 'Fine.' });
      channel.send({ type: 'done', conversationId: 'conv-9' });
      return null;
    });
    app.conversation.setDraft('How is Moss Harbor?');
    await app.conversation.ask();
    credentials.set('token', 'gl_tovan_secret');
    app.conversation.setDraft('unsent draft');
    await clock.advance(KEEP_INTERVAL_MS);
    const kept = session.getItem(KEPT_CONVERSATION_KEY)!;
    expect(JSON.parse(kept)).toEqual({
      gameId: 'g-2',
      conversationId: 'conv-9',
      messages: [
        { role: 'user', content: 'How is Moss Harbor?' },
        { role: 'assistant', content: 'Fine.' },
      ],
    });
    expect(kept).not.toContain('gl_tovan_secret');
    expect(kept).not.toContain('unsent draft');

    // The page loaded again in the same session.
    const again = await connected(new FakeBridge(), session);
    expect(again.app.conversation.gameId).toBe('g-2');
    expect(again.app.conversation.conversationId).toBe('conv-9');
    expect(again.app.conversation.messages).toEqual(app.conversation.messages);
    expect(again.app.activity.status).toBe('The window reloaded after a problem; your conversation is kept.');
  });

  it('a question cut off by the reload comes back once, as the recovery offer', async () => {
    const session = new MemoryStore();
    session.setItem(
      KEPT_CONVERSATION_KEY,
      JSON.stringify({
        gameId: 'g-1',
        conversationId: null,
        messages: [
          { role: 'user', content: 'First?' },
          { role: 'assistant', content: 'Yes.' },
          { role: 'user', content: 'Second?' },
          { role: 'assistant', content: 'Par' },
        ],
      }),
    );
    const bridge = new FakeBridge().on('pending_request', () => ({
      requestId: 'req-00000000000000001',
      gameId: 'g-1',
      conversationId: null,
      question: 'Second?',
    }));
    const { app } = await connected(bridge, session);
    expect(app.conversation.messages).toEqual([
      { role: 'user', content: 'First?' },
      { role: 'assistant', content: 'Yes.' },
      { role: 'user', content: 'Second?' },
      { role: 'assistant', content: '' },
    ]);
    expect(app.conversation.recoveryOffered).toBe(true);
  });

  it('Disconnect forgets the kept conversation', async () => {
    const session = new MemoryStore();
    session.setItem(KEPT_CONVERSATION_KEY, JSON.stringify({ gameId: 'g-1', conversationId: null, messages: [] }));
    const { app } = await connected(new FakeBridge(), session);
    await app.connection.disconnect();
    expect(session.getItem(KEPT_CONVERSATION_KEY)).toBeNull();
  });
});
