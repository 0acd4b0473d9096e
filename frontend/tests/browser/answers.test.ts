// Answers drawn from their Markdown: the elements each case draws, whole and streamed, links,
// following a growing answer, copying, and tables and code that fit the panel.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accessibilityViolations, calls, connectedAs, pageSuite, screenshot, type Reply } from './harness';
import { MARKDOWN_CASES, deltas, longAnswer } from '../cases/markdown_cases';

let page: Page;
const openInSuite = pageSuite(() => page);

const textEvents = (parts: string[]) => parts.map((text) => ({ type: 'text_delta', text }));

/** A page connected with a key, whose hosted answers are these replies in turn. */
async function openWithAnswers(replies: Reply[]): Promise<void> {
  page = await openInSuite({ scenario: { ...connectedAs('key'), queues: { hosted_chat: replies } } });
  await page.locator('[data-testid="chat-screen"]').waitFor();
}

async function ask(question: string): Promise<void> {
  const composer = page.getByLabel('Ask Glimmerton');
  await composer.fill(question);
  await composer.press('Enter');
  await page.waitForFunction(() => !(document.querySelector('#question') as HTMLTextAreaElement).disabled);
}

/** The drawn answers in outline: `tag(children)`, text as JSON, as the cases write them. */
function outlines(): Promise<string[]> {
  return page.evaluate(() => {
    const SKIP_BLANK = new Set(['UL', 'OL', 'LI', 'TABLE', 'THEAD', 'TBODY', 'TR', 'BLOCKQUOTE', 'DIV']);
    function children(element: Element): string[] {
      const out: (string | { text: string })[] = [];
      for (const node of element.childNodes) {
        if (node.nodeType === Node.TEXT_NODE) {
          const text = node.textContent ?? '';
          if (text === '' || (SKIP_BLANK.has(element.tagName) && text.trim() === '')) continue;
          const last = out.at(-1);
          if (typeof last === 'object') last.text += text;
          else out.push({ text });
        } else if (node instanceof Element) {
          for (const part of outline(node)) {
            const last = out.at(-1);
            if (typeof part === 'object' && typeof last === 'object') last.text += part.text;
            else out.push(part);
          }
        }
      }
      return out.map((part) => (typeof part === 'object' ? JSON.stringify(part.text) : part));
    }
    function outline(element: Element): (string | { text: string })[] {
      const tag = element.tagName.toLowerCase();
      if (element.classList.contains('md-code')) {
        const lang = element.querySelector('.md-code-lang')?.textContent ?? '';
        return [`code[${lang}](${JSON.stringify(element.querySelector('pre')!.textContent)})`];
      }
      if (element.classList.contains('md-table')) return outline(element.querySelector('table')!);
      // The box that holds an answer's settled blocks is layout only.
      if (element.classList.contains('md-settled')) return children(element);
      if (tag === 'table') {
        const rows = [...element.querySelectorAll('tr')].map((row) => `tr(${children(row).join(' ')})`);
        return [`table(${rows.join(' ')})`];
      }
      if (tag === 'span') return children(element).map((part) => (part.startsWith('"') ? { text: JSON.parse(part) } : part));
      if (tag === 'hr' || tag === 'br') return [tag];
      if (tag === 'input') return [(element as HTMLInputElement).checked ? '[x]' : '[ ]'];
      let name = tag;
      if (tag === 'a') name += `[${element.getAttribute('href')}]`;
      if (tag === 'ol' && element.hasAttribute('start')) name += `[${element.getAttribute('start')}]`;
      if ((tag === 'th' || tag === 'td') && (element as HTMLElement).style.textAlign) name += `:${(element as HTMLElement).style.textAlign}`;
      return [`${name}(${children(element).join(' ')})`];
    }
    return [...document.querySelectorAll('[data-testid="answer"]')].map((answer) => children(answer).join(' '));
  });
}

describe('Markdown cases', () => {
  it('each case draws its elements and text, raw HTML as text', async () => {
    await openWithAnswers(MARKDOWN_CASES.map((c) => ({ events: textEvents([c.source]) })));
    for (const c of MARKDOWN_CASES) await ask(c.name);
    const drawn = await outlines();
    expect(Object.fromEntries(MARKDOWN_CASES.map((c, i) => [c.name, drawn[i]]))).toEqual(
      Object.fromEntries(MARKDOWN_CASES.map((c) => [c.name, c.draws])),
    );
    // Nothing an answer holds became an element of its own kind, or loaded anything.
    expect(await page.locator('[data-testid="answer"] :is(img, script, iframe, object, embed, style)').count()).toBe(0);
    expect(await page.locator('[data-testid="answer"] [onerror], [data-testid="answer"] [onclick]').count()).toBe(0);
    expect(await page.evaluate(() => performance.getEntriesByType('resource').filter((r) => !r.name.startsWith(location.origin)).length)).toBe(0);
  });

  it.each([1, 3, 7])('streamed in %i-character deltas, each case ends as drawn whole', async (size) => {
    await openWithAnswers(MARKDOWN_CASES.map((c) => ({ events: textEvents(deltas(c.source, size)), paceMs: 0 })));
    for (const c of MARKDOWN_CASES) await ask(c.name);
    const drawn = await outlines();
    expect(Object.fromEntries(MARKDOWN_CASES.map((c, i) => [c.name, drawn[i]]))).toEqual(
      Object.fromEntries(MARKDOWN_CASES.map((c) => [c.name, c.draws])),
    );
  });
});

const SHOWCASE =
  '## Retention\n\nD7 fell after **patch 1.4**; see [the dashboard](https://app.example.test/retention).\n\n' +
  '| Cohort | Installs | D1 | D7 | D30 | Revenue | ARPDAU | Note |\n|:--|--:|--:|--:|--:|--:|--:|:--|\n' +
  '| March | 12,480 | 52.0% | 41.2% | 12.9% | $48,210.55 | $0.412 | before the patch |\n| April | 9,016 | 49.8% | 38.5% | 11.0% | $31,775.10 | $0.398 | after |\n\n' +
  '```sql\nSELECT cohort, avg(d7_retained) AS d7 FROM players WHERE install_date >= DATE \'2026-03-01\' GROUP BY cohort ORDER BY cohort;\n```\n\n' +
  '- [x] check the funnel\n- [ ] ask the ~~marketing~~ UA team\n';

describe('a formatted answer', () => {
  it('fits the panel: a wide table and a long code line scroll inside their own blocks', async () => {
    await openWithAnswers([{ events: textEvents([SHOWCASE]) }]);
    await ask('Why did D7 drop?');
    const fit = await page.evaluate(() => {
      const log = document.querySelector('[data-testid="conversation"]')!;
      const table = document.querySelector('.md-table')!;
      const pre = document.querySelector('.md-code pre')!;
      const cells = [...document.querySelectorAll('.md-table tr:nth-child(1) td')].map((td) => getComputedStyle(td).textAlign);
      return {
        logScrollsSideways: log.scrollWidth > log.clientWidth,
        pageScrollsSideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        tableScrolls: table.scrollWidth > table.clientWidth && getComputedStyle(table).overflowX === 'auto',
        codeScrolls: pre.scrollWidth > pre.clientWidth && getComputedStyle(pre).overflowX === 'auto',
        codeFont: getComputedStyle(pre).fontFamily,
        cells,
        numbers: getComputedStyle(table.querySelector('table')!).fontVariantNumeric,
      };
    });
    expect(fit).toEqual({
      logScrollsSideways: false,
      pageScrollsSideways: false,
      tableScrolls: true,
      codeScrolls: true,
      codeFont: 'monospace',
      cells: ['left', 'right', 'right', 'right', 'right', 'right', 'right', 'left'],
      numbers: 'tabular-nums',
    });
    expect(await accessibilityViolations(page)).toEqual([]);
    await page.locator('[data-testid="answer"]').evaluate((e) => e.scrollIntoView());
    await screenshot(page, 'chat-markdown');
  });

  it('a link opens through the shell, shows its address on hover and focus, and never navigates', async () => {
    await openWithAnswers([{ events: textEvents([SHOWCASE + '\nAlso [bad](javascript:alert(1)) and <https://b.example.test/x>.']) }]);
    await ask('Links?');
    const before = page.url();
    const link = page.getByRole('link', { name: 'the dashboard' });
    await link.hover();
    await expect.poll(() => page.locator('[data-testid="link-address"]').textContent()).toContain('https://app.example.test/retention');
    await page.mouse.move(0, 0);
    await expect.poll(() => page.locator('[data-testid="link-address"]').count()).toBe(0);
    await page.getByRole('link', { name: 'https://b.example.test/x' }).focus();
    await expect.poll(() => page.locator('[data-testid="link-address"]').textContent()).toContain('https://b.example.test/x');
    await link.click();
    await page.keyboard.press('Tab');
    await page.getByRole('link', { name: 'https://b.example.test/x' }).press('Enter');
    await expect
      .poll(async () => (await calls(page)).filter((c) => c.command === 'open_link').map((c) => c.args))
      .toEqual([{ url: 'https://app.example.test/retention' }, { url: 'https://b.example.test/x' }]);
    expect(page.url()).toBe(before);
    // The script link is its words only.
    expect(await page.getByRole('link', { name: 'bad' }).count()).toBe(0);
    expect(await page.locator('[data-testid="answer"]').last().innerText()).toContain('Also bad and');
  });

  it('a refused link says why', async () => {
    page = await openInSuite({
      scenario: connectedAs('key', { hosted_chat: { events: textEvents(['[x](https://a.example.test/)']) }, open_link: { error: 'Could not open link' } }),
    });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await ask('Link?');
    await page.getByRole('link', { name: 'x' }).click();
    await expect.poll(() => page.locator('[data-testid="error-text"]').textContent()).toBe('Could not open link');
  });

  it('Copy buttons put the answer and a code block on the clipboard; a selection copies readable text', async () => {
    await openWithAnswers([{ events: textEvents([SHOWCASE]) }]);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await ask('Why did D7 drop?');
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    await page.getByRole('button', { name: 'Copy answer' }).click();
    expect(await clipboard()).toBe(SHOWCASE);
    await expect.poll(() => page.getByRole('button', { name: 'Copied' }).count()).toBe(1);
    await page.getByRole('button', { name: 'Copy code' }).click();
    expect(await clipboard()).toBe(
      "SELECT cohort, avg(d7_retained) AS d7 FROM players WHERE install_date >= DATE '2026-03-01' GROUP BY cohort ORDER BY cohort;",
    );
    const selected = await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('[data-testid="answer"]')!);
      const selection = getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      return selection.toString();
    });
    expect(selected).toContain('Retention\n');
    expect(selected).toContain('D7 fell after patch 1.4; see the dashboard.');
    expect(selected).toMatch(/March\t12,480\t52\.0%\t41\.2%\t/);
    expect(selected).toContain("SELECT cohort, avg(d7_retained)");
    expect(selected).toContain('check the funnel');
    expect(selected).not.toContain('Copy');
  });
});

describe('a growing answer', () => {
  it('is followed only while the person is at its end; the log is busy until it ends', { timeout: 90_000 }, async () => {
    await openWithAnswers([{ events: textEvents(deltas(longAnswer(20_000), 40)), paceMs: 10 }]);
    const composer = page.getByLabel('Ask Glimmerton');
    await composer.fill('Tell me everything');
    await composer.press('Enter');
    const log = page.locator('[data-testid="conversation"]');
    const state = () =>
      log.evaluate((e) => ({ top: e.scrollTop, atEnd: e.scrollHeight - e.scrollTop - e.clientHeight < 2, height: e.scrollHeight, busy: e.getAttribute('aria-busy') }));
    await expect.poll(async () => (await state()).height > 1500).toBe(true);
    expect(await state()).toMatchObject({ atEnd: true, busy: 'true' });

    // Scrolling up to reread stops the following.
    await log.hover();
    await page.mouse.wheel(0, -600);
    await expect.poll(async () => (await state()).atEnd).toBe(false);
    const reading = (await state()).top;
    const grownFrom = (await state()).height;
    await expect.poll(async () => (await state()).height > grownFrom + 200).toBe(true);
    expect((await state()).top).toBe(reading);

    // Back at the end, it follows again.
    await log.evaluate((e) => e.scrollTo({ top: e.scrollHeight }));
    const resumedFrom = (await state()).height;
    await expect.poll(async () => (await state()).height > resumedFrom + 200).toBe(true);
    expect((await state()).atEnd).toBe(true);

    await page.waitForFunction(() => !(document.querySelector('#question') as HTMLTextAreaElement).disabled, null, { timeout: 60_000 });
    expect((await state()).busy).toBe(null);
    expect(await page.getByRole('button', { name: 'Copy answer' }).count()).toBe(1);
    // Two tables and three code blocks in one answer.
    expect(await accessibilityViolations(page)).toEqual([]);
  });
});
