// The mascots as the handle of the window, with the real pointer under Xvfb: a press that
// moves drags the whole window, a click closes the panel down to the perch, and the closed
// window keeps its bottom centre while it changes size. Nothing here reaches the service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment } from './lib/app_session.mjs';
import { x11, waitFor, sleep } from './harness.mjs';

// Bird pixels in a screenshot of the closed window: anything clearly lighter than the black
// root window below the transparent parts, counted in vertical strips.
function brightColumns(image, strips) {
  const counts = new Array(strips).fill(0);
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      const at = (y * image.width + x) * 4;
      if (image.rgba[at] + image.rgba[at + 1] + image.rgba[at + 2] > 120) counts[Math.floor((x * strips) / image.width)]++;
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

  // The centre of a mascot on the screen, for the real pointer.
  async function mascotCentre(bird) {
    const rect = await (await page.element(`mascot-${bird}`)).rect();
    const g = await page.geometry();
    return { x: g.x + Math.round(rect.x + rect.width / 2), y: g.y + Math.round(rect.y + rect.height / 2) };
  }

  it('move the window when pressed and dragged 40 px, without closing the panel', async () => {
    const start = await page.waitForGeometry(420, 680);
    const from = await mascotCentre('redivo');
    await x11.drag(environment.env, from, { x: from.x + 40, y: from.y + 30 }, { steps: 10, pause: 30 });
    const moved = await waitFor(async () => {
      const g = await page.geometry();
      return g.x !== start.x || g.y !== start.y ? g : null;
    }, { timeout: 5000, message: 'the window to move' });
    await sleep(200); // the last motion events
    const end = await page.geometry();
    assert.ok(Math.abs(end.x - start.x - 40) <= 4, `moved ${end.x - start.x} px across (first seen ${moved.x - start.x})`);
    assert.ok(Math.abs(end.y - start.y - 30) <= 4, `moved ${end.y - start.y} px down`);
    assert.deepEqual([end.width, end.height], [420, 680]);
    assert.equal(await page.expanded(), 'true', 'a press that became a drag does not toggle');
    assert.equal(await page.present('error-text'), false);
  });

  it('close the panel on a click; the window keeps its bottom centre at 300x192', async () => {
    const open = await page.geometry();
    const at = await mascotCentre('reveze');
    await x11.mouseMove(environment.env, at.x, at.y);
    await x11.mouseDown(environment.env);
    await x11.mouseUp(environment.env);
    const closed = await page.waitForGeometry(300, 192);
    assert.equal(await page.expanded(), 'false');
    assert.deepEqual(bottomCentre(closed), bottomCentre(open));
    assert.equal(await page.present('panel'), false);
    assert.equal(await page.present('activity-card'), false);
    const names = await page.script('return [...document.querySelectorAll(".mascot")].map((b) => b.getAttribute("aria-label"));');
    assert.deepEqual(names, ['Open Glimmerton', 'Open Glimmerton with Reveze']);

    await x11.mouseMove(environment.env, closed.x + 5, closed.y + 5); // no hover tooltip in the picture
    const { image } = await page.saveScreenshot('collapsed');
    // Both birds are drawn: bird pixels in the left and in the right third.
    const [left, middle, right] = brightColumns(image, 3);
    assert.ok(left > 1500 && right > 1500, `bird pixels per third: ${left}, ${middle}, ${right}`);
  });

  it('narrow to 240x192 with one tovan, still anchored at the bottom centre', async () => {
    const pair = await page.geometry();
    await (await page.element('tool-settings')).click();
    const withPopover = await page.waitForGeometry(300, 450);
    assert.deepEqual(bottomCentre(withPopover), bottomCentre(pair));
    await page.saveScreenshot('collapsed-popover');
    await page.click('Show one tovan', { within: '[data-testid="settings-popover"]' });
    await page.waitForGeometry(240, 450);
    await page.waitForText('settings-popover', /Show both tovans/);
    await (await page.element('tool-settings')).click();
    const single = await page.waitForGeometry(240, 192);
    assert.deepEqual(bottomCentre(single), bottomCentre(pair));
    assert.equal(await page.present('mascot-reveze'), false);
    assert.equal(await page.script('return localStorage.getItem("tovan-show-both");'), 'false');
    const { image } = await page.saveScreenshot('collapsed-one');
    const [left, middle, right] = brightColumns(image, 3);
    assert.ok(middle > 1500, `bird pixels per third: ${left}, ${middle}, ${right}`);
  });

  it('open the panel again on a click, back where it was', async () => {
    const closed = await page.geometry();
    await (await page.element('mascot-redivo')).click();
    const open = await page.waitForGeometry(420, 680);
    assert.deepEqual(bottomCentre(open), bottomCentre(closed));
    assert.equal(await page.expanded(), 'true');
  });
});
