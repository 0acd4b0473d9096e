// The connection to the service: the check of the saved one at start, the set-up form's choices,
// sign-in in the browser with its code and polling, saving a key, and disconnecting. Once
// connected it opens the conversation; the keys themselves stay in the credentials.

import type { Activity } from './activity.svelte';
import { Timer, type Clock } from './clock';
import type { Conversation } from './conversation.svelte';
import type { Credentials } from './credentials.svelte';
import { approvalAddress, readLoginStart, readSettings, type Mode } from './model';
import { messageOf, type Bridge } from './shell';
import { ERRORS, STATUS } from './texts';

export const POLL_INTERVAL_MS = 5000;
/** For this long the check at start shows its screen without its status: one that ends sooner would only flash it. */
export const CHECK_QUIET_MS = 400;

export interface ConnectionDeps {
  bridge: Bridge;
  /** Outside the desktop app there is no saved connection to check. */
  inShell: boolean;
  clock: Clock;
  activity: Activity;
  credentials: Credentials;
  conversation: Conversation;
  apiOrigin: string;
  dashboardOrigin: string;
}

/** The set-up form's fields that are not secret. */
export type ServerField = 'base' | 'dashboard' | 'model';

export class Connection {
  #needsSetup = $state(true);
  // In the shell the page starts on the check screen, so its first frame is never set-up.
  #checking = $state(false);
  #checkFailed = $state(false);
  // The check at start is in its first CHECK_QUIET_MS.
  #checkQuiet = $state(false);
  #mode = $state<Mode>('signin');
  #fields = $state<Record<ServerField, string>>({ base: '', dashboard: '', model: '' });
  #serverSettingsOpen = $state(false);
  #loginCode = $state('');
  #browserOpened = $state(true);

  readonly #deps: ConnectionDeps;
  readonly #poll: Timer;
  readonly #quiet: Timer;
  #loginDeadline = 0;
  #checkStarted = false;
  // Bumped whenever a sign-in is started or abandoned, so an answer of an old poll is dropped.
  #pollGeneration = 0;

  constructor(deps: ConnectionDeps) {
    this.#deps = deps;
    this.#poll = new Timer(deps.clock);
    this.#quiet = new Timer(deps.clock);
    this.#fields.base = deps.apiOrigin;
    this.#fields.dashboard = deps.dashboardOrigin;
    this.#checking = deps.inShell;
    this.#checkQuiet = deps.inShell;
  }

  get needsSetup(): boolean {
    return this.#needsSetup;
  }
  get checking(): boolean {
    return this.#checking;
  }
  get checkFailed(): boolean {
    return this.#checkFailed;
  }
  get checkQuiet(): boolean {
    return this.#checkQuiet;
  }
  get mode(): Mode {
    return this.#mode;
  }
  get base(): string {
    return this.#fields.base;
  }
  get dashboard(): string {
    return this.#fields.dashboard;
  }
  get model(): string {
    return this.#fields.model;
  }
  get serverSettingsOpen(): boolean {
    return this.#serverSettingsOpen;
  }
  get loginCode(): string {
    return this.#loginCode;
  }
  get browserOpened(): boolean {
    return this.#browserOpened;
  }
  get busy(): boolean {
    return this.#deps.activity.busy;
  }

  readonly screen = $derived<'check' | 'setup' | 'chat'>(
    this.#checking || this.#checkFailed ? 'check' : this.#needsSetup ? 'setup' : 'chat',
  );
  // The dashboard field is locked while a code is shown, so it still holds the origin the code was asked for.
  readonly loginAddress = $derived(this.#loginCode === '' ? '' : approvalAddress(this.#fields.dashboard, this.#loginCode));

  chooseMode(mode: Mode): void {
    this.#mode = mode;
  }

  edit(field: ServerField, value: string): void {
    this.#fields[field] = value;
  }

  toggleServerSettings(): void {
    this.#serverSettingsOpen = !this.#serverSettingsOpen;
  }

  /** The check's screen stays without its status for CHECK_QUIET_MS from now. */
  beginQuiet(): void {
    if (this.#checkQuiet) this.#quiet.start(CHECK_QUIET_MS, () => this.#endQuiet());
  }

  #endQuiet(): void {
    this.#quiet.stop();
    this.#checkQuiet = false;
  }

  stop(): void {
    this.#cancelPoll();
    this.#endQuiet();
  }

  /** The check cannot run (the window could not be sized): the failure is shown instead. */
  skipCheck(failure: string): void {
    this.#checking = false;
    this.#deps.activity.fail(failure);
  }

  /** `settings` is the answer of a settings call already made; without it the check makes its own. */
  async check(settings?: Promise<unknown>): Promise<void> {
    const { inShell, bridge, activity } = this.#deps;
    if (!inShell || this.#checkStarted) return;
    this.#checkStarted = true;
    this.#checking = true;
    this.#checkFailed = false;
    activity.clearError();
    try {
      const saved = readSettings(await (settings ?? bridge.invoke('settings')));
      if (saved) {
        this.#fields = { base: saved.base, dashboard: saved.dashboard, model: saved.model };
        this.#mode = saved.mode;
        await this.#opened();
      }
    } catch (reason) {
      activity.fail(messageOf(reason));
      this.#checkFailed = true;
      this.#checkStarted = false;
    } finally {
      this.#checking = false;
      // A retry shows its status at once.
      this.#endQuiet();
    }
  }

  #opened(): Promise<void> {
    return this.#deps.conversation.open(this.#mode, () => {
      this.#needsSetup = false;
      this.#loginCode = '';
    });
  }

  async connect(): Promise<void> {
    const { activity } = this.#deps;
    if (activity.busy) return;
    activity.begin();
    try {
      if (this.#mode === 'signin') await this.#beginSignIn();
      else await this.#saveKeys();
    } catch (reason) {
      activity.fail(messageOf(reason));
    } finally {
      activity.end();
    }
  }

  async #beginSignIn(): Promise<void> {
    const { bridge, clock, activity } = this.#deps;
    const { base, dashboard } = this.#fields;
    const start = readLoginStart(await bridge.invoke('begin_login', { base, dashboard }));
    this.#loginCode = start.code;
    this.#browserOpened = start.browserOpened !== false;
    this.#loginDeadline = clock.now() + start.expiresIn * 1000;
    this.#cancelPoll();
    this.#schedulePoll();
    activity.say(this.#browserOpened ? STATUS.approveInBrowser : STATUS.approveInDashboard);
  }

  async #saveKeys(): Promise<void> {
    const { bridge, credentials } = this.#deps;
    const { base, dashboard, model } = this.#fields;
    await bridge.invoke('save_connection', {
      connection: { base, dashboard, mode: this.#mode, ...credentials.fields(), model },
    });
    credentials.clear();
    await this.#opened();
  }

  #schedulePoll(): void {
    const generation = this.#pollGeneration;
    this.#poll.start(POLL_INTERVAL_MS, () => void this.#pollOnce(generation));
  }

  #cancelPoll(): void {
    this.#pollGeneration += 1;
    this.#poll.stop();
  }

  async #pollOnce(generation: number): Promise<void> {
    const { bridge, clock, activity } = this.#deps;
    if (clock.now() > this.#loginDeadline) {
      this.#loginCode = '';
      activity.fail(ERRORS.loginExpired);
      return;
    }
    try {
      const approved = await bridge.invoke('poll_login');
      if (generation !== this.#pollGeneration) return;
      if (approved === true) await this.#opened();
      else this.#schedulePoll();
    } catch (reason) {
      if (generation !== this.#pollGeneration) return;
      this.#loginCode = '';
      activity.fail(messageOf(reason));
    }
  }

  /** Removes the saved connection, or ends a sign-in waiting for approval. */
  async disconnect(): Promise<void> {
    const { bridge, activity, conversation } = this.#deps;
    if (conversation.unfinished) {
      activity.fail(ERRORS.recoverBeforeDisconnect);
      return;
    }
    this.#cancelPoll();
    try {
      await bridge.invoke('disconnect');
      this.#needsSetup = true;
      conversation.close();
      this.#loginCode = '';
      activity.say(STATUS.disconnected);
      if (this.#checkFailed) {
        // From the failed check: set-up shows the saved origins to be corrected.
        this.#checkFailed = false;
        this.#serverSettingsOpen = true;
      }
    } catch (reason) {
      activity.fail(messageOf(reason));
    }
  }

  async manageAccess(): Promise<void> {
    try {
      await this.#deps.bridge.invoke('open_dashboard');
    } catch (reason) {
      this.#deps.activity.fail(messageOf(reason));
    }
  }
}
