// In the real window, in one app session: the sign-in approval address (selectable), a right-to-left question, the stand-in's insight card drawn
// as a card, and the settings menu closed by Escape and by a press outside that presses
// nothing below it. The stand-in plays the service; the pointer is the real one (xdotool).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { keyActions, waitFor, sleep, x11 } from './harness.mjs';
import { differingPixels } from './lib/png.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const QUESTION = 'מה קרה לשמירה ביום השביעי?';
const CARD = 'Harbour boss difficulty\nAttempts per clear tripled after 1.4.';

describe('menu, text direction, cards and the sign-in address', { skip: standinOriginSkip() }, () => {
  let environment, standin, page;
  before(async () => {
    environment = await startAppEnvironment();
    standin = environment.standin;
    page = await environment.open();
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  // A press and release of the real pointer at the centre of the element with this selector.
  async function press(selector) {
    const rect = await page.screenRect(selector);
    const x = Math.round(rect.x + rect.width / 2);
    const y = Math.round(rect.y + rect.height / 2);
    await x11.mouseMove(environment.env, 5, 5);
    await x11.mouseMove(environment.env, x, y);
    await x11.mouseDown(environment.env);
    await x11.mouseUp(environment.env);
  }

  const address = () => page.text('approval-address');

  it('shows the approval address under the code, the one the browser was given, selectable', async () => {
    await page.chooseMode('Sign in to Glimmerton');
    await page.click('Connect Glimmerton');
    await page.waitForText('login-code', /^Match this code in your browser\n/);
    const code = await page.script('return document.querySelector("[data-testid=login-code] .code").innerText.trim();');
    const [opened] = environment.openedAddresses();
    assert.equal(await address(), `${standin.origin}/settings/desktop?code=${code}`);
    assert.equal(await address(), opened);
    assert.equal(await page.present('browser-note'), false);
    // One press of the pointer selects the whole address for copying.
    await press('[data-testid="approval-address"]');
    const selected = await waitFor(async () => (await page.script('return getSelection().toString();')) || null,
      { timeout: 5000, message: 'a selection' });
    assert.equal(selected, opened);
    await page.saveScreenshot('sign-in-address');

    // Approved at that address, the app connects.
    const approved = await fetch(`${standin.origin}/settings/desktop/approve`, {
      method: 'POST', body: new URLSearchParams({ code }), signal: AbortSignal.timeout(5000),
    });
    assert.equal(approved.status, 200);
    await page.waitForScreen('chat', { timeout: 15000 });
  });

  it('writes and shows a right-to-left question right to left; the answer has its insight card', async () => {
    const composer = await page.session.findElement('.composer textarea');
    await composer.sendKeys(QUESTION);
    assert.equal(await page.script('return getComputedStyle(document.querySelector(".composer textarea")).direction;'), 'rtl');
    await page.saveScreenshot('rtl-composer');
    await composer.sendKeys(ENTER);
    await page.waitForText('status-line', 'Your answer is ready.', { timeout: 20000 });

    const [question, answer] = await page.script(`return [...document.querySelectorAll('[data-testid="conversation"] .content')]
      .map((e) => ({ text: e.innerText.trimEnd(), dir: getComputedStyle(e).direction, align: e.getBoundingClientRect().right }));`);
    assert.equal(question.text, QUESTION);
    assert.equal(question.dir, 'rtl');
    assert.equal(answer.dir, 'ltr');
    // The text as drawn, the card's lines last.
    assert.ok(answer.text.endsWith(CARD), JSON.stringify(answer.text));
    const card = await page.script(`const card = document.querySelector('[data-testid="insight-card"]');
      const style = getComputedStyle(card);
      return { title: card.querySelector('.card-title').innerText, weight: getComputedStyle(card.querySelector('.card-title')).fontWeight,
        body: card.querySelector('.card-body').innerText, display: style.display,
        accent: style.borderLeftWidth + ' ' + style.borderLeftColor,
        bodyBelow: card.querySelector('.card-body').getBoundingClientRect().top >= card.querySelector('.card-title').getBoundingClientRect().bottom - 1 };`);
    assert.deepEqual(card, {
      title: 'Harbour boss difficulty', weight: '700', body: 'Attempts per clear tripled after 1.4.', display: 'block',
      accent: '3px rgb(255, 180, 84)', bodyBelow: true,
    });
    await page.saveScreenshot('rtl-question-and-card');
    await page.script('document.querySelector("[data-testid=conversation]").scrollTop = 0; return null;');
    await page.saveScreenshot('rtl-question');
  });

  it('closes the settings menu on Escape, focus back on the gear', async () => {
    await (await page.element('tool-settings')).click();
    await page.waitForText('settings-popover', /Check for updates/);
    assert.equal(await page.script('return document.activeElement.closest("[data-testid=settings-popover]") !== null;'), true);
    await page.session.performActions([keyActions(ESCAPE)]);
    await waitFor(async () => !(await page.present('settings-popover')), { timeout: 5000, message: 'the menu to close' });
    assert.equal(await page.script('return document.activeElement?.dataset.testid ?? null;'), 'tool-settings');
  });

  it('closes it on a press outside, which presses nothing below: Disconnect stays unpressed', async () => {
    await (await page.element('tool-settings')).click();
    await page.waitForText('settings-popover', /Check for updates/);
    await page.saveScreenshot('menu-open');
    const disconnect = await page.script('return [...document.querySelectorAll(".footer button")].findIndex((b) => b.innerText.trim() === "Disconnect") + 1;');
    await press(`.footer button:nth-child(${disconnect})`);
    await waitFor(async () => !(await page.present('settings-popover')), { timeout: 5000, message: 'the menu to close' });
    assert.equal(await page.screen(), 'chat');
    assert.equal((await page.invoke('settings')).connected, true);
    assert.equal(await page.text('status-line'), 'Your answer is ready.');
    await page.saveScreenshot('menu-closed-by-outside-press');
  });

  // A blinking caret costs a redraw of the page for every blink, all day while the composer has
  // focus. It is drawn in every picture here; a blinking one (GTK's period is 1.2 s, half of it
  // hidden) would be missing from some of the pictures taken 200 ms apart over 2.4 s.
  it('keeps the composer\'s caret shown, without blinking', async () => {
    await press('.composer textarea');
    await waitFor(() => page.script('return document.activeElement === document.querySelector(".composer textarea");'),
      { timeout: 5000, message: 'the composer to have focus' });
    const box = await page.screenRect('.composer textarea');
    const region = { x: Math.round(box.x), y: Math.round(box.y), width: Math.floor(box.width), height: Math.floor(box.height) };
    const picture = () => x11.captureScreen(environment.env, region);
    const differing = (a, b) => differingPixels(a, b, { threshold: 60 });
    const caretColour = (value) => page.script('document.querySelector(".composer textarea").style.caretColor = arguments[0]; return null;', [value]);

    // The composer as drawn without its caret: two pictures in a row alike.
    await caretColour('transparent');
    let last = null;
    const bare = await waitFor(async () => {
      const now = await picture();
      const steady = last && differing(now, last) === 0;
      last = now;
      return steady ? now : null;
    }, { timeout: 5000, interval: 150, message: 'the composer without its caret' });
    await caretColour('');
    await waitFor(async () => differing(await picture(), bare) > 0, { timeout: 5000, interval: 50, message: 'the caret' });

    const caretPixels = [];
    for (let i = 0; i < 13; i++) {
      caretPixels.push(differing(await picture(), bare));
      await sleep(200);
    }
    assert.ok(caretPixels.every((n) => n > 0), `caret pixels in each picture: ${caretPixels.join(' ')}`);
    assert.ok(caretPixels.every((n) => n < 200), `only the caret differs: ${caretPixels.join(' ')}`);
  });
});
