// Skill monitoring as the page shows it: the approved project folders, one project's
// recorded skills and events, and the changes a person makes to them. Nothing runs until
// the screen starts it; while it is shown, what is recorded appears within POLL_MS.

import { messageOf, type Bridge } from './shell';
import type { Clock } from './clock';
import { MONITORING } from './monitoring_texts';

export const POLL_MS = 1000;
export const RECENT_EVENTS = 50;

export type ProjectStateName = 'recording' | 'paused' | 'needs_repair' | 'folder_missing';

export interface MonitoredProject {
  id: string;
  name: string;
  path: string;
  paused: boolean;
  hooksInstalled: boolean;
  state: ProjectStateName;
}

export interface SkillTotals {
  skill: string;
  invoked: number;
  failed: number;
  passed: number;
  outcomeFailed: number;
  lastMs: number;
}

export interface RecordedEvent {
  receivedMs: number;
  activity: string;
  skill: string | null;
  evidence: string;
  session: string;
}

export interface ProjectActivity {
  stored: number;
  evicted: number;
  spooled: number;
  skills: SkillTotals[];
  recent: RecordedEvent[];
}

export class MonitoringState {
  #projects = $state.raw<MonitoredProject[]>([]);
  #directory = $state('');
  #loaded = $state(false);
  #openId = $state<string | null>(null);
  #activity = $state.raw<ProjectActivity | null>(null);
  #errorText = $state('');
  #note = $state('');
  #working = $state(false);
  #removing = $state<string | null>(null);

  get projects(): MonitoredProject[] {
    return this.#projects;
  }
  get directory(): string {
    return this.#directory;
  }
  get loaded(): boolean {
    return this.#loaded;
  }
  get openId(): string | null {
    return this.#openId;
  }
  get activity(): ProjectActivity | null {
    return this.#activity;
  }
  get errorText(): string {
    return this.#errorText;
  }
  get note(): string {
    return this.#note;
  }
  get working(): boolean {
    return this.#working;
  }
  get removing(): string | null {
    return this.#removing;
  }

  readonly openProject = $derived(this.#projects.find((p) => p.id === this.#openId) ?? null);

  private timer: unknown = null;
  private running = false;
  // Bumped by every view change, so an answer for the view before is dropped.
  private generation = 0;

  constructor(
    private readonly bridge: Bridge,
    private readonly clock: Clock,
  ) {}

  /** Starts reading while the screen is shown; the returned function stops it. */
  start(): () => void {
    this.running = true;
    void this.refresh();
    return () => {
      this.running = false;
      this.generation += 1;
      if (this.timer !== null) this.clock.clearTimeout(this.timer);
      this.timer = null;
    };
  }

  open(id: string): void {
    this.#openId = id;
    this.#activity = null;
    this.#removing = null;
    this.#note = '';
    this.#errorText = '';
    this.generation += 1;
    void this.refresh();
  }

  back(): void {
    this.#openId = null;
    this.#activity = null;
    this.generation += 1;
    void this.refresh();
  }

  /** Asks, beside the project, whether to remove it. */
  askRemove(id: string): void {
    this.#removing = id;
  }

  cancelRemove(): void {
    this.#removing = null;
  }

  async addProject(): Promise<void> {
    await this.change(async (bridge) => {
      const path = (await bridge.invoke('choose_project_folder')) as string | null;
      if (path === null) return;
      const project = (await bridge.invoke('monitoring_add_project', { path, name: null })) as MonitoredProject;
      this.#note = MONITORING.added(project.name);
    });
  }

  async setPaused(project: MonitoredProject, paused: boolean): Promise<void> {
    await this.change(async (bridge) => {
      await bridge.invoke('monitoring_set_paused', { id: project.id, paused });
      this.#note = paused ? MONITORING.pausedNote(project.name) : MONITORING.resumedNote(project.name);
    });
  }

  async repair(project: MonitoredProject): Promise<void> {
    await this.change(async (bridge) => {
      await bridge.invoke('monitoring_repair', { id: project.id });
      this.#note = MONITORING.repaired(project.name);
    });
  }

  async remove(project: MonitoredProject, deleteActivity: boolean): Promise<void> {
    await this.change(async (bridge) => {
      await bridge.invoke('monitoring_remove_project', { id: project.id, deleteActivity });
      this.#removing = null;
      if (this.#openId === project.id) this.#openId = null;
      this.#activity = null;
      this.#note = MONITORING.removed(project.name);
    });
  }

  private async change(run: (bridge: Bridge) => Promise<void>): Promise<void> {
    const bridge = this.bridge;
    if (this.#working) return;
    this.#working = true;
    this.#errorText = '';
    this.#note = '';
    try {
      await run(bridge);
    } catch (reason) {
      this.#errorText = messageOf(reason);
    } finally {
      this.#working = false;
    }
    this.generation += 1;
    await this.refresh();
  }

  private async refresh(): Promise<void> {
    const bridge = this.bridge;
    if (!this.running) return;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    const generation = this.generation;
    const openId = this.#openId;
    try {
      const list = (await bridge.invoke('monitoring_projects')) as { directory: string; projects: MonitoredProject[] };
      const activity =
        openId === null
          ? null
          : ((await bridge.invoke('monitoring_activity', { id: openId, limit: RECENT_EVENTS })) as ProjectActivity);
      if (generation !== this.generation || !this.running) return;
      this.#directory = list.directory;
      this.#projects = list.projects;
      this.#activity = activity;
      this.#loaded = true;
      if (openId !== null && !list.projects.some((p) => p.id === openId)) this.#openId = null;
    } catch (reason) {
      if (generation !== this.generation || !this.running) return;
      if (!this.#working) this.#errorText = messageOf(reason);
    }
    if (this.running && generation === this.generation && this.timer === null)
      this.timer = this.clock.setTimeout(() => {
        this.timer = null;
        void this.refresh();
      }, POLL_MS);
  }
}
