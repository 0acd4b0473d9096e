// Skill monitoring with a real peer: the coding agent from npm (its native binary, run
// offline in -p mode against the stand-in's Messages API) runs the hooks that a project
// added through the command layer (tovan-bridge, the app's own command table) installed.
// No window: this file is a component test of the native side and the agent together.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startStandin } from './lib/standin.mjs';
import { makeTempDir, removeTempDir } from './lib/process.mjs';
import { binaryDir, sourceDir } from './lib/paths.mjs';

const AGENT = path.join(sourceDir(), 'tools/node_modules/@anthropic-ai/claude-code-linux-x64/claude');
const SKILL = 'level-check';
const RUN_LIMIT = 90000;

let standin;
let root;
let home;
let state;
let project;

// One call through the command table, as the page makes it.
function bridge(cmd, args, { binary = path.join(binaryDir(), 'tovan-bridge') } = {}) {
  const line = JSON.stringify({ id: 1, cmd, args }) + '\n';
  const run = spawnSync(binary, ['--vault=memory'], {
    input: line,
    env: { ...process.env, HOME: home, XDG_STATE_HOME: state },
    timeout: 30000,
  });
  assert.equal(run.status, 0, `${cmd}: ${run.stderr}`);
  const answer = JSON.parse(run.stdout.toString().trim().split('\n').pop());
  if ('error' in answer) throw new Error(`${cmd}: ${answer.error}`);
  return answer.ok;
}

// The agent's whole session in -p mode: its exit status, its events and its error output.
function runAgent(cwd = project) {
  return new Promise((resolve, reject) => {
    const child = spawn(AGENT, ['-p', `Check the level with the ${SKILL} skill.`, '--allowedTools', 'Skill',
      '--output-format', 'stream-json', '--verbose'], {
      cwd,
      env: {
        PATH: process.env.PATH,
        HOME: home,
        ANTHROPIC_BASE_URL: standin.origin,
        ANTHROPIC_API_KEY: 'sk-standin',
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`agent did not end: ${err}`)); }, RUN_LIMIT);
    child.on('exit', (code) => {
      clearTimeout(timer);
      const events = out.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
      resolve({ code, events, err });
    });
  });
}

const hookResponses = (events) => events.filter((e) => e.type === 'system' && e.subtype === 'hook_response');
const result = (events) => events.find((e) => e.type === 'result');

function storedRows(id) {
  const database = path.join(state, 'io.glimmerton.tovan/monitoring', id, 'events.sqlite');
  if (!fs.existsSync(database)) return 0;
  const run = spawnSync('sqlite3', ['-readonly', database, 'SELECT COUNT(*) FROM events'], { encoding: 'utf8' });
  return Number(run.stdout.trim());
}

before(async () => {
  assert.ok(fs.existsSync(AGENT), `the agent's binary is installed by (cd tools && npm ci): ${AGENT}`);
  standin = await startStandin();
  const set = await standin.request('POST', '/__control/scenario', { route: 'messages', scenario: { skill: SKILL } });
  assert.equal(set.status, 200);
  root = makeTempDir('glimmerton-agent-');
  home = path.join(root, 'home');
  state = path.join(root, 'state');
  project = path.join(root, "Moonlit Harbor's levels");
  fs.mkdirSync(path.join(project, '.claude/skills', SKILL), { recursive: true });
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(project, '.claude/skills', SKILL, 'SKILL.md'),
    `---\nname: ${SKILL}\ndescription: Checks that a level can be finished.\n---\nSay that the level is fine.\n`);
});

after(async () => {
  await standin?.stop();
  if (root) removeTempDir(root);
});

test('a project added through the command layer records the session and the Skill call', async () => {
  const added = bridge('monitoring_add_project', { path: project, name: null });
  assert.equal(added.state, 'recording');
  assert.equal(added.name, "Moonlit Harbor's levels");

  const run = await runAgent();
  assert.equal(run.code, 0, run.err);
  assert.equal(result(run.events)?.subtype, 'success');
  const asked = run.events.some((e) => e.type === 'assistant' &&
    e.message.content.some((c) => c.type === 'tool_use' && c.name === 'Skill' && c.input.skill === SKILL));
  assert.ok(asked, 'the agent called the Skill tool');
  for (const response of hookResponses(run.events)) assert.equal(response.exit_code, 0, JSON.stringify(response));

  const activity = bridge('monitoring_activity', { id: added.id, limit: null });
  const kinds = activity.recent.map((e) => e.activity).reverse();
  assert.deepEqual(kinds, ['session_started', 'invoked', 'instructions_loaded', 'session_ended']);
  assert.equal(activity.spooled, 0);
  assert.deepEqual(activity.skills.map((s) => [s.skill, s.invoked]), [[SKILL, 1]]);
  assert.equal(new Set(activity.recent.map((e) => e.session)).size, 1);
  assert.match(activity.recent[0].session, /^[0-9a-f]{8}$/);
});

test('a paused project records nothing, and records again once resumed', async () => {
  const { projects } = bridge('monitoring_projects', {});
  const id = projects[0].id;
  const before = storedRows(id);
  assert.equal(bridge('monitoring_set_paused', { id, paused: true }).state, 'paused');
  const run = await runAgent();
  assert.equal(run.code, 0, run.err);
  assert.equal(storedRows(id), before);
  assert.equal(bridge('monitoring_set_paused', { id, paused: false }).state, 'recording');
});

test('a removed project records nothing and leaves the agent session clean', async () => {
  const { projects } = bridge('monitoring_projects', {});
  const id = projects[0].id;
  const before = storedRows(id);
  assert.equal(bridge('monitoring_remove_project', { id, deleteActivity: false }), null);
  assert.ok(!fs.existsSync(path.join(project, '.claude/settings.local.json')), 'the settings file we created is gone');
  const run = await runAgent();
  assert.equal(run.code, 0, run.err);
  assert.equal(run.err, '');
  assert.equal(result(run.events)?.subtype, 'success');
  assert.deepEqual(hookResponses(run.events), []);
  assert.equal(storedRows(id), before);
  assert.deepEqual(bridge('monitoring_projects', {}).projects, []);
});

test('once the executable is moved away the agent session still ends normally', async () => {
  // The app as installed in a folder of its own; the bridge names the executable beside it.
  const app = path.join(root, 'app "installed" here');
  fs.mkdirSync(app);
  for (const name of ['glimmerton-tovan', 'tovan-bridge']) fs.copyFileSync(path.join(binaryDir(), name), path.join(app, name));
  for (const name of ['glimmerton-tovan', 'tovan-bridge']) fs.chmodSync(path.join(app, name), 0o755);
  const added = bridge('monitoring_add_project', { path: project, name: 'Moved' }, { binary: path.join(app, 'tovan-bridge') });
  const settings = JSON.parse(fs.readFileSync(path.join(project, '.claude/settings.local.json'), 'utf8'));
  const command = settings.hooks.SessionStart[0].hooks[0].command;
  assert.ok(command.includes(`'${path.join(app, 'glimmerton-tovan')}'`), command);
  const recorded = await runAgent();
  assert.equal(recorded.code, 0, recorded.err);
  assert.equal(storedRows(added.id), 4);

  fs.renameSync(path.join(app, 'glimmerton-tovan'), path.join(root, 'elsewhere'));
  const run = await runAgent();
  assert.equal(run.code, 0, run.err);
  assert.equal(run.err, '');
  assert.equal(result(run.events)?.subtype, 'success');
  const responses = hookResponses(run.events);
  // The agent reports the session's hooks in its event stream (the tool hooks' outcomes
  // show in the tool's result instead).
  assert.ok(responses.length >= 1, `hook responses: ${JSON.stringify(responses)}`);
  const toolResults = run.events.filter((e) => e.type === 'user').flatMap((e) => e.message.content)
    .filter((c) => c.type === 'tool_result');
  assert.equal(toolResults.length, 1);
  assert.ok(!toolResults[0].is_error, JSON.stringify(toolResults[0]));
  for (const response of responses) {
    assert.equal(response.exit_code, 0, JSON.stringify(response));
    assert.equal(response.stdout ?? '', '', JSON.stringify(response));
    assert.equal(response.stderr ?? '', '', JSON.stringify(response));
    assert.equal(response.output ?? '', '', JSON.stringify(response));
  }
  assert.equal(storedRows(added.id), 4);
});
