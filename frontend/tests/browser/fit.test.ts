// Every screen fits its window: the full panel (420 × 680) and the panel cut to a small monitor
// (420 × 540, GDK_SCALE=2 on 1920 × 1080). Each state is drawn once and looked at in both sizes.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { SIGNED_OUT, connectedAs, screenshot, pageSuite, type OpenOptions, type Scenario } from './harness';

let page: Page;
const openInSuite = pageSuite(() => page);
const open = async (options: OpenOptions) => (page = await openInSuite(options));
const button = (name: string) => page.getByRole('button', { name, exact: true });

const HEIGHTS = [680, 540];
const LONG_ANSWER = Array.from(
  { length: 30 },
  (_, i) => `Finding ${i + 1}: retention in cohort ${i + 1} moved after the patch, mostly among new players.`,
).join('\n');
const RECORD = { requestId: '6f1c1b7e-1a2b-4c3d-8e9f-0a1b2c3d4e5f', gameId: 'g-2', conversationId: 'conv-9', question: 'What changed in the last playtest?' };

interface Fit {
  /** Controls that cannot be brought into view, or are covered there: "what: why". */
  unreachable: string[];
  /** Whether the primary action is in view and on top, with the panel body scrolled to its top and to its end. */
  primaryAtTop: boolean | null;
  primaryAtEnd: boolean | null;
}

/** Looks at every control of the current state in the current viewport. */
function measure(primary: string | null, onlyPopover: boolean): Promise<Fit> {
  return page.evaluate(
    ({ primary, onlyPopover }) => {
      const body = document.querySelector<HTMLElement>('[data-testid="panel"] > .body');
      const seen = (e: Element) => {
        const r = e.getBoundingClientRect();
        return r.width > 2 && r.height > 2 && e.checkVisibility({ visibilityProperty: true, contentVisibilityAuto: true });
      };
      const name = (e: Element) => `${e.tagName.toLowerCase()} "${(e.textContent ?? '').trim().slice(0, 30) || e.getAttribute('aria-label') || e.id}"`;
      // In view (inside the window and, for panel controls, inside the body's scrolled view) and the
      // element found at its centre is the control itself.
      const problem = (e: Element): string | null => {
        const r = e.getBoundingClientRect();
        if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return `outside the window ${JSON.stringify(r)}`;
        if (body && body.contains(e)) {
          const b = body.getBoundingClientRect();
          if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) return `outside the panel body ${r.top}-${r.bottom} of ${b.top}-${b.bottom}`;
        }
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || !(hit === e || e.contains(hit))) return `covered by ${hit ? name(hit) : 'nothing'}`;
        return null;
      };
      const selector = onlyPopover
        ? '[data-testid="settings-popover"] button'
        : '[data-testid="panel"] :is(input:not([type="radio"]), textarea, button, label.mode)';
      const unreachable: string[] = [];
      for (const control of document.querySelectorAll(selector)) {
        if (!seen(control)) continue;
        control.scrollIntoView({ block: 'nearest' });
        const why = problem(control);
        if (why) unreachable.push(`${name(control)}: ${why}`);
      }
      const primaryButton = primary
        ? [...document.querySelectorAll('[data-testid="panel"] button')].find((e) => e.textContent?.trim() === primary)
        : undefined;
      const primaryAt = (top: number): boolean | null => {
        if (!primaryButton || !body) return null;
        body.scrollTop = top;
        return problem(primaryButton) === null;
      };
      const primaryAtTop = primaryAt(0);
      const primaryAtEnd = primaryAt(body ? body.scrollHeight : 0);
      if (body) body.scrollTop = 0;
      return { unreachable, primaryAtTop, primaryAtEnd };
    },
    { primary, onlyPopover },
  );
}

const CLEAR = 'rgba(0, 0, 0, 0)';

/**
 * A set-up form's bar has a background of its own only while the form shows beneath it: with the
 * panel body scrolled to its top when the form is taller than the body, never at the body's end.
 */
async function expectBarCoversOnlyTheForm(label: string) {
  const scrollTo = (end: boolean) =>
    page.evaluate((end) => {
      const body = document.querySelector<HTMLElement>('[data-testid="panel"] > .body')!;
      body.scrollTop = end ? body.scrollHeight : 0;
      return body.scrollHeight > body.clientHeight;
    }, end);
  const barBackground = () =>
    page.evaluate(() => getComputedStyle(document.querySelector('.submit-bar')!).backgroundColor);
  const scrolls = await scrollTo(false);
  await expect.poll(barBackground, { message: `${label} at its top` }).toBe(scrolls ? 'rgb(15, 16, 20)' : CLEAR);
  await scrollTo(true);
  await expect.poll(barBackground, { message: `${label} at its end` }).toBe(CLEAR);
  await scrollTo(false);
}

interface State {
  name: string;
  scenario: Scenario;
  /** Brings the page into the state once it has loaded. */
  reach: () => Promise<void>;
  primary: string | null;
  /** A set-up form: its primary action stays in view however the form is scrolled. */
  sticky?: boolean;
  popover?: boolean;
  /** Extra checks in the full-height window. */
  tall?: () => Promise<void>;
}

const chatReady = () => page.locator('[data-testid="chat-screen"]').waitFor();
const setupMode = (title: string | null, serverOpen: boolean) => async () => {
  await page.getByText('Choose how your tovan connects.').waitFor();
  if (title) await page.getByText(title, { exact: true }).click();
  if (serverOpen) await page.getByRole('button', { name: 'Server settings' }).click();
};

const STATES: State[] = [
  ...[null, 'Glimmerton API key', 'Bring your own AI'].flatMap((title) =>
    [false, true].map(
      (serverOpen): State => ({
        name: `setup-${title === null ? 'signin' : title === 'Bring your own AI' ? 'byok' : 'key'}-${serverOpen ? 'server' : 'plain'}`,
        scenario: SIGNED_OUT,
        reach: setupMode(title, serverOpen),
        primary: title === null ? 'Connect Glimmerton' : 'Save connection',
        sticky: true,
      }),
    ),
  ),
  {
    name: 'setup-code',
    scenario: { defaults: { ...SIGNED_OUT.defaults, begin_login: { result: { browserOpened: false, code: 'WXYZ-2468', expiresIn: 600 } } } },
    reach: async () => {
      await page.getByRole('button', { name: 'Server settings' }).click();
      await button('Connect Glimmerton').click();
      await page.getByText('WXYZ-2468', { exact: true }).waitFor();
    },
    primary: 'Waiting for approval…',
    sticky: true,
    tall: async () => {
      // The heading and the whole code box at once, without scrolling.
      const both = await page.evaluate(() => {
        const body = document.querySelector('[data-testid="panel"] > .body')!.getBoundingClientRect();
        const inside = (selector: string) => {
          const r = document.querySelector(selector)!.getBoundingClientRect();
          return r.top >= body.top && r.bottom <= body.bottom ? true : `${r.top}-${r.bottom} of ${body.top}-${body.bottom}`;
        };
        return { heading: inside('[data-testid="setup-screen"] h2'), code: inside('[data-testid="login-code"]') };
      });
      expect(both).toEqual({ heading: true, code: true });
    },
  },
  {
    name: 'check-checking',
    scenario: { defaults: { settings: { hold: true } } },
    reach: () => page.getByText('Checking your saved connection…').waitFor(),
    primary: null,
  },
  {
    name: 'check-failed',
    scenario: { defaults: { settings: { error: 'Credential store unavailable. Unlock your keyring and allow access, then try again.' } } },
    reach: () => page.getByText('Connection check needs attention').waitFor(),
    primary: 'Retry connection check',
  },
  { name: 'chat-empty', scenario: connectedAs('key'), reach: chatReady, primary: 'Ask Glimmerton' },
  {
    name: 'chat-long',
    scenario: connectedAs('key', { hosted_chat: { events: [{ type: 'text_delta', text: LONG_ANSWER }] } }),
    reach: async () => {
      await chatReady();
      await page.getByLabel('Ask Glimmerton').fill('Which cohorts moved?');
      await page.getByLabel('Ask Glimmerton').press('Enter');
      await page.getByText('Your answer is ready.').waitFor();
    },
    primary: 'Ask Glimmerton',
  },
  {
    name: 'chat-recovery',
    scenario: connectedAs('key', { pending_request: { result: RECORD } }),
    reach: () => page.getByText('Unfinished question recovered.').waitFor(),
    primary: 'Recover same request',
    tall: async () => {
      const height = await page.locator('[data-testid="conversation"]').evaluate((e) => e.getBoundingClientRect().height);
      expect(height).toBeGreaterThanOrEqual(120);
      // All of it at once: the panel body has nothing to scroll.
      expect(await page.locator('[data-testid="panel"] > .body').evaluate((e) => e.scrollHeight - e.clientHeight)).toBeLessThanOrEqual(0);
    },
  },
  {
    name: 'popover',
    scenario: connectedAs('key'),
    reach: async () => {
      await chatReady();
      await button('Glimmerton settings').click();
      await page.getByRole('dialog', { name: 'Glimmerton settings' }).waitFor();
    },
    primary: null,
    popover: true,
  },
];

// Skill monitoring, signed out (it needs no connection), with two projects and a week's use.
const MONITORED = [
  { id: 'a1b2c3d4-0000-4000-8000-000000000001', name: 'Moonlit Harbor', path: '/home/dev/games/moonlit-harbor', paused: false, hooksInstalled: true, state: 'recording' },
  { id: 'a1b2c3d4-0000-4000-8000-000000000002', name: 'A project with a rather long name to wrap', path: '/home/dev/very/deep/folder/structure/of/games/with-a-long-name', paused: false, hooksInstalled: false, state: 'needs_repair' },
];
const WEEK = {
  stored: 40,
  evicted: 0,
  spooled: 2,
  skills: ['level-check', 'balance-pass', 'asset-audit:textures.v2'].map((skill, i) => ({ skill, invoked: 12 - i, failed: i, passed: 5, outcomeFailed: 1, lastMs: 1_766_000_000_000 })),
  recent: Array.from({ length: 50 }, (_, i) => ({
    receivedMs: 1_766_000_000_000 - i * 60_000,
    activity: ['session_started', 'invoked', 'instructions_loaded', 'outcome_reported', 'session_ended'][i % 5],
    skill: i % 5 === 0 || i % 5 === 4 ? null : 'level-check',
    evidence: 'observed',
    session: '0123abcd',
  })),
};
const MONITORING_SCENARIO: Scenario = {
  defaults: {
    ...SIGNED_OUT.defaults,
    monitoring_projects: { result: { directory: '/home/dev/.local/state/io.glimmerton.tovan/monitoring', projects: MONITORED } },
    monitoring_activity: { result: WEEK },
  },
};
const openMonitoring = async () => {
  await page.getByText('Choose how your tovan connects.').waitFor();
  await button('Glimmerton settings').click();
  await button('Skill monitoring').click();
  await page.locator('[data-testid="monitored-project"]').first().waitFor();
};
STATES.push(
  { name: 'monitoring-list', scenario: MONITORING_SCENARIO, reach: openMonitoring, primary: 'Add project…' },
  {
    name: 'monitoring-remove',
    scenario: MONITORING_SCENARIO,
    reach: async () => {
      await openMonitoring();
      await page.getByRole('button', { name: 'Remove A project with a rather long name to wrap' }).click();
      await page.locator('[data-testid="remove-confirm"]').waitFor();
    },
    primary: 'Stop monitoring',
  },
  {
    name: 'monitoring-project',
    scenario: MONITORING_SCENARIO,
    reach: async () => {
      await openMonitoring();
      await button('Moonlit Harbor').click();
      await page.locator('[data-testid="recent-events"]').waitFor();
    },
    primary: null,
  },
);

describe('every screen fits its window', () => {
  for (const state of STATES) {
    it(state.name, async () => {
      await open({ scenario: state.scenario, reducedMotion: 'reduce' });
      await state.reach();
      for (const height of HEIGHTS) {
        await page.setViewportSize({ width: 420, height });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await screenshot(page, `fit-${state.name}-${height}`);
        // As the page shows itself, before anything is scrolled by the test.
        if (height === 680) await state.tall?.();
        const fit = await measure(state.primary, state.popover ?? false);
        expect(fit.unreachable, `${state.name} at ${height}`).toEqual([]);
        if (state.sticky) {
          expect([fit.primaryAtTop, fit.primaryAtEnd], `${state.name} at ${height}`).toEqual([true, true]);
          await expectBarCoversOnlyTheForm(`${state.name} at ${height}`);
        }
      }
    });
  }
});
