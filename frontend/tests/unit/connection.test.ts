import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeBridge, GAMES, held, makeApp, reject, settle } from './fake-bridge';

const CONNECTED = { connected: true, base: 'https://api.studio.test', dashboard: 'https://dash.studio.test', mode: 'key', model: '' };

/** Every string reachable from `value` through its properties and getters (not through private fields). */
function reachableStrings(value: unknown, seen = new Set<unknown>()): string[] {
  if (typeof value === 'string') return [value];
  if (typeof value !== 'object' || value === null || seen.has(value)) return [];
  seen.add(value);
  const names = new Set<string>(Object.keys(value));
  for (let proto = Object.getPrototypeOf(value); proto && proto !== Object.prototype; proto = Object.getPrototypeOf(proto)) {
    for (const name of Object.getOwnPropertyNames(proto)) if (Object.getOwnPropertyDescriptor(proto, name)?.get) names.add(name);
  }
  return [...names].flatMap((name) => reachableStrings((value as Record<string, unknown>)[name], seen));
}

async function mounted(bridge: FakeBridge) {
  const made = makeApp(bridge);
  const unmount = made.app.mount();
  await settle();
  flushSync();
  return { ...made, unmount };
}

describe('connection check at mount', () => {
  it('sizes the window first, then reads the settings; nothing saved keeps the set-up screen', async () => {
    const bridge = new FakeBridge().on('settings', () => ({ connected: false }));
    const { app } = await mounted(bridge);
    expect(bridge.commands()).toEqual(['set_expanded', 'settings']);
    expect(bridge.calls[0].args).toEqual({ expanded: true, pair: true, hud: false, preferences: false });
    expect(app.connection.screen).toBe('setup');
    expect(app.connection.checking).toBe(false);
  });

  it('a failed first resize is shown and the check does not go on with the settings read beside it', async () => {
    const bridge = new FakeBridge().on('set_expanded', reject('Could not size Glimmerton')).on('settings', () => CONNECTED);
    const { app } = await mounted(bridge);
    expect(bridge.commands()).toEqual(['set_expanded', 'settings']);
    expect(app.activity.error).toBe('Could not size Glimmerton');
    expect(app.connection.checking).toBe(false);
  });

  it('reads the settings while the window is sized, and the pending question while the games load', async () => {
    const record = { requestId: 'r-9', gameId: 'g-2', conversationId: 'c-3', question: 'Why did D7 drop?' };
    const sized = held();
    const games = held();
    const bridge = new FakeBridge()
      .on('set_expanded', () => sized.promise)
      .on('settings', () => CONNECTED)
      .on('games', () => games.promise)
      .on('pending_request', () => record);
    const { app } = await mounted(bridge);
    expect(bridge.commands()).toEqual(['set_expanded', 'settings']);
    expect(bridge.paints).toBe(0);

    sized.resolve(null);
    await settle();
    expect(bridge.paints).toBe(1);
    expect(bridge.commands()).toEqual(['set_expanded', 'settings', 'games', 'pending_request']);
    // The pending question has answered, but nothing is offered before the games are in.
    expect(app.connection.screen).toBe('check');
    expect(app.conversation.currentRequest).toBeNull();

    games.resolve(GAMES);
    await settle();
    expect(app.connection.screen).toBe('chat');
    expect(app.conversation.currentRequest).toEqual(record);
    expect(app.conversation.gameId).toBe('g-2');
  });

  it('a failed pending question read fails the check even though the games loaded', async () => {
    const bridge = new FakeBridge()
      .on('settings', () => CONNECTED)
      .on('games', () => GAMES)
      .once('pending_request', reject('Credential store unavailable'));
    const { app } = await mounted(bridge);
    expect(app.connection.screen).toBe('check');
    expect(app.connection.checkFailed).toBe(true);
    expect(app.activity.error).toBe('Credential store unavailable');
  });

  it('a saved connection is copied in and the chat opens with the first game', async () => {
    const bridge = new FakeBridge().on('settings', () => CONNECTED).on('games', () => GAMES);
    const { app } = await mounted(bridge);
    expect(bridge.commands()).toEqual(['set_expanded', 'settings', 'games', 'pending_request']);
    expect([app.connection.base, app.connection.dashboard, app.connection.mode]).toEqual([CONNECTED.base, CONNECTED.dashboard, 'key']);
    expect(app.connection.screen).toBe('chat');
    expect(app.conversation.gameId).toBe('g-1');
    expect(app.activity.status).toBe('Ready when you are.');
  });

  it('byok skips the pending request', async () => {
    const bridge = new FakeBridge()
      .on('settings', () => ({ ...CONNECTED, mode: 'byok', model: 'm-1' }))
      .on('games', () => ({ games: [] }));
    const { app } = await mounted(bridge);
    expect(bridge.commands()).not.toContain('pending_request');
    expect(app.connection.model).toBe('m-1');
    expect(app.conversation.gameId).toBe('');
  });

  it.each([
    ['settings fails', new FakeBridge().once('settings', reject('Credential store unavailable')), 'Credential store unavailable'],
    [
      'games fails',
      new FakeBridge().on('settings', () => CONNECTED).once('games', reject('Server returned HTTP 500. Check connection, permissions and balance.')),
      'Server returned HTTP 500. Check connection, permissions and balance.',
    ],
  ])('%s: the check screen stays and a retry runs everything again', async (_name, bridge, message) => {
    bridge.on('settings', () => CONNECTED).on('games', () => GAMES);
    const { app } = await mounted(bridge);
    expect(app.connection.screen).toBe('check');
    expect(app.connection.checkFailed).toBe(true);
    expect(app.activity.error).toBe(message);
    bridge.calls = [];
    await app.connection.check();
    expect(bridge.commands()).toEqual(['settings', 'games', 'pending_request']);
    expect(app.connection.screen).toBe('chat');
    expect(app.activity.error).toBe('');
  });

  it('a pending request found after connecting is offered for recovery', async () => {
    const record = { requestId: 'r-9', gameId: 'g-2', conversationId: 'c-3', question: 'Why did D7 drop?' };
    const bridge = new FakeBridge().on('settings', () => CONNECTED).on('games', () => GAMES).on('pending_request', () => record);
    const { app } = await mounted(bridge);
    expect(app.conversation.currentRequest).toEqual(record);
    expect(app.conversation.gameId).toBe('g-2');
    expect(app.conversation.conversationId).toBe('c-3');
    expect(app.conversation.messages).toEqual([
      { role: 'user', content: 'Why did D7 drop?' },
      { role: 'assistant', content: '' },
    ]);
    expect(app.activity.status).toBe('Unfinished question recovered.');
    expect(app.activity.error).toBe('This question may already have been charged. Recover it using the same request ID.');
    expect(app.conversation.recoveryOffered).toBe(true);
  });

  it('outside the shell nothing is called and connecting explains the preview', async () => {
    const { app } = makeApp(null);
    app.mount();
    await settle();
    await app.connection.check();
    expect(app.connection.screen).toBe('setup');
    await app.connection.connect();
    expect(app.activity.error).toBe('Launch the desktop app to connect. This is a visual preview.');
  });

  it('outside the shell sizing and moving the window are quiet, and a refused save keeps the form', async () => {
    const { app } = makeApp(null);
    app.mount();
    await settle();
    app.layout.togglePreferences();
    app.layout.togglePanel();
    await app.layout.dragWindow();
    await settle();
    expect(app.activity.error).toBe('');
    app.connection.chooseMode('byok');
    app.connection.edit('model', 'model-x');
    await app.connection.connect();
    expect([app.activity.error, app.activity.busy, app.connection.model, app.connection.screen]).toEqual([
      'Launch the desktop app to connect. This is a visual preview.',
      false,
      'model-x',
      'setup',
    ]);
  });
});

describe('browser sign-in', () => {
  async function signingIn(begin: unknown) {
    const bridge = new FakeBridge().on('settings', () => ({ connected: false })).on('begin_login', () => begin).on('games', () => GAMES);
    const made = await mounted(bridge);
    bridge.calls = [];
    await made.app.connection.connect();
    return { bridge, ...made };
  }

  it.each([
    [{ code: 'ABCD-1234', expiresIn: 600 }, 'Approve this code in your browser.'],
    [{ code: 'ABCD-1234', expiresIn: 600, browserOpened: true }, 'Approve this code in your browser.'],
    [{ code: 'ABCD-1234', expiresIn: 600, browserOpened: false }, 'Open Settings, then Desktop, in the dashboard and enter this code.'],
  ])('begin_login %j shows the code, its approval address and the right hint', async (begin, status) => {
    const { app, bridge } = await signingIn(begin);
    expect(bridge.calls[0]).toEqual({ command: 'begin_login', args: { base: 'https://api.example.test', dashboard: 'https://app.example.test' } });
    expect(app.connection.loginCode).toBe('ABCD-1234');
    expect(app.connection.loginAddress).toBe('https://app.example.test/settings/desktop?code=ABCD-1234');
    expect(app.connection.browserOpened).toBe((begin as { browserOpened?: boolean }).browserOpened !== false);
    expect(app.activity.status).toBe(status);
    expect(app.activity.busy).toBe(false);
  });

  it('polls every 5 s while false, connects on true and stops', async () => {
    const { app, bridge, clock } = await signingIn({ code: 'C', expiresIn: 600 });
    bridge.once('poll_login', () => false).once('poll_login', () => true);
    await clock.advance(4999);
    expect(bridge.callsOf('poll_login')).toHaveLength(0);
    await clock.advance(1);
    expect(bridge.callsOf('poll_login')).toHaveLength(1);
    await clock.advance(5000);
    expect(bridge.callsOf('poll_login')).toHaveLength(2);
    expect(app.connection.screen).toBe('chat');
    expect(app.connection.loginCode).toBe('');
    await clock.advance(20000);
    expect(bridge.callsOf('poll_login')).toHaveLength(2);
  });

  it('a failing poll clears the code, shows the message and stops', async () => {
    const { app, bridge, clock } = await signingIn({ code: 'C', expiresIn: 600 });
    bridge.on('poll_login', reject('Sign-in was denied'));
    await clock.advance(5000);
    expect(app.connection.loginCode).toBe('');
    expect(app.activity.error).toBe('Sign-in was denied');
    expect(clock.pending).toBe(0);
  });

  it('a poll past the deadline calls nothing and clears the code', async () => {
    const { app, bridge, clock } = await signingIn({ code: 'C', expiresIn: 4 });
    await clock.advance(5000);
    expect(bridge.callsOf('poll_login')).toHaveLength(0);
    expect(app.connection.loginCode).toBe('');
    expect(app.activity.error).toBe('Login expired. Connect again.');
    expect(clock.pending).toBe(0);
  });

  it('a new sign-in cancels the pending poll of the old one', async () => {
    const { app, bridge, clock } = await signingIn({ code: 'OLD', expiresIn: 600 });
    await clock.advance(3000);
    bridge.on('begin_login', () => ({ code: 'NEW', expiresIn: 600 }));
    await app.connection.connect();
    bridge.on('poll_login', () => false);
    await clock.advance(2000); // the old poll would have run here
    expect(bridge.callsOf('poll_login')).toHaveLength(0);
    await clock.advance(3000);
    expect(bridge.callsOf('poll_login')).toHaveLength(1);
    expect(app.connection.loginCode).toBe('NEW');
  });

  it('an answer of a poll cancelled while it ran is dropped', async () => {
    const { app, bridge, clock } = await signingIn({ code: 'C', expiresIn: 600 });
    let approve!: (value: boolean) => void;
    bridge.on('poll_login', () => new Promise<boolean>((resolve) => (approve = resolve)));
    await clock.advance(5000);
    await app.connection.disconnect();
    approve(true);
    await settle();
    expect(app.connection.screen).toBe('setup');
    expect(bridge.callsOf('games')).toHaveLength(0);
  });

  it('cancel connection removes the connection, stops the poll and hides the code', async () => {
    const { app, bridge, clock } = await signingIn({ code: 'C', expiresIn: 600 });
    await app.connection.disconnect();
    expect(bridge.commands()).toContain('disconnect');
    expect(app.connection.loginCode).toBe('');
    expect(app.activity.status).toBe('Connection removed from this device.');
    await clock.advance(20000);
    expect(bridge.callsOf('poll_login')).toHaveLength(0);
  });

  it('unmount cancels the poll', async () => {
    const { bridge, clock, unmount } = await signingIn({ code: 'C', expiresIn: 600 });
    unmount();
    await clock.advance(20000);
    expect(bridge.callsOf('poll_login')).toHaveLength(0);
  });

  it('a refused begin_login is shown and leaves the form usable', async () => {
    const bridge = new FakeBridge().on('settings', () => ({ connected: false })).on('begin_login', reject('Could not open browser'));
    const { app } = await mounted(bridge);
    await app.connection.connect();
    expect(app.activity.error).toBe('Could not open browser');
    expect(app.connection.loginCode).toBe('');
    expect(app.activity.busy).toBe(false);
  });
});

describe('key and byok connect', () => {
  it.each(['key', 'byok'] as const)('mode %s sends all seven fields, empties the secrets and keeps the model', async (mode) => {
    const bridge = new FakeBridge().on('settings', () => ({ connected: false })).on('games', () => GAMES);
    const { app, credentials } = await mounted(bridge);
    app.connection.chooseMode(mode);
    credentials.set('token', 'gl_tovan_secret');
    credentials.set('providerKey', 'sk-provider');
    credentials.set('mcpKey', 'gl_mcp_secret');
    app.connection.edit('model', 'model-x');
    bridge.calls = [];
    await app.connection.connect();
    expect(bridge.calls[0]).toEqual({
      command: 'save_connection',
      args: {
        connection: {
          base: 'https://api.example.test',
          dashboard: 'https://app.example.test',
          mode,
          token: 'gl_tovan_secret',
          providerKey: 'sk-provider',
          mcpKey: 'gl_mcp_secret',
          model: 'model-x',
        },
      },
    });
    expect([credentials.token, credentials.providerKey, credentials.mcpKey, app.connection.model]).toEqual(['', '', '', 'model-x']);
    expect(app.connection.screen).toBe('chat');
    expect(bridge.commands().includes('pending_request')).toBe(mode === 'key');
  });

  it('the keys typed into the form are nowhere in the page state the other parts are given', async () => {
    const bridge = new FakeBridge().on('settings', () => ({ connected: false })).on('save_connection', reject('Invalid analyst key'));
    const { app, credentials } = await mounted(bridge);
    app.connection.chooseMode('byok');
    credentials.set('providerKey', 'sk-provider-secret');
    credentials.set('mcpKey', 'gl_mcp_secret');
    await app.connection.connect();
    expect(credentials.providerKey).toBe('sk-provider-secret');
    // The fake shell records what it was sent; the real one keeps nothing.
    expect(reachableStrings(app, new Set([bridge])).filter((value) => value.includes('secret'))).toEqual([]);
  });

  it('a refused save keeps the fields and shows the message', async () => {
    const bridge = new FakeBridge().on('settings', () => ({ connected: false })).on('save_connection', reject('Invalid analyst key'));
    const { app, credentials } = await mounted(bridge);
    app.connection.chooseMode('key');
    credentials.set('token', 'bad');
    await app.connection.connect();
    expect(app.activity.error).toBe('Invalid analyst key');
    expect(credentials.token).toBe('bad');
    expect(app.connection.screen).toBe('setup');
  });
});
