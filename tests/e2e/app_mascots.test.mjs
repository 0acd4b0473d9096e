// The mascots as the handle of the window, with the real pointer under Xvfb: a press that
// moves drags the whole window, a click closes the panel down to the perch, and the closed
// window keeps its bottom centre while it changes size. Nothing here reaches the service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment } from './lib/app_session.mjs';
import { x11, waitFor, sleep } from './harness.mjs';

// Bird pixels in a screenshot of the closed window, counted in vertical strips of the part
// above the toolbar: pixels clearly unlike the top-left corner, where the transparent window
// shows the screen below.
function birdPixels(image, strips) {
  const counts = new Array(strips).fill(0);
  const [r0, g0, b0] = image.rgba;
  for (let y = 0; y < image.height - 60; y++) {
    for (let x = 0; x < image.width; x++) {
      const at = (y * image.width + x) * 4;
      const difference = Math.abs(image.rgba[at] - r0) + Math.abs(image.rgba[at + 1] - g0) + Math.abs(image.rgba[at + 2] - b0);
      if (difference > 60) counts[Math.floor((x * strips) / image.width)]++;
    }
  }
  return counts;
}

const bottomCentre = (g) => ({ x: g.x + g.width / 2, y: g.y + g.height });

describe('the mascots', () => {
  let environment, page;
  before(async () => {
    environment = await startAppEnvironment({ standin: false });
    page = await environment.open();
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  // Moves the real pointer; xdotool waits for the motion, and a move to where the pointer
  // already is makes none.
  async function moveTo(x, y) {
    const now = await x11.pointerLocation(environment.env);
    if (now.x !== x || now.y !== y) await x11.mouseMove(environment.env, x, y);
  }

  // A click of the real pointer on a mascot, coming from elsewhere.
  async function click(bird) {
    const at = await mascotCentre(bird);
    await moveTo(5, 5);
    await moveTo(at.x, at.y);
    await x11.mouseDown(environment.env);
    await x11.mouseUp(environment.env);
  }

  // The centre of a mascot on the screen, for the real pointer.
  async function mascotCentre(bird) {
    const rect = await (await page.element(`mascot-${bird}`)).rect();
    const g = await page.geometry();
    return { x: g.x + Math.round(rect.x + rect.width / 2), y: g.y + Math.round(rect.y + rect.height / 2) };
  }

  it('close the panel on a click; the window keeps its bottom centre at 300x192', async () => {
    const open = await page.waitForGeometry(420, 680);
    await click('reveze');
    await page.waitForGeometry(300, 192, { bottomCentre: bottomCentre(open) });
    assert.equal(await page.expanded(), 'false');
    assert.equal(await page.present('panel'), false);
    assert.equal(await page.present('activity-card'), false);
    const names = await page.script('return [...document.querySelectorAll(".mascot")].map((b) => b.getAttribute("aria-label"));');
    assert.deepEqual(names, ['Open Glimmerton', 'Open Glimmerton with Reveze']);

    await moveTo(5, 5); // no hover tooltip in the picture
    // Both birds are drawn: bird pixels in the left and in the right third.
    await page.saveScreenshot('collapsed', { until: (image) => {
      const [left, , right] = birdPixels(image, 3);
      return left > 1500 && right > 1500;
    } });
  });

  it('narrow to 240x192 with one tovan, still anchored at the bottom centre', async () => {
    const pair = await page.geometry();
    await (await page.element('tool-settings')).click();
    await page.waitForGeometry(300, 450, { bottomCentre: bottomCentre(pair) });
    await page.saveScreenshot('collapsed-popover');
    await page.click('Show one tovan', { within: '[data-testid="settings-popover"]' });
    await page.waitForGeometry(240, 450, { bottomCentre: bottomCentre(pair) });
    await page.waitForText('settings-popover', /Show both tovans/);
    await (await page.element('tool-settings')).click();
    await page.waitForGeometry(240, 192, { bottomCentre: bottomCentre(pair) });
    assert.equal(await page.present('mascot-reveze'), false);
    assert.equal(await page.script('return localStorage.getItem("tovan-show-both");'), 'false');
    // One bird, in the middle.
    await page.saveScreenshot('collapsed-one', { until: (image) => birdPixels(image, 3)[1] > 1500 });
  });

  it('open the panel again on a click, back where it was', async () => {
    const closed = await page.geometry();
    await click('redivo');
    await page.waitForGeometry(420, 680, { bottomCentre: bottomCentre(closed) });
    assert.equal(await page.expanded(), 'true');
  });

  // The Activity button of the closed window shows the card: the page asks for the new size
  // twice in a row (the button's own request and the one for the changed card), and the
  // second must anchor where the first put the window, not where it was before.
  it('grow to 240x290 for the activity card, anchored at the bottom centre', async () => {
      await click('redivo');
      const closed = await page.waitForGeometry(240, 192);
      try {
        await (await page.element('tool-activity')).click();
        await page.waitForText('activity-card', /No recent activity\. Ask Glimmerton to get started\./);
        await page.waitForGeometry(240, 290, { bottomCentre: bottomCentre(closed), timeout: 3000 });
      } finally {
        await (await page.element('tool-activity')).click();
        await page.waitForGeometry(240, 192);
        await click('redivo');
        await page.waitForGeometry(420, 680);
      }
    });

  it('move the window when pressed and dragged 40 px, without closing the panel', async () => {
    const start = await page.waitForGeometry(420, 680);
    const from = await mascotCentre('redivo');
    const to = { x: from.x + 40, y: from.y + 30 };
    const env = environment.env;
    await moveTo(from.x, from.y);
    await x11.mouseDown(env);
    try {
      // The page starts the window drag once it has seen the press and a move of 4 px or more;
      // under load it sees them late, so the button stays down until the window has followed.
      await waitFor(() => page.script('return document.querySelector(".mascot.pressed") !== null;'),
        { timeout: 10000, message: 'the page to see the press' });
      for (let i = 1; i <= 8; i++) {
        await moveTo(Math.round(from.x + (40 * i) / 8), Math.round(from.y + (30 * i) / 8));
        await sleep(30);
      }
      await waitFor(async () => {
        const g = await page.geometry();
        if (g.x - start.x === 40 && g.y - start.y === 30) return g;
        if (await page.present('error-text')) throw Object.assign(new Error(await page.text('error-text')), { fatal: true });
        // Motion that reached the window before its drag began moved nothing: move again.
        await moveTo(to.x, to.y + 1);
        await moveTo(to.x, to.y);
        return null;
      }, { timeout: 10000, interval: 200, message: 'the window to follow the pointer by 40, 30' });
    } finally {
      await x11.mouseUp(env);
    }
    await sleep(200);
    const end = await page.geometry();
    assert.deepEqual([end.x - start.x, end.y - start.y, end.width, end.height], [40, 30, 420, 680]);
    assert.equal(await page.expanded(), 'true', 'a press that became a drag does not toggle');
    assert.equal(await page.present('error-text'), false);
  });

  // The drag takes the pointer grab, so the page never sees the real release that ends it;
  // the shell gives it one, or WebKit would still count the button as down and the next
  // press would neither toggle the panel nor drag.
  it('toggle the panel on the first click after a window drag', async () => {
    await click('redivo');
    // One tovan is shown since the test above.
    await page.waitForGeometry(240, 192, { timeout: 3000 });
  });
});
