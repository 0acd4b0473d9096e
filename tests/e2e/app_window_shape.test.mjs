// Where the window takes the pointer and what it draws, with an ordinary window beneath it
// and the real pointer: presses on what the page draws reach the program, presses on the
// transparent rest reach the window beneath (the one xdotool finds under the pointer, and
// the one that prints the press). With a compositor the mascots take presses over their
// whole boxes; without one the window is cut to what is drawn, so the transparent corners of
// a bird's box belong to the window beneath (X11 clips the input region to the drawn one).
// One session at 1x and one at GDK_SCALE=2 cover the four modes: each starts without a
// compositor, then one starts and the program switches while it runs. (A compositor that
// stops is not covered: GDK 3 does not report it, and WebKit leaves the view black then.)
// Nothing here reaches the service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment } from './lib/app_session.mjs';
import { startBeneathWindow, isBeneathColour as isBeneath } from './lib/beneath.mjs';
import { x11, waitFor, sleep, encodePng } from './harness.mjs';
import { screenshotDir } from './lib/app_session.mjs';
import path from 'node:path';

// Points of each layout, from the page's boxes (CSS pixels): where a press must go.
const POINTS = {
  besideBird: (r) => ({ x: r.redivo.left - 6, y: r.redivo.top + r.redivo.height / 2 }),
  // The boxes of the two birds overlap; above where they meet is transparent.
  betweenBirds: (r) => ({ x: r.reveze.left + 11, y: r.redivo.top - 4 }),
  panelCorner: (r) => ({ x: r.panel.left + 2, y: r.panel.top + 2 }),
  leftOfToolbar: (r) => ({ x: r.toolbar.left - 8, y: r.toolbar.top + r.toolbar.height / 2 }),
  cardCorner: (r) => ({ x: r.card.left + 1, y: r.card.top + 1 }),
  birdCorner: (r) => ({ x: r.redivo.left + 3, y: r.redivo.top + 3 }),
  panel: (r) => ({ x: r.panel.left + 6, y: r.panel.top + r.panel.height / 2 }),
  toolbar: (r) => ({ x: r.toolbar.left + 2, y: r.toolbar.top + r.toolbar.height / 2 }),
  popover: (r) => ({ x: r.popover.left + r.popover.width / 2, y: r.popover.top + 4 }),
  card: (r) => ({ x: r.card.left + 6, y: r.card.top + r.card.height / 2 }),
};

// Each layout, reached from the one before; `drawn` points belong to the program whatever
// the mode, `clear` ones to the window beneath, `birdBox` ones to the program only with a
// compositor.
const LAYOUTS = [
  { name: 'panel open', size: [420, 680], drawn: ['panel', 'toolbar'], clear: ['besideBird', 'panelCorner', 'leftOfToolbar'], birdBox: ['birdCorner'] },
  { name: 'popover open', size: [420, 680], toggle: 'tool-settings', drawn: ['popover', 'panel'], clear: ['besideBird', 'leftOfToolbar'] },
  { name: 'panel closed', size: [300, 192], toggle: ['tool-settings', 'tool-panel'], drawn: ['toolbar'], clear: ['besideBird', 'betweenBirds', 'leftOfToolbar'], birdBox: ['birdCorner'] },
  { name: 'activity card', toggle: 'tool-activity', drawn: ['card', 'toolbar'], clear: ['cardCorner', 'besideBird', 'leftOfToolbar'] },
  { name: 'one bird', size: [240, 192], toggle: 'tool-activity', oneBird: true, drawn: ['toolbar'], clear: ['besideBird', 'leftOfToolbar'], birdBox: ['birdCorner'] },
];

// `scale` is what a page pixel is on the screen: the display's scale times the desktop's text
// scale.
function modeSessions({ displayScale, textScale, composite }) {
  const scale = displayScale * (textScale ?? 1);
  let environment, page, beneath;
  const env = () => environment.env;
  // xdotool waits for the motion, and a move to where the pointer already is makes none.
  async function moveTo(x, y) {
    const now = await x11.pointerLocation(env());
    if (now.x !== x || now.y !== y) await x11.mouseMove(env(), x, y);
  }

  const boxes = () => page.script(`
    const box = (selector) => { const e = document.querySelector(selector);
      if (!e) return null; const r = e.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height }; };
    const id = (name) => '[data-testid="' + name + '"]';
    return { redivo: box(id('mascot-redivo')), reveze: box(id('mascot-reveze')), panel: box(id('panel')),
             toolbar: box('[role="toolbar"]'), popover: box(id('settings-popover')), card: box(id('activity-card')) };`);

  // A press of the right button (it toggles and drags nothing) at a page point; returns which
  // window took it, as the pointer's window and as the window that saw the press.
  async function pressAt(point, expected, name) {
    const g = await page.geometry();
    const x = g.x + Math.round(point.x * scale);
    const y = g.y + Math.round(point.y * scale);
    await moveTo(x, y);
    const wanted = Number(expected === 'ours' ? page.windowId : beneath.id);
    // The region follows a change of layout after a frame or two.
    const under = await waitFor(async () => {
      const id = await x11.windowUnderPointer(env());
      return id === wanted ? id : null;
    }, { timeout: 15000, message: `the ${expected === 'ours' ? "program's" : 'beneath'} window under the pointer at ${name} ${x},${y}` })
      .catch(async (error) => {
        encodePng(await x11.captureScreen(env(), g), path.join(screenshotDir(), 'shape-failed.png'));
        throw new Error(`${error.message} (it is ${await x11.windowUnderPointer(env())}; ours ${page.windowId}, beneath ${beneath.id})`); });
    const before = { beneath: beneath.presses().length, page: await page.script('return window.__shapePresses;') };
    await x11.mouseDown(env(), 3);
    await x11.mouseUp(env(), 3);
    const got = await waitFor(async () => {
      if (beneath.presses().length > before.beneath) return 'beneath';
      if ((await page.script('return window.__shapePresses;')) > before.page) return 'ours';
      return null;
    }, { timeout: 5000, message: `the press at ${name} ${x},${y} to arrive somewhere` });
    return { under, got };
  }

  async function checkLayout(layout, mode) {
    const r = await boxes();
    const cases = [
      ...layout.drawn.map((name) => [name, 'ours']),
      ...layout.clear.map((name) => [name, 'beneath']),
      ...(layout.birdBox ?? []).map((name) => [name, mode.composited ? 'ours' : 'beneath']),
    ];
    for (const [name, expected] of cases) {
      const point = POINTS[name](r);
      const { got } = await pressAt(point, expected, `${layout.name}, ${mode.name}: ${name}`);
      assert.equal(got, expected, `${layout.name}, ${mode.name}: ${name} at ${JSON.stringify(point)}`);
    }
  }

  // Layout changes are clicks from the page itself: WebKit's automation clicks land where
  // the page would be without the text scale's zoom.
  const press = (id) => page.script('document.querySelector(arguments[0]).click(); return null;', [`[data-testid="${id}"]`]);
  // Waits for the popover's button as the person would, then presses it.
  const pressInPopover = (label) => waitFor(() => page.script(`
    const button = [...document.querySelectorAll('[data-testid="settings-popover"] button')].find((b) => b.innerText.trim() === arguments[0]);
    button?.click();
    return button !== undefined;`, [label]), { message: `the popover's button ${label}` });

  async function toLayout(layout) {
    for (const id of [].concat(layout.toggle ?? [])) await press(id);
    if (layout.oneBird) {
      await press('tool-settings');
      await waitFor(() => page.present('settings-popover'), { message: 'the popover' });
      await pressInPopover('Show one tovan');
      await press('tool-settings');
    }
    if (layout.name === 'popover open') await waitFor(() => page.present('settings-popover'), { message: 'the popover' });
    if (layout.name === 'activity card') await waitFor(() => page.present('activity-card'), { message: 'the card' });
    if (layout.size) await page.waitForGeometry(layout.size[0] * scale, layout.size[1] * scale);
    await moveTo(1, 1);
  }

  // Back to the panel open with both birds.
  async function reset() {
    if ((await page.expanded()) !== 'true') await press('tool-panel');
    await page.waitForGeometry(420 * scale, 680 * scale);
    if (!(await page.present('mascot-reveze'))) {
      await press('tool-settings');
      await waitFor(() => page.present('settings-popover'), { message: 'the popover' });
      await pressInPopover('Show both tovans');
      await press('tool-settings');
    }
    await waitFor(async () => !(await page.present('settings-popover')) && (await page.present('mascot-reveze')), { message: 'both birds' });
  }

  async function runTable(mode) {
    await reset();
    for (const layout of LAYOUTS) {
      await toLayout(layout);
      await checkLayout(layout, mode);
    }
    await reset();
  }

  // The composed screen over the window: the stripes must show in the transparent
  // margins and beside the birds' outlines, the birds themselves must not be it.
  async function checkDrawnShape(name) {
    await reset();
    await press('tool-panel');
    await page.waitForGeometry(300 * scale, 192 * scale);
    await moveTo(1, 1);
    const at = (image, p) => {
      const i = (Math.round(p.y * scale) * image.width + Math.round(p.x * scale)) * 4;
      return [image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]];
    };
    const r = await boxes();
    const centre = { x: r.redivo.left + r.redivo.width / 2, y: r.redivo.top + r.redivo.height / 2 };
    const margins = [{ x: 2, y: 2 }, POINTS.besideBird(r), POINTS.birdCorner(r), POINTS.betweenBirds(r), POINTS.leftOfToolbar(r)];
    const { image, file } = await page.saveScreenshot(name, {
      until: (img) => margins.every((p) => isBeneath(at(img, p))) && !isBeneath(at(img, centre)),
      timeout: 8000,
    }).catch(async (error) => {
      const g = await page.geometry();
      encodePng(await x11.captureScreen(env(), g), path.join(screenshotDir(), `${name}-failed.png`));
      throw error;
    });
    // The bird's outline: along its middle row, drawn pixels between stripes on both sides.
    const row = Math.round(centre.y * scale);
    const drawn = [];
    for (let x = 0; x < image.width; x++) {
      const i = (row * image.width + x) * 4;
      drawn.push(!isBeneath([image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]]));
    }
    const first = drawn.indexOf(true);
    assert.ok(first > Math.round(r.redivo.left * scale), `the stripes shows left of the bird in ${file}`);
    // What the shape lets through is painted: the toolbar's dark face has no black in it
    // (GDK's GL drawing once left the lower part of a shaped window unpainted).
    const inside = { left: r.toolbar.left + r.toolbar.height / 2, right: r.toolbar.left + r.toolbar.width - r.toolbar.height / 2,
      top: r.toolbar.top + 3, bottom: r.toolbar.top + r.toolbar.height - 3 };
    let black = 0;
    for (let y = Math.ceil(inside.top * scale); y < Math.floor(inside.bottom * scale); y++) {
      for (let x = Math.ceil(inside.left * scale); x < Math.floor(inside.right * scale); x++) {
        const i = (y * image.width + x) * 4;
        if (Math.max(image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]) < 6) black += 1;
      }
    }
    assert.equal(black, 0, `black pixels inside the toolbar in ${file}`);
    await reset();
  }

  return {
    async start() {
      environment = await startAppEnvironment({ standin: false, composite, scale: displayScale, textScale, screen: { width: 1600, height: 1200 } });
      beneath = await startBeneathWindow(environment.env);
      page = await environment.open();
      await x11.markManaged(environment.env, beneath.id);
      await x11.markManaged(environment.env, page.windowId);
      await page.script(`window.__shapePresses = 0;
        // WebKit may still count the right button as held after the last press (the context
        // menu it would have shown takes the release), and then sends no pointerdown: any of
        // these says the press arrived.
        for (const type of ['pointerdown', 'mousedown', 'contextmenu'])
          addEventListener(type, () => { window.__shapePresses += 1; }, true);
        return null;`);
    },
    async stop() {
      await page?.close().catch(() => {});
      await beneath?.stop();
      await environment?.stop();
    },
    runTable,
    checkDrawnShape,
    setComposited: (on) => environment.display.setComposited(on),
    async drag() {
      await reset();
      const start = await page.geometry();
      const r = await boxes();
      const from = { x: start.x + Math.round((r.redivo.left + r.redivo.width / 2) * scale), y: start.y + Math.round((r.redivo.top + r.redivo.height / 2) * scale) };
      await moveTo(from.x, from.y);
      await x11.mouseDown(env());
      try {
        await waitFor(() => page.script('return document.querySelector(".mascot.pressed") !== null;'),
          { timeout: 10000, message: 'the page to see the press' });
        for (let i = 1; i <= 8; i++) {
          await moveTo(from.x + 5 * i, from.y + 4 * i);
          await sleep(30);
        }
        await waitFor(async () => {
          const g = await page.geometry();
          if (g.x - start.x === 40 && g.y - start.y === 32) return g;
          await moveTo(from.x + 40, from.y + 33);
          await moveTo(from.x + 40, from.y + 32);
          return null;
        }, { timeout: 10000, interval: 200, message: 'the window to follow the pointer' });
      } finally {
        await x11.mouseUp(env());
      }
      assert.equal(await page.expanded(), 'true');
    },
  };
}

const MODES = [
  { name: '1x', displayScale: 1 },
  { name: '2x', displayScale: 2 },
  { name: 'text scale 1.5', displayScale: 1, textScale: 1.5 },
];

for (const { name, displayScale, textScale } of MODES) {
  const tag = name.replace(/ /g, '-');
  describe(`the window shape at ${name}, without a compositor, then with one`, () => {
    const session = modeSessions({ displayScale, textScale, composite: false });
    before(() => session.start());
    after(() => session.stop());

    it('draws only the page, showing what is beneath around the birds', () =>
      session.checkDrawnShape(`shape-uncomposited-${tag}`));
    it('takes presses where the page draws and passes the rest beneath',
      () => session.runTable({ name: `uncomposited ${name}`, composited: false }));
    it("takes presses over the birds' whole boxes once a compositor runs", async () => {
      await session.setComposited(true);
      await session.runTable({ name: `composited ${name}`, composited: true });
    });
    it('still moves the window by a bird', () => session.drag());
  });
}
