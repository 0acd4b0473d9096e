import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeBridge, GAMES, MemoryStore, makeApp, reject, settle } from './fake-bridge';
import { readFlag } from '../../src/preferences';

async function connected(bridge = new FakeBridge(), store = new MemoryStore()) {
  bridge
    .on('settings', () => ({ connected: true, base: 'https://a.test', dashboard: 'https://d.test', mode: 'key', model: '' }))
    .on('games', () => GAMES);
  const made = makeApp(bridge, { store });
  made.app.mount();
  await settle();
  flushSync();
  bridge.calls = [];
  return { bridge, ...made };
}

/** Runs an action, lets watches and calls settle, and gives the last size asked for. */
async function lastResize(bridge: FakeBridge, action: () => void) {
  bridge.calls = [];
  action();
  flushSync();
  await settle();
  const sizes = bridge.callsOf('set_expanded');
  return sizes.at(-1)?.args;
}

describe('window size requests', () => {
  it.each([
    ['togglePanel closes', (app: any) => app.layout.togglePanel(), { expanded: false, pair: true, hud: false, preferences: false }],
    ['toggleActivity from the open panel', (app: any) => app.layout.toggleActivity(), { expanded: false, pair: true, hud: true, preferences: false }],
    ['togglePair', (app: any) => app.layout.togglePair(), { expanded: true, pair: false, hud: false, preferences: false }],
    ['opening the settings popover', (app: any) => app.layout.togglePreferences(), { expanded: true, pair: true, hud: false, preferences: true }],
  ])('%s', async (_name, action, expected) => {
    const { app, bridge } = await connected();
    expect(await lastResize(bridge, () => action(app))).toEqual(expected);
  });

  it('openChat closes the popover and opens the panel', async () => {
    const { app, bridge } = await connected();
    app.layout.togglePanel();
    app.layout.togglePreferences();
    flushSync();
    expect(await lastResize(bridge, () => app.layout.openChat())).toEqual({ expanded: true, pair: true, hud: false, preferences: false });
    expect(app.layout.preferencesOpen).toBe(false);
  });

  it('toggleActivity while closed flips the card', async () => {
    const { app, bridge } = await connected();
    app.layout.toggleActivity();
    expect(app.layout.activityShown).toBe(true);
    expect(await lastResize(bridge, () => app.layout.toggleActivity())).toEqual({ expanded: false, pair: true, hud: false, preferences: false });
    expect(app.layout.activityShown).toBe(false);
  });

  it('a change of busy alone asks again; a failure of that watch is shown', async () => {
    const { app, bridge } = await connected();
    bridge.on('set_expanded', reject('Could not read display'));
    await lastResize(bridge, () => app.activity.begin());
    expect(bridge.callsOf('set_expanded')).toHaveLength(1);
    expect(app.activity.error).toBe('Could not read display');
  });

  it('explicit occasions do not report their failures', async () => {
    const { app, bridge } = await connected();
    bridge.on('set_expanded', reject('Could not size Glimmerton'));
    await lastResize(bridge, () => app.layout.togglePair());
    expect(app.activity.error).toBe('');
  });

  it('activity while the panel is closed makes the card wanted', async () => {
    const { app } = await connected();
    app.layout.togglePanel();
    flushSync();
    expect(app.layout.activityShown).toBe(false);
    app.activity.say('Your answer is ready.');
    flushSync();
    expect(app.layout.activityShown).toBe(true);
    expect(app.layout.activityCardShown).toBe(true);
    expect(app.layout.hud).toBe(true);
  });

  it('the popover hides the activity card', async () => {
    const { app } = await connected();
    app.layout.toggleActivity();
    app.layout.togglePreferences();
    expect([app.layout.activityCardShown, app.layout.hud]).toEqual([false, true]);
  });

  it('header and mascot drags report a refusal', async () => {
    const { app, bridge } = await connected();
    await app.layout.dragWindow();
    expect(app.activity.error).toBe('');
    bridge.dragResult = 'refuse';
    await app.layout.dragWindow();
    expect(app.activity.error).toBe('Could not move the window. Try dragging again.');
  });
});

describe('preferences', () => {
  it.each([
    ['absent', undefined, true],
    ['JSON null', 'null', true],
    ['not JSON', '{nope', true],
    ['not a boolean', '"yes"', true],
    ['false', 'false', false],
    ['true', 'true', true],
  ])('show-both %s reads as expected', (_name, raw, expected) => {
    const store = new MemoryStore();
    if (raw !== undefined) store.values.set('tovan-show-both', raw);
    expect(readFlag(store, 'tovan-show-both', true)).toBe(expected);
  });

  it('paused that is not valid JSON reads as false; an unreadable store gives defaults', () => {
    const store = new MemoryStore();
    store.values.set('tovan-paused', 'tru');
    expect(readFlag(store, 'tovan-paused', false)).toBe(false);
    const broken = { getItem: () => { throw new Error('SecurityError'); }, setItem: () => {} };
    expect(readFlag(broken, 'tovan-paused', false)).toBe(false);
  });

  it('toggles write at once and survive a restart; a failed write is ignored', async () => {
    const store = new MemoryStore();
    const { app } = await connected(new FakeBridge(), store);
    app.layout.togglePair();
    app.layout.togglePause();
    expect(store.values.get('tovan-show-both')).toBe('false');
    expect(store.values.get('tovan-paused')).toBe('true');
    const again = makeApp(new FakeBridge(), { store }).app;
    expect([again.layout.showBoth, again.layout.paused]).toEqual([false, true]);
    store.failWrites = true;
    expect(() => again.layout.togglePause()).not.toThrow();
    expect(again.layout.paused).toBe(false);
  });
});

describe('settings popover', () => {
  it.each([
    [{ current: '0.3.0-rc.2', latest: '0.3.0', available: true }, 'Version 0.3.0 is available on the download page.'],
    [{ current: '0.3.0-rc.2', latest: '0.3.0-rc.2', available: false }, 'Version 0.3.0-rc.2 is current.'],
    [{ latest: 1 }, 'Release information is unavailable. Check the download page.'],
  ])('update result %j', async (result, note) => {
    const { app, bridge } = await connected();
    bridge.once('check_updates', () => result);
    await app.links.checkUpdates();
    expect(app.links.note).toBe(note);
  });

  it('failures become fixed notes with the page address', async () => {
    const { app, bridge } = await connected();
    bridge.on('check_updates', reject('Missing release version')).on('open_downloads', reject('x')).on('open_website', reject('y'));
    await app.links.checkUpdates();
    expect(app.links.note).toBe('Release information is unavailable. Check the download page.');
    await app.links.openDownloads();
    expect(app.links.note).toBe('Could not open downloads. Visit https://www.example.test/tovan/.');
    await app.links.openWebsite();
    expect(app.links.note).toBe('Could not open the browser. Visit https://www.example.test/.');
    expect(app.activity.error).toBe('');
  });
});
