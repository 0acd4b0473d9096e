// The settings menu's keyboard and pointer behaviour, text direction, insight cards and the
// sign-in address, as drawn.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { SIGNED_OUT, accessibilityViolations, commands, connectedAs, screenshot, pageSuite, type OpenOptions } from './harness';

let page: Page;
const openInSuite = pageSuite(() => page);
const open = async (options: OpenOptions) => (page = await openInSuite(options));
const button = (name: string) => page.getByRole('button', { name, exact: true });
const popover = () => page.locator('[data-testid="settings-popover"]');
const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.getAttribute('aria-label'));

describe('the settings menu', () => {
  it('Tab moves among its items, Escape closes it and focuses the gear', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await page.locator('[data-testid="tool-settings"]').focus();
    await page.keyboard.press('Enter');
    await popover().waitFor();
    const items = await popover().locator('button').allInnerTexts();
    expect(await focused()).toBe(items[0]);
    const reached = [];
    for (let i = 0; i < items.length; i++) {
      await page.keyboard.press('Tab');
      reached.push(await focused());
    }
    // Round and back to the first: focus stays in the menu while it is open.
    expect(reached).toEqual([...items.slice(1), items[0]]);
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe(items.at(-1));
    await page.keyboard.press('Escape');
    expect(await popover().count()).toBe(0);
    expect(await focused()).toBe('Glimmerton settings');
    expect(await page.locator('[data-testid="tool-settings"]').getAttribute('aria-expanded')).toBe('false');
  });

  it('a press outside only closes it: Disconnect below is not pressed', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await button('Glimmerton settings').click();
    await popover().waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    const disconnect = (await button('Disconnect').boundingBox())!;
    await page.mouse.click(disconnect.x + disconnect.width / 2, disconnect.y + disconnect.height / 2);
    expect(await popover().count()).toBe(0);
    expect(await commands(page)).not.toContain('disconnect');
    expect(await page.locator('[data-testid="chat-screen"]').count()).toBe(1);
    // The gear itself still closes what it opened.
    await button('Glimmerton settings').click();
    await popover().waitFor();
    await button('Glimmerton settings').click();
    expect(await popover().count()).toBe(0);
  });
});

describe('text direction and cards', () => {
  it('a right-to-left question and answer take their own direction; a card is its own block', async () => {
    const card = { title: 'שיעור דילוג על ההדרכה', body: 'Up from 18% to 31% in the same week.' };
    await open({
      scenario: connectedAs('key', {
        hosted_chat: {
          events: [
            { type: 'text_delta', text: 'Retention fell after the patch.' },
            { type: 'insight_card', card: { title: 'Tutorial skip rate', body: 'Up from 18% to 31% in the same week.' } },
            { type: 'text_delta', text: 'More after the card.' },
            { type: 'insight_card', card },
          ],
        },
      }),
    });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    const composer = page.getByLabel('Ask Glimmerton');
    expect(await composer.getAttribute('dir')).toBe('auto');
    await composer.fill('למה ירדה השמירה ביום השביעי?');
    expect(await composer.evaluate((e) => getComputedStyle(e).direction)).toBe('rtl');
    await composer.press('Enter');
    await page.getByText('Your answer is ready.').waitFor();

    const messages = page.locator('[data-testid="conversation"] .content');
    await messages.nth(1).locator('p').first().waitFor();
    expect(await messages.evaluateAll((all) => all.map((e) => [e.getAttribute('dir'), getComputedStyle(e).direction]))).toEqual([
      ['auto', 'rtl'],
      ['auto', 'ltr'],
    ]);
    // Right-aligned, with the question mark at its left end, where right-to-left text ends.
    const mark = await messages.first().evaluate((e) => {
      const range = document.createRange();
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      let text: Node | null = null;
      while (walker.nextNode()) if (walker.currentNode.textContent) text = walker.currentNode;
      if (!text) throw new Error('no text');
      range.selectNodeContents(text);
      const whole = range.getBoundingClientRect();
      range.setStart(text, text.textContent!.length - 1);
      const end = range.getBoundingClientRect();
      return { markAtLeft: Math.abs(end.left - whole.left) < 2, rightAligned: e.getBoundingClientRect().right - whole.right < 2 };
    });
    expect(mark).toEqual({ markAtLeft: true, rightAligned: true });

    // The cards are drawn from their recorded places.
    const answer = messages.nth(1);
    const cards = page.locator('[data-testid="insight-card"]');
    expect(await cards.count()).toBe(2);
    const look = await cards.first().evaluate((e) => {
      const style = getComputedStyle(e);
      const title = e.querySelector('.card-title')!;
      const body = e.querySelector('.card-body')!;
      return {
        display: style.display,
        accent: `${style.borderLeftWidth} ${style.borderLeftStyle} ${style.borderLeftColor}`,
        weight: getComputedStyle(title).fontWeight,
        title: title.textContent,
        bodyBelow: body.getBoundingClientRect().top >= title.getBoundingClientRect().bottom - 1,
      };
    });
    expect(look).toEqual({ display: 'block', accent: '3px solid rgb(255, 180, 84)', weight: '700', title: 'Tutorial skip rate', bodyBelow: true });
    // Title and body each take their own direction.
    expect(await cards.nth(1).evaluate((e) => [...e.querySelectorAll('[dir="auto"]')].map((part) => getComputedStyle(part).direction))).toEqual(['rtl', 'ltr']);
    // Copying the answer gives the card as lines between its paragraphs.
    expect(await answer.innerText()).toContain(
      'Retention fell after the patch.\n\nTutorial skip rate\nUp from 18% to 31% in the same week.\n\nMore after the card.',
    );
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'chat-rtl-card');
  });
});

describe('sign-in address', () => {
  it.each([
    [false, true],
    [true, false],
  ])('browser opened %s: the address under the code, the note %s', async (browserOpened, note) => {
    await open({
      scenario: {
        defaults: {
          ...SIGNED_OUT.defaults,
          begin_login: { result: { browserOpened, code: 'WXYZ-2468', expiresIn: 600 } },
        },
      },
    });
    await page.getByRole('button', { name: 'Server settings' }).click();
    await page.getByLabel('Dashboard origin').fill('https://dash.studio.test/');
    await button('Connect Glimmerton').click();
    const address = page.locator('[data-testid="approval-address"]');
    await address.waitFor();
    // The server settings opened before connecting stay open while the code is shown.
    expect(await page.getByRole('button', { name: 'Server settings' }).getAttribute('aria-expanded')).toBe('true');
    expect(await address.innerText()).toBe('https://dash.studio.test/settings/desktop?code=WXYZ-2468');
    expect(await page.locator('[data-testid="browser-note"]').count()).toBe(note ? 1 : 0);
    if (note) {
      expect(await page.locator('[data-testid="browser-note"]').innerText()).toBe('Your browser did not open. Open this address to approve the code.');
    }
    // Under the code, the note above it; and one press selects all of it for copying.
    const order = await page.evaluate(() =>
      ['.code', '[data-testid="browser-note"]', '[data-testid="approval-address"]']
        .map((selector) => document.querySelector(selector)?.getBoundingClientRect().top ?? null)
        .filter((top) => top !== null),
    );
    expect(order).toEqual([...order].sort((a, b) => a! - b!));
    await address.click();
    expect(await page.evaluate(() => getSelection()?.toString())).toBe('https://dash.studio.test/settings/desktop?code=WXYZ-2468');
    expect(await accessibilityViolations(page)).toEqual([]);
    if (note) await screenshot(page, 'setup-code-address');
  });
});
