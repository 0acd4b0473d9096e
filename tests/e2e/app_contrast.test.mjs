// The real window under GTK's HighContrast theme (served by xsettingsd as a desktop serves it):
// WebKit reports prefers-contrast: more, and on every screen the texts reach 4.5:1 and the edges
// of controls 3:1 (WCAG 2.2 AA) against what is drawn behind them, measured in the page from the
// computed colours.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { startXsettings } from './lib/xsettings.mjs';
import { waitFor } from './harness.mjs';

// Runs in the page: every visible text and every control's edge with its contrast against the
// backgrounds behind it (each stop of a gradient counts; a transparent window counts as black
// behind). Disabled controls are exempt, as WCAG has them.
const MEASURE = `
  const parse = (text) => {
    const m = /rgba?\\(([^)]+)\\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[\\s,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const backgrounds = (element) => {
    const chain = [];
    for (let e = element; e; e = e.parentElement) chain.unshift(e);
    let found = [[0, 0, 0, 1]];
    for (const e of chain) {
      const style = getComputedStyle(e);
      const color = parse(style.backgroundColor);
      if (color && color[3] > 0) found = found.map((b) => over(color, b));
      const stops = style.backgroundImage.match(/rgba?\\([^)]+\\)/g);
      if (stops) found = found.flatMap((b) => stops.map((s) => over(parse(s), b)));
    }
    return found;
  };
  const worst = (color, behind) => Math.min(...behind.map((b) => ratio(over(color, b), b)));
  const seen = (e) => {
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    return r.width > 1 && r.height > 1 && style.visibility === 'visible' && style.opacity !== '0';
  };
  const exempt = (e) => e.closest(':disabled, fieldset:disabled, [aria-hidden="true"]') !== null;
  const describe = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : '');
  // WebKit's computed style does not resolve ::placeholder: its colour is the page's placeholder
  // rule, with a custom property in it resolved on the field.
  const placeholderColor = (field) => {
    let value = null;
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) if (rule.selectorText?.includes('placeholder') && rule.style.color) value = rule.style.color;
    }
    const variable = /^var\((--[\w-]+)\)$/.exec(value ?? '');
    const probe = document.createElement('span');
    probe.style.color = variable ? getComputedStyle(field).getPropertyValue(variable[1]).trim() : value;
    field.parentElement.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return parse(color);
  };
  const texts = [];
  for (const e of document.querySelectorAll('main *')) {
    if (!seen(e) || exempt(e)) continue;
    const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    if (own) texts.push({ what: describe(e) + ' ' + e.innerText.trim().slice(0, 30), ratio: worst(parse(getComputedStyle(e).color), backgrounds(e)) });
    if ((e.tagName === 'INPUT' || e.tagName === 'TEXTAREA') && e.placeholder && e.value === '') {
      texts.push({ what: 'placeholder ' + e.placeholder.slice(0, 30), ratio: worst(placeholderColor(e), backgrounds(e)) });
    }
  }
  const edges = [];
  const controls = 'input:not([type="radio"]), textarea, button, label.mode, .panel, [role="toolbar"], [data-testid="settings-popover"], [data-testid="activity-card"], .game-list';
  for (const e of document.querySelectorAll(controls)) {
    if (!seen(e) || exempt(e)) continue;
    const style = getComputedStyle(e);
    if (parseFloat(style.borderTopWidth) < 1 || style.borderTopStyle === 'none') continue;
    edges.push({ what: describe(e) + ' ' + (e.getAttribute('aria-label') || e.innerText || '').trim().slice(0, 30),
      ratio: worst(parse(style.borderTopColor), backgrounds(e.parentElement)) });
  }
  return { texts, edges };`;

describe('the window under a high-contrast theme', { skip: standinOriginSkip() }, () => {
  let environment, page, xsettings;
  const measured = [];

  before(async () => {
    environment = await startAppEnvironment();
    xsettings = await startXsettings(environment.env, environment.display.dir, { 'Net/ThemeName': 'HighContrast' });
    page = await environment.open({ screens: ['setup'] });
  });
  after(async () => {
    await page?.close().catch(() => {});
    await xsettings?.stop();
    await environment?.stop();
  });

  async function check(screen) {
    await page.inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    const { texts, edges } = await page.script(MEASURE);
    assert.ok(texts.length > 0, `${screen}: texts measured`);
    const low = [...texts.filter((t) => t.ratio < 4.5).map((t) => `text ${t.what}: ${t.ratio.toFixed(2)}`),
      ...edges.filter((e) => e.ratio < 3).map((e) => `edge ${e.what}: ${e.ratio.toFixed(2)}`)];
    assert.deepEqual(low, [], `${screen}: below WCAG AA`);
    const min = (list) => (list.length ? Math.min(...list.map((x) => x.ratio)).toFixed(2) : '-');
    measured.push(`${screen}: ${texts.length} texts, lowest ${min(texts)}; ${edges.length} edges, lowest ${min(edges)}`);
    await page.saveScreenshot(`high-contrast-${screen}`);
  }

  it('is told that more contrast is wanted', async () => {
    assert.equal(await page.script('return matchMedia("(prefers-contrast: more)").matches;'), true);
  });

  it('meets WCAG AA on every screen', async (t) => {
    await page.click('Server settings');
    await check('setup-signin');
    await page.chooseMode('Bring your own AI');
    await check('setup-byok');
    await page.chooseMode('Sign in to Glimmerton');
    await page.click('Connect Glimmerton');
    await waitFor(() => page.present('login-code'), { timeout: 15000, message: 'the sign-in code' });
    await check('setup-code');
    await page.click('Cancel connection');
    await waitFor(async () => !(await page.present('login-code')), { timeout: 15000, message: 'the code to go' });
    await page.chooseMode('Glimmerton API key');
    await check('setup-key');
    await page.fill('Glimmerton analyst API key', 'gl_tovan_e2econtrast0123456789');
    await page.click('Save connection');
    await page.waitForScreen('chat', { timeout: 15000 });
    await check('chat-empty');
    const composer = await page.session.findElement('.composer textarea');
    await composer.sendKeys('How is Star Harbor doing?');
    await page.click('Ask Glimmerton');
    await waitFor(() => page.script('return document.querySelectorAll("[data-testid=answer]").length === 1 && !document.querySelector(".composer textarea").disabled;'),
      { timeout: 30000, message: 'the answer to end' });
    await check('chat-answer');
    await page.click('▾', { within: '.picker' }).catch(async () => (await page.element('game-picker')).click());
    await waitFor(() => page.present('game-list'), { message: 'the game list' });
    await check('chat-games');
    await (await page.element('game-picker')).click();
    await (await page.element('tool-settings')).click();
    await waitFor(() => page.present('settings-popover'), { message: 'the popover' });
    await check('popover');
    await (await page.element('tool-settings')).click();
    await (await page.element('tool-activity')).click();
    await waitFor(() => page.present('activity-card'), { message: 'the activity card' });
    await check('closed-activity');
    for (const line of measured) t.diagnostic(line);
  });

  it('finds the usual palette’s faint edges and placeholder below AA, so the measure sees them', async (t) => {
    // The colours the page uses without the request for more contrast.
    await page.script(`const root = document.documentElement.style;
      root.setProperty('--edge', '#343945'); root.setProperty('--edge-strong', '#616470'); root.setProperty('--placeholder', '#6f7482');`);
    try {
      await (await page.element('tool-panel')).click();
      await page.waitForScreen('chat');
      await waitFor(() => page.script('return document.querySelector(".composer textarea")?.value === "";'), { message: 'an empty question' });
      const { texts, edges } = await page.script(MEASURE);
      const lowEdges = edges.filter((e) => e.ratio < 3);
      const lowTexts = texts.filter((x) => x.ratio < 4.5);
      t.diagnostic(`usual palette: edges below 3:1: ${lowEdges.map((e) => `${e.what.trim()} ${e.ratio.toFixed(2)}`).join(', ')}`);
      t.diagnostic(`usual palette: texts below 4.5:1: ${lowTexts.map((x) => `${x.what.trim()} ${x.ratio.toFixed(2)}`).join(', ')}`);
      assert.ok(lowEdges.some((e) => e.what.startsWith('textarea')), 'the question field’s edge is measured below 3:1');
      assert.ok(lowTexts.some((x) => x.what.startsWith('placeholder')), 'the placeholder is measured below 4.5:1');
    } finally {
      await page.script(`for (const name of ['--edge', '--edge-strong', '--placeholder']) document.documentElement.style.removeProperty(name);`);
    }
  });
});
