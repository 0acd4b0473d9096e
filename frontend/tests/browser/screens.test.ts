import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  SIGNED_OUT,
  accessibilityViolations,
  calls,
  commands,
  connectedAs,
  paintedReports,
  release,
  showPage,
  screenshot,
  script,
  pageSuite,
  type OpenOptions,
} from './harness';

let page: Page;
const openInSuite = pageSuite(() => page);
const open = async (options: OpenOptions) => (page = await openInSuite(options));
const text = (selector: string) => page.locator(selector).innerText();
const button = (name: string) => page.getByRole('button', { name, exact: true });

describe('set-up', () => {
  it('sign-in mode: headings, choices, notes and an enabled submit', async () => {
    await open({ scenario: SIGNED_OUT });
    await page.getByText('Choose how your tovan connects.').waitFor();
    const setup = await text('[data-testid="setup-screen"]');
    for (const line of [
      'A little company.',
      'A clearer picture.',
      'Sign in to Glimmerton',
      'Connect once in your browser.',
      'Glimmerton API key',
      'Use your hosted AI analyst.',
      'Bring your own AI',
      'Anthropic key + Glimmerton MCP.',
      'Server settings',
      "Hosted questions use your studio's AI allowance and prepaid balance. Create or revoke keys in the dashboard under Settings, Desktop.",
    ]) {
      expect(setup).toContain(line);
    }
    expect(await page.locator('legend').innerText()).toBe('Connection mode');
    expect(await button('Connect Glimmerton').isEnabled()).toBe(true);
    expect(await page.locator('input[type="password"]').count()).toBe(0);
    expect(await text('.eyebrow')).toBe('DESKTOP');
    expect(await page.title()).toBe('Glimmerton');
    expect(await page.locator('html').getAttribute('lang')).toBe('en');
    expect(await button('Quit Glimmerton').count()).toBe(1);
    expect(await text('[data-testid="status-line"]')).toBe('Your studio, within reach.');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'setup-signin');
  });

  it('key mode: the key field with its prefix, then a save that empties it', async () => {
    await open({ scenario: { ...SIGNED_OUT, queues: { settings: [{ result: { connected: false } }] } } });
    await page.getByText('Glimmerton API key').click();
    const key = page.getByLabel('Glimmerton analyst API key');
    expect(await key.getAttribute('placeholder')).toBe('gl_tovan_…');
    expect(await key.getAttribute('autocomplete')).toBe('off');
    expect(await button('Save connection').isVisible()).toBe(true);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'setup-key');
    await script(page, connectedAs('key'));
    await key.fill('gl_tovan_abc');
    await button('Save connection').click();
    await page.getByText('Ready when you are.').waitFor();
    // Connected: typing goes to the question.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('question');
    const saved = (await calls(page)).find((call) => call.command === 'save_connection');
    expect(saved?.args).toEqual({
      connection: {
        base: 'https://api.glimmerton.io',
        dashboard: 'https://app.glimmerton.io',
        mode: 'key',
        token: 'gl_tovan_abc',
        providerKey: '',
        mcpKey: '',
        model: '',
      },
    });
  });

  it('byok mode: three fields, the provider note and no hosted note', async () => {
    await open({ scenario: SIGNED_OUT });
    await page.getByText('Bring your own AI').click();
    expect(await page.getByLabel('Anthropic API key').getAttribute('type')).toBe('password');
    expect(await page.getByLabel('Glimmerton MCP key').getAttribute('placeholder')).toBe('gl_mcp_…');
    expect(await page.getByLabel('Model ID').getAttribute('placeholder')).toBe('Enter a model available to your account');
    const setup = await text('[data-testid="setup-screen"]');
    expect(setup).toContain(
      'Your question and retrieved studio data go to your provider. Provider charges and metered MCP calls apply separately. Up to 6 model calls and 12 MCP tool calls per question.',
    );
    expect(setup).not.toContain('Hosted questions use');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'setup-byok');
  });

  it('sign-in code: the code box, the waiting button and locked choices; cancel removes the connection', async () => {
    await open({
      scenario: {
        ...SIGNED_OUT,
        defaults: { ...SIGNED_OUT.defaults, begin_login: { result: { browserOpened: false, code: 'WXYZ-2468', expiresIn: 600 } } },
      },
    });
    await page.getByRole('button', { name: 'Server settings' }).click();
    await button('Connect Glimmerton').click();
    await page.getByText('WXYZ-2468', { exact: true }).waitFor();
    expect(await text('[data-testid="login-code"]')).toContain('Match this code in your browser');
    expect(await text('[data-testid="status-line"]')).toBe('Open Settings, then Desktop, in the dashboard and enter this code.');
    expect(await button('Waiting for approval…').isDisabled()).toBe(true);
    for (const radio of await page.getByRole('radio').all()) expect(await radio.isDisabled()).toBe(true);
    expect(await page.getByLabel('API origin').isDisabled()).toBe(true);
    expect(await page.getByLabel('Dashboard origin').isDisabled()).toBe(true);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'setup-code');
    await button('Cancel connection').click();
    await page.getByText('Connection removed from this device.').waitFor();
    expect(await page.getByText('WXYZ-2468', { exact: true }).count()).toBe(0);
    expect(await commands(page)).toEqual(['settings', 'begin_login', 'disconnect']);
  });

  it('while connecting the submit reads "Connecting…" and everything is locked', async () => {
    await open({ scenario: { ...SIGNED_OUT, defaults: { ...SIGNED_OUT.defaults, begin_login: { hold: true } } } });
    await button('Connect Glimmerton').click();
    await button('Connecting…').waitFor();
    expect(await button('Connecting…').isDisabled()).toBe(true);
    expect(await page.getByRole('radio').first().isDisabled()).toBe(true);
    await release(page, 'begin_login', { error: 'Could not start sign-in' });
    await page.getByText('Could not start sign-in').waitFor();
    expect(await button('Connect Glimmerton').isEnabled()).toBe(true);
  });

  it('outside the shell the page draws, calls nothing and explains the preview', async () => {
    await open({ scenario: null });
    expect(await button('Quit Glimmerton').count()).toBe(0);
    await button('Connect Glimmerton').click();
    await page.getByText('Launch the desktop app to connect. This is a visual preview.').waitFor();
    await button('Glimmerton settings').click();
    expect(await text('[data-testid="settings-popover"]')).not.toContain('Check for updates');
  });
});

describe('the first frame', () => {
  it('is reported once drawn, and a hidden page waits to be shown before it reports', async () => {
    await open({ scenario: SIGNED_OUT });
    await expect.poll(() => paintedReports(page)).toBe(1);

    await open({ scenario: SIGNED_OUT, hidden: true });
    await page.getByText('Choose how your tovan connects.').waitFor();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(await paintedReports(page)).toBe(0);
    await showPage(page);
    await expect.poll(() => paintedReports(page)).toBe(1);
  });
});

describe('connection check', () => {
  it('shows the checking screen, then the failure with a retry that runs it again', async () => {
    await open({ scenario: { defaults: { settings: { hold: true } } } });
    await page.getByText('Checking your saved connection…').waitFor();
    expect(await text('[data-testid="check-screen"]')).toContain(
      'If your desktop asks, unlock your keyring and allow access. Your tovans remain available while this finishes.',
    );
    expect(await page.locator('[data-testid="check-screen"]').getAttribute('aria-live')).toBe('polite');
    await release(page, 'settings', { error: 'Credential store unavailable' });
    await page.getByText('Connection check needs attention').waitFor();
    expect(await text('[data-testid="check-screen"]')).toContain(
      'Your saved credentials have not been changed. Check access to your keyring and the server address, then retry.',
    );
    expect(await text('[data-testid="error-text"]')).toBe('Credential store unavailable');
    await screenshot(page, 'check-failed');
    await script(page, connectedAs('key'));
    await button('Retry connection check').click();
    await page.locator('[data-testid="chat-screen"]').waitFor();
    expect(await commands(page)).toEqual(['settings', 'settings', 'games', 'pending_request']);
  });

  it('a long error keeps the area at 100 px and scrolls', async () => {
    const long = Array.from({ length: 40 }, (_, i) => `Line ${i} of a very long message.`).join(' ');
    await open({ scenario: { defaults: { settings: { error: long } } } });
    const area = page.locator('[data-testid="error-text"]');
    await area.waitFor();
    const box = await area.evaluate((el) => ({
      height: el.clientHeight,
      scroll: el.scrollHeight,
      overflow: getComputedStyle(el).overflowY,
      font: getComputedStyle(el).fontSize,
      background: getComputedStyle(el).backgroundColor,
    }));
    expect(box.height).toBeLessThanOrEqual(100);
    expect(box.scroll).toBeGreaterThan(box.height);
    expect(box.overflow).toBe('auto');
    expect(box.font).toBe('11px');
    expect(box.background).toBe('rgb(89, 50, 56)');
    await area.evaluate((el) => (el.scrollTop = 10_000));
    expect(await area.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  });
});

describe('chat', () => {
  it('empty chat, picker, Enter and Shift+Enter, a streamed answer', async () => {
    await open({
      scenario: connectedAs('key', {
        hosted_chat: {
          events: [
            { type: 'tool_start', summary: 'retention by cohort' },
            { type: 'text_delta', text: 'Day-7 retention fell four points after the March patch; ' },
            { type: 'text_delta', text: 'the drop is concentrated in players who skipped the tutorial.' },
            { type: 'insight_card', card: { title: 'Tutorial skip rate', body: 'Up from 18% to 31% in the same week.' } },
            { type: 'done', conversationId: 'conv-1' },
          ],
        },
      }),
    });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    const chat = await text('[data-testid="chat-screen"]');
    for (const line of ['Glimmerton Analyst', 'What’s on your mind?', 'Ask about your game, your players,', 'or what to investigate next.', 'New chat', 'Manage access', 'Disconnect']) {
      expect(chat).toContain(line);
    }
    expect(await page.getByLabel('Ask Glimmerton').getAttribute('placeholder')).toBe('Ask your tovan…');
    expect(await page.getByLabel('Ask Glimmerton').getAttribute('maxlength')).toBe('20000');
    expect(await button('Ask Glimmerton').isDisabled()).toBe(true);

    const picker = page.locator('[data-testid="game-picker"]');
    expect(await picker.innerText()).toBe('Lantern Drift ▾');
    await picker.click();
    const list = page.locator('[data-testid="game-list"] button');
    expect(await list.allInnerTexts()).toEqual(['Lantern Drift · staging', 'Moss Harbor · production', 'Tidecaller · production']);
    const listBox = await page.locator('[data-testid="game-list"]').evaluate((el) => ({
      width: el.getBoundingClientRect().width,
      background: getComputedStyle(el).backgroundColor,
    }));
    expect(listBox).toEqual({ width: 230, background: 'rgb(26, 29, 37)' });
    await screenshot(page, 'chat-picker');
    await list.nth(1).click();
    expect(await picker.innerText()).toBe('Moss Harbor ▾');
    expect(await page.locator('[data-testid="game-list"]').count()).toBe(0);

    const composer = page.getByLabel('Ask Glimmerton');
    await composer.fill('Why did day-7 retention drop?');
    await composer.press('Shift+Enter');
    expect(await composer.inputValue()).toBe('Why did day-7 retention drop?\n');
    expect(await commands(page)).not.toContain('hosted_chat');
    await composer.press('Enter');
    await page.getByText('Your answer is ready.').waitFor();
    const hosted = (await calls(page)).find((call) => call.command === 'hosted_chat');
    expect(hosted?.args).toMatchObject({ gameId: 'g-2', conversationId: null, question: 'Why did day-7 retention drop?', events: '[channel]' });
    expect(String(hosted?.args?.requestId)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(await commands(page)).toContain('clear_pending');
    const log = await text('[role="log"]');
    expect(log).toContain('YOU');
    expect(log).toContain('TOVAN');
    expect(log).toContain('Tutorial skip rate\nUp from 18% to 31% in the same week.');
    expect(await composer.inputValue()).toBe('');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'chat-answer');
  });

  it('while asking: "Working…", "Thinking…" and the locked controls', async () => {
    await open({ scenario: connectedAs('key', { hosted_chat: { hold: true } }) });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await page.getByLabel('Ask Glimmerton').fill('Which levels stall players?');
    await button('Ask Glimmerton').click();
    await page.getByText('Thinking…').waitFor();
    expect(await button('Working…').isDisabled()).toBe(true);
    expect(await page.getByLabel('Ask Glimmerton').isDisabled()).toBe(true);
    for (const name of ['New chat', 'Manage access', 'Disconnect']) expect(await button(name).isDisabled()).toBe(true);
    expect(await page.locator('[data-testid="game-picker"]').isDisabled()).toBe(true);
    expect(await text('[data-testid="status-line"]')).toBe('Glimmerton is looking into it…');
    await release(page, 'hosted_chat', { error: 'Connection failed. The request may have run; do not resend a paid request blindly.' });
    await page.getByText('Needs your attention.').waitFor();
    expect(await page.getByText('No answer received.').count()).toBe(1);
    expect(await button('Recover same request').isVisible()).toBe(true);
  });

  it('recovery at start: the buttons, the note, and a recovery with the same request', async () => {
    const record = { requestId: '6f1c1b7e-1a2b-4c3d-8e9f-0a1b2c3d4e5f', gameId: 'g-2', conversationId: 'conv-9', question: 'What changed in the last playtest?' };
    await open({ scenario: connectedAs('key', { pending_request: { result: record } }) });
    await page.getByText('Unfinished question recovered.').waitFor();
    expect(await text('[data-testid="error-text"]')).toBe('This question may already have been charged. Recover it using the same request ID.');
    expect(await text('[data-testid="recovery"]')).toContain('Dismissing does not refund an operation. A new question may be charged separately.');
    // Recovery's own buttons stand in for the Ask button until it is settled.
    expect(await button('Ask Glimmerton').count()).toBe(0);
    expect(await button('New chat').isDisabled()).toBe(true);
    expect(await page.locator('[data-testid="game-picker"]').isDisabled()).toBe(true);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'recovery');
    await button('Disconnect').click();
    expect(await text('[data-testid="error-text"]')).toBe('Recover or dismiss your unfinished question before disconnecting.');
    await script(page, { defaults: { hosted_chat: { events: [{ type: 'text_delta', text: 'Recovered answer.' }] } } });
    await button('Recover same request').click();
    await page.getByText('Recovered answer.').waitFor();
    const hosted = (await calls(page)).find((call) => call.command === 'hosted_chat');
    expect(hosted?.args).toEqual({ ...record, events: '[channel]' });
  });

  it('byok: the badge, no picker, and the final text', async () => {
    await open({ scenario: connectedAs('byok', { byok_chat: { events: [{ type: 'tool_start', tool: 'list_games' }], result: 'Final answer.' } }) });
    await page.getByText('Your AI + MCP').waitFor();
    expect(await page.locator('[data-testid="game-picker"]').count()).toBe(0);
    await page.getByLabel('Ask Glimmerton').fill('Hi');
    await page.getByLabel('Ask Glimmerton').press('Enter');
    await page.getByText('Final answer.').waitFor();
  });

  it('keyboard focus shows a 2 px accent outline 3 px outside', async () => {
    await open({ scenario: connectedAs('key') });
    await page.locator('[data-testid="chat-screen"]').waitFor();
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { tag: el.tagName, style: style.outlineStyle, width: style.outlineWidth, color: style.outlineColor, offset: style.outlineOffset };
    });
    expect(ring).toEqual({ tag: 'BUTTON', style: 'solid', width: '2px', color: 'rgb(255, 180, 84)', offset: '3px' });
    await screenshot(page, 'focus-ring');
  });

  it('the header drags the window from its titles, not from its buttons', async () => {
    await open({ scenario: SIGNED_OUT });
    await page.locator('.title').click();
    await button('Collapse Glimmerton').first().click();
    expect((await commands(page)).filter((c) => c === '#startDragging')).toHaveLength(1);
    expect(await page.locator('[data-testid="panel"]').count()).toBe(0);
  });

  it('the quit button closes the window', async () => {
    await open({ scenario: SIGNED_OUT });
    await button('Quit Glimmerton').click();
    expect(await commands(page)).toContain('#close');
  });
});
