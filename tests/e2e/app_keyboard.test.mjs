// Every screen of the real window with the keyboard alone: WebDriver key actions and no pointer
// event, from start through set-up in each mode, the sign-in code, the chat, a recovery, the
// settings popover, the closed panel and its activity card, and back to set-up. At each step
// the focus is on a control, drawn (a visible outline), and where the screen says it starts.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { keyActions } from './lib/webdriver.mjs';
import { waitFor } from './harness.mjs';

const KEY = { tab: '\uE004', enter: '\uE007', escape: '\uE00C', shift: '\uE008', left: '\uE012', right: '\uE014', space: ' ' };
// Presses that far without reaching a control mean the focus is stuck or the control unreachable.
const MAX_TABS = 40;

describe('the window with the keyboard alone', { skip: standinOriginSkip() }, () => {
  let environment, page;

  const press = async (...keys) => {
    for (const key of keys) await page.session.performActions([keyActions(key)]);
  };
  const type = (text) => page.session.performActions([keyActions(text)]);
  const shiftTab = () => page.session.performActions([{
    type: 'key', id: 'keyboard',
    actions: [{ type: 'keyDown', value: KEY.shift }, { type: 'keyDown', value: KEY.tab },
      { type: 'keyUp', value: KEY.tab }, { type: 'keyUp', value: KEY.shift }],
  }]);

  // The focused control: what it is called (aria-label, its label's text, or its own text),
  // and whether its focus is drawn (its outline, or its mode card's for a hidden radio).
  const focused = () => page.script(`
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    const name = e.getAttribute('aria-label') || e.labels?.[0]?.innerText.trim().split('\\n')[0] || e.innerText.trim();
    const drawn = (el) => { const s = getComputedStyle(el); return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2; };
    const card = e.closest('label.mode');
    return { name, tag: e.tagName.toLowerCase(), testid: e.dataset.testid ?? null, visible: drawn(e) || (card !== null && drawn(card)) };`);

  // Waits until the focus is on the control called `name`, drawn.
  async function expectFocus(name, what) {
    let last;
    try {
      await waitFor(async () => {
        last = await focused();
        return last?.name === name && last.visible;
      }, { timeout: 10000, message: `${what}: the focus on ${name}, drawn` });
    } catch (error) {
      throw new Error(`${error.message}; it is on ${JSON.stringify(last)}`);
    }
  }

  // Tab (or Shift+Tab) until the control called `name` (or the one `name(focused)` accepts) has
  // the focus; every control passed on the way has a drawn focus.
  async function tabTo(name, { back = false } = {}) {
    const wanted = typeof name === 'function' ? name : (now) => now.name === name;
    const passed = [];
    for (let i = 0; i < MAX_TABS; i++) {
      if (back) await shiftTab();
      else await press(KEY.tab);
      const now = await focused();
      if (now) {
        assert.ok(now.visible, `the focus on ${now.name} (${now.tag}) is drawn`);
        passed.push(now.name);
        if (wanted(now)) return;
      }
    }
    assert.fail(`${back ? 'Shift+Tab' : 'Tab'} never reached ${typeof name === 'function' ? 'the control' : name}; it passed ${passed.join(' | ')}`);
  }

  before(async () => {
    environment = await startAppEnvironment();
    page = await environment.open({ screens: ['setup'] });
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('starts set-up at the chosen mode and opens and closes the server settings', async () => {
    await expectFocus('Sign in to Glimmerton', 'set-up at start');
    await tabTo('Server settings');
    await press(KEY.enter);
    await waitFor(() => page.script('return document.querySelector(".server-toggle").getAttribute("aria-expanded") === "true";'),
      { message: 'the server settings to open' });
    await tabTo('API origin');
    await shiftTab();
    await expectFocus('Server settings', 'back on the toggle');
    await press(KEY.space);
    await waitFor(() => page.script('return document.querySelector(".server-toggle").getAttribute("aria-expanded") === "false";'),
      { message: 'the server settings to close' });
  });

  it('waits for a sign-in code at Cancel, and cancels it back to the chosen mode', async () => {
    await tabTo('Connect Glimmerton');
    await press(KEY.enter);
    await waitFor(() => page.present('login-code'), { timeout: 15000, message: 'the sign-in code' });
    await expectFocus('Cancel connection', 'the sign-in code');
    await press(KEY.enter);
    await waitFor(async () => !(await page.present('login-code')), { timeout: 15000, message: 'the code to go' });
    await expectFocus('Sign in to Glimmerton', 'set-up after cancelling');
  });

  it('chooses each mode with the arrow keys and connects with a key', async () => {
    await press(KEY.right, KEY.right);
    await waitFor(() => page.script('return document.querySelector("label.mode.chosen .mode-title")?.innerText.trim() === "Bring your own AI";'),
      { message: 'the bring-your-own-AI mode' });
    await expectFocus('Bring your own AI', 'the third mode');
    await tabTo('Model ID');
    await tabTo('Bring your own AI', { back: true });
    await press(KEY.left);
    await expectFocus('Glimmerton API key', 'the key mode');
    await tabTo('Glimmerton analyst API key');
    await type('gl_tovan_e2ekeyboard0123456789');
    await press(KEY.enter);
    await page.waitForScreen('chat', { timeout: 15000 });
    await expectFocus('Ask Glimmerton', 'the chat');
  });

  it('asks with Enter and is back at the question when the answer has ended', async () => {
    await type('How is Star Harbor doing?');
    await press(KEY.enter);
    await waitFor(() => page.script('return document.querySelectorAll("[data-role=assistant] [data-testid=answer]").length === 1 && !document.querySelector(".composer textarea").disabled;'),
      { timeout: 30000, message: 'the answer to end' });
    await expectFocus('Ask Glimmerton', 'after the answer');
    // The conversation takes the focus, to scroll it.
    await tabTo('Conversation', { back: true });
    await tabTo('Ask Glimmerton');
  });

  it('offers recovery at its first button and dismisses it back to the question', async () => {
    await environment.standin.setScenario('chat', { stream: 'cut', paceMs: 50 });
    await type('And the harbour boss?');
    await press(KEY.enter);
    await page.waitForText('recovery', /Recover same request/, { timeout: 20000 });
    await environment.standin.setScenario('chat', null);
    await expectFocus('Recover same request', 'recovery');
    await tabTo('Dismiss recovery');
    await press(KEY.enter);
    await waitFor(async () => !(await page.present('recovery')), { timeout: 15000, message: 'the recovery to go' });
    await expectFocus('Ask Glimmerton', 'after dismissing');
  });

  it('opens the settings popover at its first item and closes it back to the gear', async () => {
    await tabTo('Glimmerton settings');
    await press(KEY.enter);
    await waitFor(() => page.present('settings-popover'), { message: 'the popover' });
    const items = await page.script('return [...document.querySelectorAll("[data-testid=settings-popover] button")].map((b) => b.innerText.trim());');
    await expectFocus(items[0], 'the popover');
    await press(KEY.tab);
    await expectFocus(items[1], 'the popover’s second item');
    await press(KEY.escape);
    await waitFor(async () => !(await page.present('settings-popover')), { message: 'the popover to close' });
    await expectFocus('Glimmerton settings', 'after the popover');
  });

  it('closes the panel, shows the activity card and opens the chat from it', async () => {
    await tabTo((now) => now.testid === 'collapse', { back: true });
    await press(KEY.enter);
    await waitFor(async () => (await page.expanded()) === 'false', { message: 'the panel to close' });
    // The header's − is gone with the panel: the keyboard goes on from the toolbar.
    await expectFocus('Expand panel', 'the closed panel');
    if (!(await page.present('activity-card'))) {
      await tabTo('Activity', { back: true });
      await press(KEY.space);
      await waitFor(() => page.present('activity-card'), { message: 'the activity card' });
    }
    await tabTo('Open chat', { back: true });
    await press(KEY.enter);
    await waitFor(async () => (await page.expanded()) === 'true', { message: 'the panel to open' });
    await expectFocus('Ask Glimmerton', 'the chat from the card');
  });

  it('leaves the chat by Disconnect, back to set-up at the chosen mode', async () => {
    await tabTo('Disconnect');
    await press(KEY.enter);
    await page.waitForScreen('setup', { timeout: 15000 });
    const chosen = await page.script('return document.querySelector("label.mode.chosen .mode-title").innerText.trim();');
    await expectFocus(chosen, 'set-up after disconnecting');
  });
});
