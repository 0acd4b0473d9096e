// The skill monitoring screen as drawn: reached from the settings menu without a
// connection, its projects and their states, adding, pausing and removing, a project's
// skills and events in words a person reads, and what a screen reader is told.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { SIGNED_OUT, accessibilityViolations, calls, screenshot, pageSuite, type OpenOptions, type Scenario } from './harness';

let page: Page;
const openInSuite = pageSuite(() => page);
const open = async (options: OpenOptions) => (page = await openInSuite(options));
const button = (name: string) => page.getByRole('button', { name, exact: true });
const screen = () => page.locator('[data-testid="monitoring-screen"]');

const PROJECT = {
  id: 'a1b2c3d4-0000-4000-8000-000000000001',
  name: 'Moonlit Harbor',
  path: '/home/dev/games/moonlit-harbor',
  paused: false,
  hooksInstalled: true,
  state: 'recording',
};
const ACTIVITY = {
  stored: 4,
  evicted: 0,
  spooled: 0,
  skills: [{ skill: 'level-check', invoked: 1, failed: 0, passed: 0, outcomeFailed: 0, lastMs: Date.UTC(2026, 11, 18, 9, 30) }],
  recent: [
    { receivedMs: Date.UTC(2026, 11, 18, 9, 31), activity: 'session_ended', skill: null, evidence: 'observed', session: '0123abcd' },
    { receivedMs: Date.UTC(2026, 11, 18, 9, 30), activity: 'instructions_loaded', skill: 'level-check', evidence: 'observed', session: '0123abcd' },
    { receivedMs: Date.UTC(2026, 11, 18, 9, 30), activity: 'invoked', skill: 'level-check', evidence: 'observed', session: '0123abcd' },
    { receivedMs: Date.UTC(2026, 11, 18, 9, 29), activity: 'session_started', skill: null, evidence: 'observed', session: '0123abcd' },
  ],
};
const listing = (projects: unknown[]) => ({ result: { directory: '/home/dev/.local/state/io.glimmerton.tovan/monitoring', projects } });

async function reachMonitoring(scenario: Scenario) {
  await open({ scenario: { ...scenario, defaults: { ...SIGNED_OUT.defaults, ...scenario.defaults } } });
  await page.getByText('Choose how your tovan connects.').waitFor();
  await page.locator('[data-testid="tool-settings"]').focus();
  await page.keyboard.press('Enter');
  await button('Skill monitoring').waitFor();
  // By keyboard, as from the menu.
  for (let i = 0; i < 10 && (await page.evaluate(() => document.activeElement?.textContent?.trim())) !== 'Skill monitoring'; i++)
    await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await screen().waitFor();
}

describe('skill monitoring', () => {
  it('reached without a connection: the projects with their folders and states, and the heading focused', async () => {
    await reachMonitoring({ defaults: { monitoring_projects: listing([PROJECT, { ...PROJECT, id: 'b', name: 'Old Tower', path: '/gone/old-tower', state: 'folder_missing' }]) } });
    await page.locator('[data-testid="monitored-project"]').first().waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Skill monitoring');
    const text = await screen().innerText();
    for (const line of ['Moonlit Harbor', '/home/dev/games/moonlit-harbor', 'Recording', 'Old Tower', 'Folder missing', 'Add project…'])
      expect(text).toContain(line);
    // Buttons name their project for a screen reader.
    expect(await button('Pause Moonlit Harbor').count()).toBe(1);
    expect(await button('Remove Old Tower').count()).toBe(1);
    expect(await button('Pause Old Tower').count()).toBe(0);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'monitoring-list');
    await button('← Back').click();
    await page.getByText('Choose how your tovan connects.').waitFor();
  });

  it('adds the folder the chooser gives, and shows a refusal as the native side words it', async () => {
    const refusal = '/home/dev/games/x/.claude/settings.local.json is not valid JSON; fix it, then try again. Nothing was changed.';
    await reachMonitoring({
      defaults: { monitoring_projects: listing([]) },
      queues: {
        choose_project_folder: [{ result: '/home/dev/games/moonlit-harbor' }, { result: '/home/dev/games/x' }],
        monitoring_add_project: [{ result: PROJECT }, { error: refusal }],
      },
    });
    await page.locator('[data-testid="monitoring-empty"]').waitFor();
    expect(await page.locator('[data-testid="monitoring-empty"]').innerText()).toBe('No projects yet. Add a project folder to start.');
    await button('Add project…').click();
    await page.getByRole('status').getByText('Recording skills in Moonlit Harbor.').waitFor();
    const added = (await calls(page)).filter((c) => c.command === 'monitoring_add_project');
    expect(added[0].args).toEqual({ path: '/home/dev/games/moonlit-harbor', name: null });
    await button('Add project…').click();
    await page.getByRole('alert').getByText(refusal).waitFor();
  });

  it('remove asks first, and whether to delete the recorded activity too', async () => {
    await reachMonitoring({ defaults: { monitoring_projects: listing([PROJECT]) } });
    await button('Remove Moonlit Harbor').click();
    const confirm = page.getByRole('group', { name: 'Stop monitoring Moonlit Harbor?' });
    await confirm.waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'monitoring-remove');
    await page.getByLabel('Also delete its recorded activity').check();
    await button('Stop monitoring').click();
    await page.getByText('Stopped monitoring Moonlit Harbor.').waitFor();
    const removed = (await calls(page)).filter((c) => c.command === 'monitoring_remove_project');
    expect(removed.map((c) => c.args)).toEqual([{ id: PROJECT.id, deleteActivity: true }]);
  });

  it("a project's page: its skills with their counts and its events in words, with times", async () => {
    await reachMonitoring({
      defaults: { monitoring_projects: listing([{ ...PROJECT, state: 'needs_repair', hooksInstalled: false }]), monitoring_activity: { result: ACTIVITY } },
    });
    await button('Moonlit Harbor').click();
    await page.locator('[data-testid="recent-events"]').waitFor();
    expect(await page.getByRole('heading', { level: 2 }).innerText()).toBe('Moonlit Harbor');
    const row = await page.locator('[data-testid="skill-totals"] tbody tr').innerText();
    expect(row.split(/\s+/)).toEqual(['level-check', '1', '0', '0', '0']);
    const events = await page.locator('[data-testid="recent-events"] li .what').allInnerTexts();
    expect(events).toEqual(['Session ended', 'Skill instructions loaded: level-check', 'Skill started: level-check', 'Session started']);
    expect(await page.locator('[data-testid="recent-events"] time').first().getAttribute('datetime')).toBe('2026-12-18T09:31:00.000Z');
    expect(await screen().innerText()).toContain('4 events kept.');
    expect(await button('Repair Moonlit Harbor').count()).toBe(1);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'monitoring-project');
    await button('Repair Moonlit Harbor').click();
    await page.getByText("Repaired the agent's hooks in Moonlit Harbor.").waitFor();
    await button('← Back').click();
    await page.locator('[data-testid="monitored-project"]').waitFor();
  });

  it('reads every second while shown, and not at all while the window is hidden or the screen is left', async () => {
    await reachMonitoring({ defaults: { monitoring_projects: listing([PROJECT]) } });
    const reads = async () => (await calls(page)).filter((c) => c.command === 'monitoring_projects').length;
    const setVisibility = (state: string) =>
      page.evaluate((state) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    const first = await reads();
    await page.waitForTimeout(2500);
    expect(await reads()).toBeGreaterThanOrEqual(first + 2);
    await setVisibility('hidden');
    await page.waitForTimeout(300);
    const hidden = await reads();
    await page.waitForTimeout(2500);
    expect(await reads()).toBe(hidden);
    await setVisibility('visible');
    await page.waitForTimeout(1500);
    expect(await reads()).toBeGreaterThan(hidden);
    await button('← Back').click();
    await page.waitForTimeout(300);
    const left = await reads();
    await page.waitForTimeout(2500);
    expect(await reads()).toBe(left);
  });
});
