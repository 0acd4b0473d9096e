import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  SIGNED_OUT,
  accessibilityViolations,
  calls,
  commands,
  connectedAs,
  inputRegions,
  screenshot,
  script,
  pageSuite,
  type OpenOptions,
} from './harness';

let page: Page;
const openInSuite = pageSuite(() => page);
const open = async (options: OpenOptions) => (page = await openInSuite(options));
const button = (name: string) => page.getByRole('button', { name, exact: true });
const redivo = () => page.locator('[data-testid="mascot-redivo"]');
const panelOpen = async () => (await page.locator('[data-testid="panel"]').count()) === 1;
const drags = async () => (await commands(page)).filter((command) => command === '#startDragging').length;
const lastSize = async () => (await calls(page)).filter((call) => call.command === 'set_expanded').at(-1)?.args;

/** Presses on Redivo's centre, moves by (dx, dy) in one step, and releases. */
async function pressAndMove(dx: number, dy: number, buttonName: 'left' | 'right' = 'left') {
  const box = (await redivo().boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down({ button: buttonName });
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up({ button: buttonName });
}

/** Resizes the viewport the way the shell would after set_expanded. */
async function sizeLikeTheShell() {
  const size = (await lastSize()) as { expanded: boolean; pair: boolean; hud: boolean; preferences: boolean };
  const width = size.expanded ? 420 : size.pair ? 300 : 240;
  const height = size.expanded ? 680 : size.preferences ? 450 : size.hud ? 290 : 192;
  await page.setViewportSize({ width, height });
  return { width, height };
}

describe('mascot buttons', () => {
  it('names, tooltips, sizes and the 22 px overlap', async () => {
    await open({ scenario: SIGNED_OUT });
    const reveze = page.locator('[data-testid="mascot-reveze"]');
    expect(await redivo().getAttribute('aria-label')).toBe('Collapse Glimmerton');
    expect(await redivo().getAttribute('title')).toBe('Redivo: drag to move, click to open or close');
    expect(await reveze.getAttribute('aria-label')).toBe('Collapse Glimmerton with Reveze');
    expect(await reveze.getAttribute('title')).toBe('Reveze: drag to move, click to open or close');
    const a = (await redivo().boundingBox())!;
    const b = (await reveze.boundingBox())!;
    expect([a.width, a.height]).toEqual([125, 125]);
    expect(a.x + a.width - b.x).toBe(22);
    const style = await redivo().evaluate((el) => {
      const s = getComputedStyle(el);
      return { cursor: s.cursor, touch: s.touchAction, select: s.userSelect, background: s.backgroundColor, border: s.borderStyle, padding: s.padding };
    });
    expect(style).toEqual({ cursor: 'grab', touch: 'none', select: 'none', background: 'rgba(0, 0, 0, 0)', border: 'none', padding: '0px' });
    const sprite = redivo().getByRole('img');
    expect(await sprite.getAttribute('aria-label')).toBe('Redivo, an amber-eyed indigo tovan');
    expect(await reveze.getByRole('img').getAttribute('aria-label')).toBe('Reveze, a blue-eyed violet tovan');
    expect(await sprite.evaluate((el) => getComputedStyle(el).pointerEvents)).toBe('none');
    expect(await sprite.evaluate((el) => getComputedStyle(el).backgroundSize)).toBe('400% 200%');
    const perch = (await page.locator('[data-testid="perch"]').boundingBox())!;
    expect(perch.height).toBe(186);
  });

  it('a 3 px press toggles the panel and drags nothing', async () => {
    await open({ scenario: SIGNED_OUT });
    await pressAndMove(3, 0);
    expect(await panelOpen()).toBe(false);
    expect(await drags()).toBe(0);
    expect(await lastSize()).toEqual({ expanded: false, pair: true, hud: false, preferences: false });
  });

  it('a press that opens the panel gives the composer the focus', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await pressAndMove(0, 0);
    expect(await panelOpen()).toBe(false);
    await pressAndMove(0, 0);
    expect(await panelOpen()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('question');
  });

  it('a 4 px press starts one window drag and does not toggle', async () => {
    await open({ scenario: SIGNED_OUT });
    await pressAndMove(4, 0);
    expect(await drags()).toBe(1);
    expect(await panelOpen()).toBe(true);
    await pressAndMove(30, 30);
    expect(await drags()).toBe(2);
    expect(await panelOpen()).toBe(true);
  });

  it('the secondary button does nothing', async () => {
    await open({ scenario: SIGNED_OUT });
    await pressAndMove(40, 0, 'right');
    expect(await drags()).toBe(0);
    expect(await panelOpen()).toBe(true);
  });

  it('a second pointer neither drags nor records anything', async () => {
    await open({ scenario: SIGNED_OUT });
    await redivo().evaluate((el) => {
      const box = el.getBoundingClientRect();
      const at = (dx: number) => ({
        pointerId: 7,
        isPrimary: false,
        pointerType: 'touch',
        button: 0,
        buttons: 1,
        clientX: box.x + 40 + dx,
        clientY: box.y + 40,
        bubbles: true,
      });
      el.dispatchEvent(new PointerEvent('pointerdown', at(0)));
      el.dispatchEvent(new PointerEvent('pointermove', at(50)));
      el.dispatchEvent(new PointerEvent('pointerup', at(50)));
    });
    expect(await drags()).toBe(0);
    expect(await panelOpen()).toBe(true);
  });

  it('keyboard activation always toggles, also right after a drag', async () => {
    await open({ scenario: SIGNED_OUT });
    await pressAndMove(10, 0);
    expect(await drags()).toBe(1);
    await redivo().focus();
    await page.keyboard.press('Enter');
    expect(await panelOpen()).toBe(false);
    expect(await redivo().getAttribute('aria-label')).toBe('Open Glimmerton');
    await page.keyboard.press('Space');
    expect(await panelOpen()).toBe(true);
  });

  it('a refused drag shows its message', async () => {
    await open({ scenario: { ...SIGNED_OUT, refuseDrag: true } });
    await pressAndMove(12, 0);
    await page.getByText('Could not move the window. Try dragging again.').waitFor();
  });

  it('the browser does not drag the mascot content', async () => {
    await open({ scenario: SIGNED_OUT });
    const cancelled = await redivo().evaluate((el) => {
      const event = new DragEvent('dragstart', { bubbles: true, cancelable: true });
      el.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(cancelled).toBe(true);
    expect(await redivo().getAttribute('draggable')).toBe('false');
  });
});

describe('sprite frames', () => {
  async function frames() {
    return page.locator('[role="img"][data-frame]').evaluateAll((els) =>
      els.map((el) => ({
        frame: Number(el.getAttribute('data-frame')),
        action: el.getAttribute('data-action'),
        position: (el as HTMLElement).style.backgroundPosition,
      })),
    );
  }
  const expectedPosition = (frame: number) => {
    const x = ((frame % 4) * 100) / 3;
    return [x, Math.floor(frame / 4) * 100];
  };
  const parsed = (position: string) => position.split(' ').map((part) => parseFloat(part));

  it('the frame shown matches data-frame while the birds animate', async () => {
    await open({ scenario: SIGNED_OUT, fakeClock: true });
    expect((await frames()).map((f) => [f.action, f.frame])).toEqual([['idle', 0], ['idle', 0]]);
    const seen = new Set<string>();
    for (let step = 0; step < 400; step++) {
      await page.clock.runFor(70);
      for (const f of await frames()) {
        seen.add(`${f.action}:${f.frame}`);
        const [x, y] = parsed(f.position);
        const [ex, ey] = expectedPosition(f.frame);
        expect(x).toBeCloseTo(ex, 2);
        expect(y).toBe(ey);
      }
      if (seen.size > 3) break;
    }
    expect([...seen].some((key) => key !== 'idle:0')).toBe(true);
  });

  it('reduced motion holds both birds at idle frame 0; turning it off restarts the cycle', async () => {
    await open({ scenario: SIGNED_OUT, fakeClock: true, reducedMotion: 'reduce' });
    await page.clock.runFor(60_000);
    expect((await frames()).map((f) => [f.action, f.frame])).toEqual([['idle', 0], ['idle', 0]]);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    // Redivo's first rest ends within 20 s; his idle sequence then shows frames 2 to 5.
    let moved = false;
    for (let ms = 0; ms <= 20_100 && !moved; ms += 50) {
      await page.clock.runFor(50);
      moved = (await frames()).some((f) => f.frame !== 0);
    }
    expect(moved).toBe(true);
  });

  it('reduced motion turns CSS animation off', async () => {
    await open({ scenario: { defaults: { settings: { hold: true } } }, reducedMotion: 'reduce' });
    const pulse = page.locator('.pulse');
    await pulse.waitFor();
    expect(await pulse.evaluate((el) => getComputedStyle(el).animationName)).toBe('none');
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    expect(await pulse.evaluate((el) => getComputedStyle(el).animationName)).not.toBe('none');
  });

  it('pausing from the settings holds the birds still and is remembered', async () => {
    await open({ scenario: SIGNED_OUT, fakeClock: true });
    await button('Glimmerton settings').click();
    await button('Pause animations').click();
    await page.clock.runFor(60_000);
    expect((await frames()).every((f) => f.frame === 0 && f.action === 'idle')).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('tovan-paused'))).toBe('true');
    expect(await button('Resume animations').isVisible()).toBe(true);
  });
});

describe('collapsed window', () => {
  it('closed with nothing wanted: 300 × 192, the mascots and the toolbar only', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await button('Minimize panel').click();
    expect(await sizeLikeTheShell()).toEqual({ width: 300, height: 192 });
    expect(await redivo().getAttribute('aria-label')).toBe('Open Glimmerton');
    const box = (await redivo().boundingBox())!;
    expect([box.width, box.height]).toEqual([135, 135]);
    expect(await page.locator('[data-testid="status-line"]').count()).toBe(0);
    expect(await button('Expand panel').getAttribute('title')).toBe('Expand');
    expect(await page.locator('[data-testid="tool-panel"] path').getAttribute('d')).toBe('m6 15 6-6 6 6');
    const perch = (await page.locator('[data-testid="perch"]').boundingBox())!;
    expect(perch.height).toBe(172);
    expect(perch.y + perch.height).toBe(192 - 10);
    await screenshot(page, 'closed');
  });

  it('the activity card follows a question and opens the panel', async () => {
    await open({ scenario: connectedAs('key', { hosted_chat: { hold: true } }) });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await page.getByLabel('Ask Glimmerton').fill('How did the weekend event land?');
    await page.getByLabel('Ask Glimmerton').press('Enter');
    await button('Minimize panel').click();
    expect(await sizeLikeTheShell()).toEqual({ width: 300, height: 290 });
    const card = page.locator('[data-testid="activity-card"]');
    expect(await card.getAttribute('role')).toBe('status');
    expect(await card.innerText()).toContain('Investigating');
    expect(await card.innerText()).toContain('Glimmerton is looking into it…');
    expect(await button('Activity').getAttribute('aria-pressed')).toBe('true');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'closed-activity');
    await button('View progress').click();
    expect(await panelOpen()).toBe(true);
  });

  it('the idle card, its toggle and "Open chat"', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await button('Activity').click();
    expect(await sizeLikeTheShell()).toEqual({ width: 300, height: 290 });
    const card = page.locator('[data-testid="activity-card"]');
    expect(await card.innerText()).toContain('Glimmerton analyst');
    expect(await card.innerText()).toContain('No recent activity. Ask Glimmerton to get started.');
    await button('Activity').click();
    expect(await card.count()).toBe(0);
    expect(await lastSize()).toEqual({ expanded: false, pair: true, hud: false, preferences: false });
    await button('Activity').click();
    await button('Open chat').click();
    expect(await panelOpen()).toBe(true);
  });

  it('the settings popover over the closed window, one tovan, and the notes', async () => {
    await open({
      scenario: connectedAs('key', {
        check_updates: { result: { current: '0.3.0-rc.2', latest: '0.3.1', available: true } },
        open_downloads: { error: 'Could not open downloads' },
      }),
    });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await button('Minimize panel').click();
    await button('Glimmerton settings').click();
    expect(await sizeLikeTheShell()).toEqual({ width: 300, height: 450 });
    const popover = page.getByRole('dialog', { name: 'Glimmerton settings' });
    expect(await popover.locator('button').allInnerTexts()).toEqual([
      'Show one tovan',
      'Pause animations',
      'Skill monitoring',
      'Check for updates',
      'Downloads and help',
      'Glimmerton website ↗',
    ]);
    const bottom = await popover.evaluate((el) => innerHeight - el.getBoundingClientRect().bottom);
    expect(bottom).toBe(184);
    expect(await button('Glimmerton settings').getAttribute('aria-expanded')).toBe('true');
    await button('Check for updates').click();
    await page.getByText('Version 0.3.1 is available on the download page.').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'closed-popover');
    await button('Downloads and help').click();
    await page.getByText('Could not open downloads. Visit https://glimmerton.io/tovan/.').waitFor();
    await button('Show one tovan').click();
    expect(await page.locator('[data-testid="mascot-reveze"]').count()).toBe(0);
    expect(await lastSize()).toEqual({ expanded: false, pair: false, hud: true, preferences: true });
    expect(await page.evaluate(() => localStorage.getItem('tovan-show-both'))).toBe('false');
    await button('Glimmerton settings').click();
    expect(await sizeLikeTheShell()).toEqual({ width: 240, height: 192 });
    await screenshot(page, 'closed-one');
  });

  it('the popover sits 190 px above the bottom while the panel is open', async () => {
    await open({ scenario: SIGNED_OUT });
    await button('Glimmerton settings').click();
    const popover = page.getByRole('dialog', { name: 'Glimmerton settings' });
    expect(await popover.evaluate((el) => innerHeight - el.getBoundingClientRect().bottom)).toBe(190);
    await screenshot(page, 'open-popover');
  });

  it('a stored "show one tovan" survives a restart and the window asks for 240 px', async () => {
    await open({ scenario: SIGNED_OUT, storage: { 'tovan-show-both': 'false', 'tovan-paused': '{not json' } });
    expect(await page.locator('[data-testid="mascot-reveze"]').count()).toBe(0);
    expect((await calls(page))[0].args).toEqual({ expanded: true, pair: false, hud: false, preferences: false });
    await button('Glimmerton settings').click();
    expect(await button('Pause animations').isVisible()).toBe(true);
  });

  it('a failed resize from the change watch is shown', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await script(page, { defaults: { set_expanded: { error: 'Could not read display' } } });
    await button('Glimmerton settings').click();
    await page.getByText('Could not read display').waitFor();
  });
});

describe('input region', () => {
  type Box = { x: number; y: number; width: number; height: number; radius: number };
  const boxOf = async (selector: string, radius: number): Promise<Box> => {
    const b = (await page.locator(selector).boundingBox())!;
    return { x: b.x, y: b.y, width: b.width, height: b.height, radius };
  };
  /** Waits for the page to report exactly these boxes (in any order), for the viewport it has. */
  async function reported(expected: Box[]) {
    const sort = (list: Box[]) => [...list].sort((a, b) => a.y - b.y || a.x - b.x);
    await expect.poll(async () => sort((await inputRegions(page)).at(-1)?.boxes ?? []), { timeout: 3000 }).toEqual(sort(expected));
    const last = (await inputRegions(page)).at(-1)!;
    expect({ width: last.width, height: last.height }).toEqual(
      await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight })),
    );
  }

  it('tells the shell where it draws, after each change of layout, and nothing while nothing changes', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    const mascots = async () => [
      await boxOf('[data-testid="mascot-redivo"]', 0),
      await boxOf('[data-testid="mascot-reveze"]', 0),
    ];
    // Panel open: the panel and the status line rounded, the birds' whole boxes.
    await reported([
      await boxOf('[data-testid="panel"]', 22),
      ...(await mascots()),
      await boxOf('[role="toolbar"]', 18),
      await boxOf('[data-testid="status-line"]', 14),
    ]);

    // Birds keep animating; the region stays as it was.
    const count = (await inputRegions(page)).length;
    await page.waitForTimeout(1500);
    expect((await inputRegions(page)).length).toBe(count);

    await button('Glimmerton settings').click();
    await reported([
      await boxOf('[data-testid="panel"]', 22),
      await boxOf('[data-testid="settings-popover"]', 18),
      ...(await mascots()),
      await boxOf('[role="toolbar"]', 18),
      await boxOf('[data-testid="status-line"]', 14),
    ]);
    await button('Glimmerton settings').click();

    await button('Minimize panel').click();
    await sizeLikeTheShell();
    await reported([...(await mascots()), await boxOf('[role="toolbar"]', 18)]);

    await button('Activity').click();
    await sizeLikeTheShell();
    await reported([await boxOf('[data-testid="activity-card"]', 18), ...(await mascots()), await boxOf('[role="toolbar"]', 18)]);
  });
});
