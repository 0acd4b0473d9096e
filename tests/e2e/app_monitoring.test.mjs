// Skill monitoring in the real window: a project added from the settings menu (the folder
// chooser replaced by the automation build's seam, which gives the path), the coding agent
// from npm run in that folder against the stand-in's Messages API, and the skill it used
// shown on the project's page while it is open.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startAppEnvironment } from './lib/app_session.mjs';
import { startStandin } from './lib/standin.mjs';
import { makeTempDir, removeTempDir } from './lib/process.mjs';
import { sourceDir } from './lib/paths.mjs';
import { waitFor } from './harness.mjs';

const AGENT = path.join(sourceDir(), 'tools/node_modules/@anthropic-ai/claude-code-linux-x64/claude');
const SKILL = 'harbor-balance';

describe('skill monitoring in the window', () => {
  let environment, standin, page, root, project;
  before(async () => {
    root = makeTempDir('glimmerton-window-monitoring-');
    project = path.join(root, 'Star Harbor');
    fs.mkdirSync(path.join(project, '.claude/skills', SKILL), { recursive: true });
    fs.writeFileSync(path.join(project, '.claude/skills', SKILL, 'SKILL.md'),
      `---\nname: ${SKILL}\ndescription: Balances the harbour level.\n---\nSay that it is balanced.\n`);
    fs.mkdirSync(path.join(root, 'agent-home'));
    standin = await startStandin();
    await standin.setScenario('messages', { skill: SKILL });
    environment = await startAppEnvironment({ standin: false });
    page = await environment.open({ screens: ['setup', 'chat', 'check'], args: [`--choose-folder=${project}`] });
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
    await standin?.stop();
    if (root) removeTempDir(root);
  });

  it('adds a project, and the skill the agent used there appears on its page', async () => {
    await page.element('tool-settings').then((e) => e.click());
    await page.click('Skill monitoring');
    await waitFor(() => page.present('monitoring-screen'), { message: 'the monitoring screen' });
    await page.click('Add project…');
    await page.waitForText('monitored-project', /Star Harbor[\s\S]*Recording/, { timeout: 15000 });
    const settings = JSON.parse(fs.readFileSync(path.join(project, '.claude/settings.local.json'), 'utf8'));
    assert.equal(settings.hooks.PreToolUse[0].matcher, 'Skill');

    await page.click('Star Harbor');
    await waitFor(() => page.script('return document.querySelector("#monitoring-heading")?.innerText === "Star Harbor";'),
      { message: "the project's page" });
    const run = spawnSync(AGENT, ['-p', `Balance the harbour with the ${SKILL} skill.`, '--allowedTools', 'Skill'], {
      cwd: project,
      env: { PATH: process.env.PATH, HOME: path.join(root, 'agent-home'), ANTHROPIC_BASE_URL: standin.origin,
        ANTHROPIC_API_KEY: 'sk-standin', CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1' },
      encoding: 'utf8',
      timeout: 90000,
    });
    assert.equal(run.status, 0, run.stderr);
    const ended = Date.now();
    // Read every second while shown: the skill is there within two seconds (with slack for
    // a loaded machine in the bound, and the time it took in the message).
    await page.waitForText('skill-totals', new RegExp(`${SKILL}\\s+1\\s+0`), { timeout: 10000 });
    const took = Date.now() - ended;
    const events = await page.waitForText('recent-events', /Session ended/, { timeout: 10000 });
    assert.match(events, new RegExp(`Skill started: ${SKILL}`));
    await page.saveScreenshot('monitoring-window');
    assert.ok(took < 10000, `shown ${took} ms after the agent ended`);
  });
});
