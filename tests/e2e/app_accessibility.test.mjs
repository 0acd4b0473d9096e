// What a screen reader meets in the real window: the accessibility tree that GTK and WebKit's
// web process put on the AT-SPI bus (at-spi2-core on the test's private session bus), read with
// python3-pyatspi, in the set-up screen of each mode, the chat and the closed panel.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { readTree, waitForTree } from './lib/accessibility.mjs';
import { waitFor } from './harness.mjs';

const TITLE = 'Glimmerton';
const ENTER = '\uE007';

// The controls of the page, as the tree says them: everything that takes the keyboard's focus,
// and every button, field or link whether enabled or not (a disabled one is still announced).
const CONTROL_ROLES = new Set(['push button', 'toggle button', 'radio button', 'check box', 'entry', 'password text',
  'link', 'combo box', 'menu item', 'spin button', 'slider']);
const isControl = (node) => CONTROL_ROLES.has(node.role) || node.states.includes('focusable');
// Inside the page: the web view's document and what it holds.
const inPage = (tree) => {
  const start = tree.findIndex((node) => node.role === 'document web');
  if (start === -1) return [];
  const depth = tree[start].depth;
  const end = tree.findIndex((node, index) => index > start && node.depth <= depth);
  return tree.slice(start, end === -1 ? undefined : end);
};
const find = (tree, role, name) => tree.filter((node) => node.role === role && (name instanceof RegExp ? name.test(node.name) : node.name === name));

// Names that two controls share because they do the same thing: the header's − and Redivo
// both close the panel; the question's field and its button both ask it.
const SHARED_NAMES = new Set(['Collapse Glimmerton', 'Ask Glimmerton']);

// Checks that hold on every screen: each control says what it is and what it does, no two
// controls doing different things share a name, and status lines are status regions.
function checkControls(page, what) {
  const controls = page.filter(isControl).filter((node) => node.role !== 'document web');
  assert.ok(controls.length > 0, `${what}: controls in the tree`);
  for (const node of controls) {
    assert.notEqual(node.role, 'unknown', `${what}: a control with the role "unknown": ${JSON.stringify(node)}`);
    assert.notEqual(node.name.trim(), '', `${what}: a ${node.role} without a name: ${JSON.stringify(node)}`);
  }
  const counts = new Map();
  for (const node of controls) counts.set(node.name, (counts.get(node.name) ?? 0) + 1);
  for (const [name, count] of counts) {
    if (count > 1) assert.ok(SHARED_NAMES.has(name), `${what}: ${count} controls named ${JSON.stringify(name)}`);
  }
}

// Each expected object: role, name (text or pattern) and, when given, description and states.
function checkTable(page, table, what) {
  for (const row of table) {
    const matches = find(page, row.role, row.name);
    assert.equal(matches.length, row.count ?? 1,
      `${what}: ${row.role} ${row.name}: found ${matches.length}; the page holds ${page.filter((n) => n.name).map((n) => `${n.role}:${n.name}`).join(', ')}`);
    for (const node of matches) {
      if (row.description !== undefined) assert.equal(node.description, row.description, `${what}: description of ${row.name}`);
      for (const state of row.states ?? []) assert.ok(node.states.includes(state), `${what}: ${row.name} is ${state}: ${node.states}`);
      for (const state of row.notStates ?? []) assert.ok(!node.states.includes(state), `${what}: ${row.name} is not ${state}: ${node.states}`);
      for (const [key, value] of Object.entries(row.attributes ?? {})) {
        assert.equal(node.attributes[key], value, `${what}: ${row.name} has ${key}=${value}: ${JSON.stringify(node.attributes)}`);
      }
    }
  }
}

// Parts every open panel has: the header, the birds with their tooltips, the toolbar and the
// status line.
const OPEN_PANEL = [
  { role: 'push button', name: 'Collapse Glimmerton', count: 2 },
  { role: 'push button', name: 'Quit Glimmerton' },
  { role: 'tool bar', name: 'Glimmerton toolbar' },
  { role: 'push button', name: 'Chat', description: 'Open chat' },
  { role: 'toggle button', name: 'Activity', description: 'Recent activity' },
  { role: 'push button', name: 'Glimmerton settings', description: 'Settings' },
  { role: 'push button', name: 'Minimize panel', description: 'Minimize' },
  { role: 'status bar', name: /.*/, count: 1 },
];
const REDIVO_TOOLTIP = 'Redivo: drag to move, click to open or close';

const SETUP = {
  signin: [
    { role: 'radio button', name: /^Sign in to Glimmerton/, states: ['checked'] },
    { role: 'radio button', name: /^Glimmerton API key/, notStates: ['checked'] },
    { role: 'radio button', name: /^Bring your own AI/, notStates: ['checked'] },
    { role: 'push button', name: 'Connect Glimmerton' },
  ],
  key: [
    { role: 'radio button', name: /^Glimmerton API key/, states: ['checked'] },
    { role: 'password text', name: 'Glimmerton analyst API key' },
    { role: 'push button', name: 'Save connection' },
  ],
  byok: [
    { role: 'radio button', name: /^Bring your own AI/, states: ['checked'] },
    { role: 'password text', name: 'Anthropic API key' },
    { role: 'password text', name: 'Glimmerton MCP key' },
    { role: 'entry', name: 'Model ID' },
    { role: 'push button', name: 'Save connection' },
  ],
};

describe('the accessibility tree of the window', { skip: standinOriginSkip() }, () => {
  let environment, page;
  const env = () => environment.env;
  const pageTree = async (ready, message) => inPage(await waitForTree(env(), TITLE, (tree) => ready(inPage(tree)), { message }));

  before(async () => {
    environment = await startAppEnvironment({ accessibility: true });
    page = await environment.open({ screens: ['setup'] });
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('reaches the bus as one window with the page inside it', async () => {
    const tree = await waitForTree(env(), TITLE, (t) => inPage(t).length > 10, { message: 'the page in the tree' });
    assert.equal(tree[0].role, 'frame');
    assert.equal(tree[0].name, TITLE);
  });

  for (const [mode, title] of [['signin', 'Sign in to Glimmerton'], ['key', 'Glimmerton API key'], ['byok', 'Bring your own AI']]) {
    it(`names every control of the set-up screen in the ${mode} mode`, async () => {
      await page.chooseMode(title);
      const tree = await pageTree((t) => find(t, 'radio button', new RegExp(`^${title}`)).some((n) => n.states.includes('checked')),
        `the ${mode} mode checked in the tree`);
      checkTable(tree, [...OPEN_PANEL, ...SETUP[mode]], `set-up (${mode})`);
      checkControls(tree, `set-up (${mode})`);
      const [redivo] = find(tree, 'push button', 'Collapse Glimmerton').filter((n) => n.description !== '');
      assert.equal(redivo?.description, REDIVO_TOOLTIP);
    });
  }

  it('says the server settings are a button that opens and closes them', async () => {
    const closed = await pageTree((t) => find(t, 'push button', 'Server settings').length === 1, 'Server settings as a button');
    const [toggle] = find(closed, 'push button', 'Server settings');
    assert.ok(toggle.states.includes('expandable') && !toggle.states.includes('expanded'), `closed: ${toggle.states}`);
    assert.equal(find(closed, 'entry', 'API origin').length, 0);
    await page.click('Server settings');
    const open = await pageTree((t) => find(t, 'entry', 'API origin').length === 1, 'the origins in the tree');
    assert.ok(find(open, 'push button', 'Server settings')[0].states.includes('expanded'));
    checkTable(open, [{ role: 'entry', name: 'API origin' }, { role: 'entry', name: 'Dashboard origin' }], 'server settings');
    checkControls(open, 'set-up with the server settings open');
    await page.click('Server settings');
  });

  it('gives the chat a conversation log, busy while an answer streams, and names its controls', async () => {
    await page.chooseMode('Glimmerton API key');
    await page.fill('Glimmerton analyst API key', 'gl_tovan_e2ea11y0123456789');
    await page.click('Save connection');
    await page.waitForScreen('chat');
    const chat = await pageTree((t) => find(t, 'log', 'Conversation').length === 1, 'the conversation log');
    checkTable(chat, [
      ...OPEN_PANEL,
      { role: 'log', name: 'Conversation', notStates: ['busy'] },
      { role: 'entry', name: 'Ask Glimmerton', states: ['multi line'] },
      { role: 'push button', name: 'Ask Glimmerton' },
      { role: 'push button', name: 'New chat' },
      { role: 'push button', name: 'Manage access' },
      { role: 'push button', name: 'Disconnect' },
    ], 'chat');
    checkControls(chat, 'chat');

    // Slowly enough that the tree can be read while the answer grows.
    await environment.standin.setScenario('chat', { paceMs: 150 });
    const composer = await page.session.findElement('.composer textarea');
    await composer.sendKeys(`How is Star Harbor doing?${ENTER}`);
    await pageTree((t) => find(t, 'log', 'Conversation').some((n) => n.states.includes('busy')), 'the log busy while the answer streams');
    await waitFor(() => page.script('return !document.querySelector(".composer textarea").disabled;'),
      { timeout: 30000, message: 'the answer to end' });
    const answered = await pageTree((t) => find(t, 'log', 'Conversation').some((n) => !n.states.includes('busy')) &&
      find(t, 'push button', 'Copy answer').length === 1, 'the log no longer busy');
    checkTable(answered, [{ role: 'push button', name: 'Copy answer' }], 'chat after the answer');
    checkControls(answered, 'chat after the answer');
    await environment.standin.setScenario('chat', null);
  });

  it('makes the settings popover a named dialog of buttons', async () => {
    await (await page.element('tool-settings')).click();
    const open = await pageTree((t) => find(t, 'dialog', 'Glimmerton settings').length === 1, 'the popover in the tree');
    const items = await page.script('return [...document.querySelectorAll("[data-testid=settings-popover] button")].map((b) => b.innerText.trim());');
    assert.ok(items.length >= 2);
    checkTable(open, [
      { role: 'dialog', name: 'Glimmerton settings' },
      { role: 'push button', name: 'Glimmerton settings', states: ['expanded'] },
      ...items.map((name) => ({ role: 'push button', name })),
    ], 'popover');
    checkControls(open, 'popover');
    await (await page.element('tool-settings')).click();
    await waitFor(async () => !(await page.present('settings-popover')), { message: 'the popover to close' });
  });

  it('names the closed panel’s controls and the activity card', async () => {
    // Activity closes the panel and shows the card.
    await (await page.element('tool-activity')).click();
    await waitFor(async () => (await page.expanded()) === 'false', { message: 'the panel to close' });
    const closed = await pageTree((t) => find(t, 'push button', 'Open Glimmerton').length === 1, 'the closed panel');
    checkTable(closed, [
      { role: 'push button', name: 'Open Glimmerton', description: REDIVO_TOOLTIP },
      { role: 'push button', name: 'Expand panel', description: 'Expand' },
      { role: 'toggle button', name: 'Activity', states: ['pressed'] },
      { role: 'status bar', name: 'Activity' },
      { role: 'push button', name: 'Open chat' },
    ], 'closed');
    checkControls(closed, 'closed');
    assert.equal(find(closed, 'log', 'Conversation').length, 0);
  });

  it('leaves no object of the page with the role "unknown" that takes focus', async () => {
    const tree = inPage(await readTree(env(), TITLE));
    const unknown = tree.filter((node) => node.role === 'unknown' && node.states.includes('focusable'));
    assert.deepEqual(unknown, []);
  });
});
