// The desktop's text scale ("Large text", served here by xsettingsd as GNOME serves it): the
// window grows by the scale and the page is zoomed by it, so the page lays out in the same
// CSS sizes (420 x 680 for the open panel) and is only drawn larger; GDK_SCALE multiplies
// with it. A change while running applies at once, keeping the window's bottom centre, and
// where the grown window would not fit the monitor the panel is cut as at any scale.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { x11, waitFor, runChecked } from './harness.mjs';

// Every control of the panel can be brought into view inside the window and the panel's
// body, and is not covered there; the problems found, as "control: why".
const UNREACHABLE = `
  const body = document.querySelector('[data-testid="panel"] > .body');
  const name = (e) => e.tagName.toLowerCase() + ' "' + ((e.textContent ?? '').trim().slice(0, 30) || e.getAttribute('aria-label') || e.id) + '"';
  const problems = [];
  for (const control of document.querySelectorAll('[data-testid="panel"] :is(input:not([type="radio"]), textarea, button, summary, label.mode)')) {
    const seen = control.getBoundingClientRect();
    if (seen.width <= 2 || seen.height <= 2 || !control.checkVisibility({ visibilityProperty: true })) continue;
    control.scrollIntoView({ block: 'nearest' });
    const r = control.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) { problems.push(name(control) + ': outside the window'); continue; }
    if (body && body.contains(control)) {
      const b = body.getBoundingClientRect();
      if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) { problems.push(name(control) + ': outside the panel body'); continue; }
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === control || control.contains(hit))) problems.push(name(control) + ': covered');
  }
  if (body) body.scrollTop = 0;
  return problems;`;

const MODES = ['Sign in to Glimmerton', 'Glimmerton API key', 'Bring your own AI'];

const viewport = (page) => page.script('return [innerWidth, innerHeight];');

// Presses with the real pointer at the middle of the first element `selector` finds whose
// text is `text` (or of the first match when text is null): page pixels times the window's
// scale. WebKit's automation clicks ignore the page's zoom, and the pointer also proves the
// input shape follows it.
async function pointerClick(page, selector, text = null) {
  const box = await waitFor(() => page.script(`
    const e = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.innerText.trim() === arguments[1]);
    if (!e) return null;
    e.scrollIntoView({ block: 'nearest' });
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`, [selector, text]),
  { message: `${selector} ${text ?? ''}` });
  const g = await page.geometry();
  const [cssWidth] = await viewport(page);
  const scale = g.width / cssWidth;
  await x11.mouseMove(page.env, Math.round(g.x + box.x * scale), Math.round(g.y + box.y * scale));
  await runChecked('xdotool', ['click', '1'], { env: page.env });
}

async function chooseMode(page, title) {
  await pointerClick(page, 'label.mode .mode-title', title);
  await waitFor(() => page.script('return document.querySelector("label.mode.chosen .mode-title")?.innerText.trim() === arguments[0];', [title]),
    { message: `the mode ${title} to be chosen` });
}

// Each set-up mode fits the window as it is now.
async function setupFits(page, what) {
  for (const mode of MODES) {
    await chooseMode(page, mode);
    assert.deepEqual(await page.script(UNREACHABLE), [], `${what}, ${mode}: every control reachable`);
  }
}

const bottomCentre = (g) => ({ x: g.x + g.width / 2, y: g.y + g.height });

// Waits for the size, then checks the bottom centre stayed where it was (within the half
// pixel an odd change of width leaves).
async function resizedAround(page, width, height, anchor) {
  const g = await page.waitForGeometry(width, height);
  const now = bottomCentre(g);
  assert.ok(Math.abs(now.x - anchor.x) <= 1 && now.y === anchor.y,
    `bottom centre ${JSON.stringify(now)} stays at ${JSON.stringify(anchor)}`);
}

// Scales at start: the window's X size in physical pixels, the page's viewport unchanged.
const AT_START = [
  { textScale: 1, scale: 1, window: [420, 680] },
  { textScale: 1.25, scale: 1, window: [525, 850] },
  { textScale: 1.5, scale: 1, window: [630, 1020], screenshot: 'text-scale-1.5x-setup' },
  { textScale: 1.25, scale: 2, window: [1050, 1700] },
];

for (const c of AT_START) {
  describe(`the window at text scale ${c.textScale}, display scale ${c.scale}`, () => {
    let environment, page;
    before(async () => {
      environment = await startAppEnvironment({ standin: false, scale: c.scale, textScale: c.textScale, screen: { width: 1600, height: 1200 } });
      page = await environment.open({ screens: ['setup'] });
    });
    after(async () => {
      await page?.close().catch(() => {});
      await environment?.stop();
    });

    it('grows the window by both scales and keeps the page in its own sizes', async () => {
      await page.waitForGeometry(...c.window);
      assert.deepEqual(await viewport(page), [420, 680]);
    });

    it('fits every set-up mode', async () => {
      await setupFits(page, `text scale ${c.textScale}`);
      if (c.screenshot) await page.saveScreenshot(c.screenshot);
    });
  });
}

describe('a change of the text scale while running', { skip: standinOriginSkip() }, () => {
  let environment, page;
  const setTextScale = (factor) => environment.display.setTextScale(factor);
  before(async () => {
    environment = await startAppEnvironment({ textScale: 1, screen: { width: 1600, height: 1200 } });
    page = await environment.open();
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('resizes the set-up screen around its bottom centre, without a restart', async () => {
    // Away from the screen's edges, so that only the anchor decides where the window goes.
    await page.waitForGeometry(420, 680);
    await runChecked('xdotool', ['windowmove', '--sync', String(page.windowId), '500', '400'], { env: page.env });
    const start = await page.waitForGeometry(420, 680, { bottomCentre: { x: 710, y: 1080 } });
    await setTextScale(1.5);
    await resizedAround(page, 630, 1020, bottomCentre(start));
    assert.deepEqual(await viewport(page), [420, 680]);
    await setupFits(page, 'changed to 1.5');
  });

  it('keeps the chat fitting and the panel state through further changes', async () => {
    await chooseMode(page, 'Glimmerton API key');
    await pointerClick(page, 'input[type="password"]');
    await runChecked('xdotool', ['type', '--delay', '5', 'gl_tovan_e2etextscale0123456789'], { env: page.env });
    await pointerClick(page, 'button', 'Save connection');
    await page.waitForScreen('chat');
    assert.deepEqual(await page.script(UNREACHABLE), []);
    await page.saveScreenshot('text-scale-1.5x-chat');

    const open = await page.geometry();
    await setTextScale(1.25);
    await resizedAround(page, 525, 850, bottomCentre(open));
    assert.deepEqual(await viewport(page), [420, 680]);

    // Closed, the window keeps the birds' size (with the activity line, once connected)
    // times the scale.
    await pointerClick(page, '[data-testid="tool-panel"]');
    const closed = await waitFor(async () => {
      const g = await page.geometry();
      return g.width === 375 ? g : null;
    }, { message: 'the closed window at 1.25' });
    const closedHeight = Math.round(closed.height / 1.25);
    assert.ok([192, 290].includes(closedHeight), `closed at 1.25: ${JSON.stringify(closed)}`);
    await setTextScale(1);
    await resizedAround(page, 300, closedHeight, bottomCentre(closed));
    assert.equal(await page.expanded(), 'false');
    await pointerClick(page, '[data-testid="tool-panel"]');
    await page.waitForGeometry(420, 680);
  });
});

describe('a text scale the monitor cannot hold', () => {
  let environment, page;
  before(async () => {
    environment = await startAppEnvironment({ standin: false, textScale: 1.5, screen: { width: 1600, height: 900 } });
    page = await environment.open({ screens: ['setup'] });
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('cuts the panel to the monitor and keeps every control reachable', async () => {
    // 900 physical pixels hold 600 CSS pixels at 1.5.
    const g = await page.waitForGeometry(630, 900);
    assert.ok(g.y >= 0 && g.y + g.height <= 900, `on the monitor: ${JSON.stringify(g)}`);
    assert.deepEqual(await viewport(page), [420, 600]);
    await setupFits(page, 'cut to the monitor');
  });
});
