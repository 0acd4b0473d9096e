import { describe, expect, it } from 'vitest';
import { FakeBridge, ManualClock, reject, settle } from './fake-bridge';
import { MonitoringState, POLL_MS, type MonitoredProject, type ProjectActivity } from '../../src/monitoring.svelte';

const PROJECT: MonitoredProject = {
  id: '6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c',
  name: 'Moonlit Harbor',
  path: '/home/dev/games/moonlit-harbor',
  paused: false,
  hooksInstalled: true,
  state: 'recording',
};
const EMPTY: ProjectActivity = { stored: 0, evicted: 0, spooled: 0, skills: [], recent: [] };

function monitored(projects: MonitoredProject[] = [PROJECT]) {
  const bridge = new FakeBridge().on('monitoring_projects', () => ({ directory: '/state/monitoring', projects }));
  const clock = new ManualClock();
  const state = new MonitoringState(bridge, clock);
  return { bridge, clock, state };
}

describe('skill monitoring state', () => {
  it('reads only while started, every POLL_MS, and stops reading when stopped', async () => {
    const { bridge, clock, state } = monitored();
    await clock.advance(5 * POLL_MS);
    expect(bridge.calls).toEqual([]);
    const stop = state.start();
    await settle();
    expect(state.projects).toEqual([PROJECT]);
    expect(state.directory).toBe('/state/monitoring');
    await clock.advance(POLL_MS);
    await clock.advance(POLL_MS);
    expect(bridge.callsOf('monitoring_projects').length).toBe(3);
    stop();
    expect(clock.pending).toBe(0);
    await clock.advance(5 * POLL_MS);
    expect(bridge.callsOf('monitoring_projects').length).toBe(3);
  });

  it("an open project's activity is read on every poll, so a new event shows within 2 s", async () => {
    const { bridge, clock, state } = monitored();
    let activity: ProjectActivity = EMPTY;
    bridge.on('monitoring_activity', () => activity);
    state.start();
    await settle();
    state.open(PROJECT.id);
    await settle();
    expect(bridge.callsOf('monitoring_activity').at(-1)?.args).toEqual({ id: PROJECT.id, limit: 50 });
    expect(state.activity).toEqual(EMPTY);
    activity = {
      ...EMPTY,
      stored: 1,
      recent: [{ receivedMs: 1, activity: 'invoked', skill: 'level-check', evidence: 'observed', session: 'abcdef01' }],
    };
    await clock.advance(POLL_MS);
    expect(state.activity?.recent.length).toBe(1);
    state.back();
    await settle();
    const reads = bridge.callsOf('monitoring_activity').length;
    await clock.advance(POLL_MS);
    expect(bridge.callsOf('monitoring_activity').length).toBe(reads);
  });

  it('adds the chosen folder, and does nothing when the chooser is cancelled', async () => {
    const { bridge, state } = monitored();
    state.start();
    bridge.once('choose_project_folder', () => null);
    await state.addProject();
    expect(bridge.callsOf('monitoring_add_project')).toEqual([]);
    bridge.once('choose_project_folder', () => '/home/dev/games/moonlit-harbor');
    bridge.once('monitoring_add_project', () => PROJECT);
    await state.addProject();
    expect(bridge.callsOf('monitoring_add_project')[0].args).toEqual({ path: '/home/dev/games/moonlit-harbor', name: null });
    expect(state.note).toBe('Recording skills in Moonlit Harbor.');
  });

  it('shows the native message of a refused change unchanged', async () => {
    const { bridge, state } = monitored();
    state.start();
    const message = '/p/.claude/settings.local.json is not valid JSON; fix it, then try again. Nothing was changed.';
    bridge.once('choose_project_folder', () => '/p');
    bridge.once('monitoring_add_project', reject(message));
    await state.addProject();
    expect(state.errorText).toBe(message);
    expect(state.note).toBe('');
  });

  it.each([
    ['pause', (s: MonitoringState) => s.setPaused(PROJECT, true), 'monitoring_set_paused', { id: PROJECT.id, paused: true }],
    ['resume', (s: MonitoringState) => s.setPaused(PROJECT, false), 'monitoring_set_paused', { id: PROJECT.id, paused: false }],
    ['repair', (s: MonitoringState) => s.repair(PROJECT), 'monitoring_repair', { id: PROJECT.id }],
    ['remove, keeping activity', (s: MonitoringState) => s.remove(PROJECT, false), 'monitoring_remove_project', { id: PROJECT.id, deleteActivity: false }],
    ['remove with activity', (s: MonitoringState) => s.remove(PROJECT, true), 'monitoring_remove_project', { id: PROJECT.id, deleteActivity: true }],
  ])('%s calls its command and reads the list again', async (_name, act, command, args) => {
    const { bridge, state } = monitored();
    state.start();
    await settle();
    const before = bridge.callsOf('monitoring_projects').length;
    await act(state);
    expect(bridge.callsOf(command).map((c) => c.args)).toEqual([args]);
    expect(bridge.callsOf('monitoring_projects').length).toBe(before + 1);
    expect(state.errorText).toBe('');
  });
});
