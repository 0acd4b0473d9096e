// Markdown answers in the real window, hosted and through bring-your-own-AI: a table and a code
// block drawn as such and fitting the panel, at 1x and 2x, and a link that opens in the
// person's browser through the shell while the page stays where it is.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOriginSkip } from './lib/app_session.mjs';
import { waitFor } from './harness.mjs';

const DASHBOARD = 'https://glimmerton.example/dashboard/retention';

async function ask(page, question) {
  const composer = await page.session.findElement('.composer textarea');
  await composer.sendKeys(question);
  await page.click('Ask Glimmerton');
  await page.waitForText('status-line', 'Your answer is ready.', { timeout: 30000 });
}

// What the last answer draws, and whether anything makes the panel scroll sideways.
function lastAnswer(page) {
  return page.script(`
    const answer = [...document.querySelectorAll('[data-testid="answer"]')].at(-1);
    const log = document.querySelector('[data-testid="conversation"]');
    const table = answer.querySelector('.md-table');
    const pre = answer.querySelector('pre');
    return {
      heading: answer.querySelector('h2')?.textContent ?? null,
      strong: answer.querySelector('strong')?.textContent ?? null,
      header: [...answer.querySelectorAll('th')].map((th) => th.textContent),
      alignD7: getComputedStyle(answer.querySelectorAll('td')[3]).textAlign,
      code: pre?.textContent ?? null,
      codeFont: pre ? getComputedStyle(pre).fontFamily : null,
      tableScrolls: table.scrollWidth > table.clientWidth,
      codeScrolls: pre.scrollWidth > pre.clientWidth,
      panelScrolls: log.scrollWidth > log.clientWidth || document.documentElement.scrollWidth > document.documentElement.clientWidth,
      tasks: [...answer.querySelectorAll('input[type=checkbox]')].map((box) => box.checked),
      links: [...answer.querySelectorAll('a')].map((a) => a.getAttribute('href')),
    };`);
}

const DRAWN = {
  heading: 'Retention after 1.4',
  strong: 'from 41% to 33%',
  header: ['Cohort', 'Installs', 'D1', 'D7', 'D30', 'Revenue', 'Note'],
  alignD7: 'right',
  code: "SELECT cohort, count(*) AS installs, avg(d7_retained) AS d7 FROM players WHERE install_date >= DATE '2026-03-01' GROUP BY cohort;",
  codeFont: 'monospace',
  tableScrolls: true,
  codeScrolls: true,
  panelScrolls: false,
  tasks: [true, false],
  links: [DASHBOARD, 'https://glimmerton.example/docs'],
};

// The answer's top in view, for the screenshots; the screen is read once the window has drawn
// it (a 2x window under a software renderer on a busy machine took seconds).
async function showAnswer(page) {
  await page.script('[...document.querySelectorAll("[data-role=assistant]")].at(-1).scrollIntoView(); return null;');
  await new Promise((resolve) => setTimeout(resolve, 4000));
}

for (const scale of [1, 2]) {
  describe(`Markdown answers at ${scale}x`, { skip: standinOriginSkip() }, () => {
    let environment, standin, page;
    before(async () => {
      environment = await startAppEnvironment({ scale });
      standin = environment.standin;
      page = await environment.open();
      await page.chooseMode('Glimmerton API key');
      await page.fill('Glimmerton analyst API key', 'gl_tovan_e2emarkdown0123456789');
      await page.click('Save connection');
      await page.waitForScreen('chat');
    });
    after(async () => {
      await page?.close().catch(() => {});
      await environment?.stop();
    });

    it('draws a hosted answer\'s table and code block inside the panel', async () => {
      await standin.setScenario('chat', { answer: 'markdown', paceMs: 5 });
      await ask(page, 'Why did day 7 retention drop?');
      assert.deepEqual(await lastAnswer(page), DRAWN);
      await showAnswer(page);
      await page.saveScreenshot(`markdown-answer-${scale}x`);
    });

    it('opens a link in the browser through the shell; the page does not navigate', async () => {
      const before = await page.script('return location.href;');
      const link = await page.session.findElement(`[data-testid="answer"] a[href="${DASHBOARD}"]`);
      await link.click();
      await waitFor(async () => environment.openedAddresses().includes(DASHBOARD), { timeout: 5000, message: 'the link to be opened' });
      assert.deepEqual(environment.openedAddresses(), [DASHBOARD]);
      assert.equal(await page.script('return location.href;'), before);
      assert.equal(await page.screen(), 'chat');
    });

    if (scale === 1) {
      it('draws a bring-your-own-AI answer the same way', async () => {
        await page.click('Disconnect');
        await page.waitForScreen('setup');
        await page.chooseMode('Bring your own AI');
        await page.fill('Anthropic API key', 'sk-e2e-markdown-provider-key');
        await page.fill('Glimmerton MCP key', 'gl_mcp_e2emarkdown0123456789');
        await page.fill('Model ID', 'e2e-model');
        await page.click('Save connection');
        await page.waitForScreen('chat');
        await standin.setScenario('messages', { answer: 'markdown' });
        await ask(page, 'What changed after 1.4?');
        assert.deepEqual(await lastAnswer(page), DRAWN);
        await showAnswer(page);
        await page.saveScreenshot('markdown-answer-byok');
        await standin.setScenario('messages', null);
      });
    }
  });
}
