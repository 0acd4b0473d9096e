// The state and behaviour of the whole interface. Components only draw this state and call its
// methods; the bridge, the clock, the UUID source and the preference store are injected so the
// flows run in tests without a window.

import { untrack } from 'svelte';
import { messageOf, type Bridge } from './shell';
import {
  type ChatMessage,
  type Game,
  type Mode,
  type RequestRecord,
  approvalAddress,
  cardText,
  readChatEvent,
  readGames,
  readLoginStart,
  readRequestRecord,
  readSettings,
  readUpdateInfo,
} from './model';
import { PAUSED_KEY, SHOW_BOTH_KEY, readFlag, writeFlag, type PreferenceStore } from './preferences';
import { ERRORS, POPOVER, STATUS, checkingStatus } from './texts';

export const POLL_INTERVAL_MS = 5000;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface AppDeps {
  bridge: Bridge | null;
  clock: Clock;
  uuid: () => string;
  store: PreferenceStore | null;
  apiOrigin: string;
  dashboardOrigin: string;
  websiteAddress: string;
  downloadsAddress: string;
}

export class AppState {
  expanded = $state(true);
  needsSetup = $state(true);
  busy = $state(false);
  errorText = $state('');
  statusText = $state<string>(STATUS.start);
  mode = $state<Mode>('signin');
  base = $state('');
  dashboard = $state('');
  token = $state('');
  providerKey = $state('');
  mcpKey = $state('');
  model = $state('');
  loginCode = $state('');
  browserOpened = $state(true);
  games = $state<Game[]>([]);
  gameId = $state('');
  draft = $state('');
  messages = $state<ChatMessage[]>([]);
  conversationId = $state<string | null>(null);
  pickerOpen = $state(false);
  preferencesOpen = $state(false);
  activityShown = $state(false);
  popoverNote = $state('');
  showBoth = $state(true);
  paused = $state(false);
  checking = $state(false);
  checkFailed = $state(false);
  // Reactive as well, so that the recovery buttons and disabled states follow it directly.
  currentRequest = $state.raw<RequestRecord | null>(null);

  loginDeadline = 0;
  checkStarted = false;
  readonly inShell: boolean;

  hasActivity = $derived(
    this.busy ||
      this.errorText !== '' ||
      this.statusText === STATUS.answerReady ||
      this.statusText === STATUS.recovered,
  );
  hud = $derived(!this.expanded && (this.preferencesOpen || this.activityShown));
  activityCardShown = $derived(!this.expanded && this.activityShown && !this.preferencesOpen);
  screen = $derived<'check' | 'setup' | 'chat'>(
    this.checking || this.checkFailed ? 'check' : this.needsSetup ? 'setup' : 'chat',
  );
  // The dashboard field is locked while a code is shown, so it still holds the origin the code was asked for.
  loginAddress = $derived(this.loginCode === '' ? '' : approvalAddress(this.dashboard, this.loginCode));
  chosenGame = $derived(this.games.find((game) => game.gameId === this.gameId));
  recoveryOffered = $derived(this.currentRequest !== null && this.mode !== 'byok' && !this.busy);
  canAsk = $derived(
    !this.busy &&
      this.currentRequest === null &&
      this.draft.trim() !== '' &&
      (this.mode === 'byok' || this.gameId !== ''),
  );

  private readonly deps: AppDeps;
  private pollTimer: unknown = null;
  // Bumped whenever a sign-in is started or abandoned, so an answer of an old poll is dropped.
  private pollGeneration = 0;

  constructor(deps: AppDeps) {
    this.deps = deps;
    this.inShell = deps.bridge !== null;
    this.base = deps.apiOrigin;
    this.dashboard = deps.dashboardOrigin;
    this.showBoth = readFlag(deps.store, SHOW_BOTH_KEY, true);
    this.paused = readFlag(deps.store, PAUSED_KEY, false);
  }

  /** Starts the watches and, in the shell, the first resize and the connection check. Returns the teardown. */
  mount(): () => void {
    const stopWatching = $effect.root(() => this.watch());
    void this.start();
    return () => {
      this.cancelPoll();
      stopWatching();
    };
  }

  private async start(): Promise<void> {
    if (!this.deps.bridge) return;
    const failure = await this.requestResize();
    if (failure !== null) {
      this.errorText = failure;
      return;
    }
    await this.checkConnection();
  }

  private watch(): void {
    let activityBefore = false;
    $effect(() => {
      const now = this.hasActivity;
      if (now && !activityBefore) this.activityShown = true;
      activityBefore = now;
    });

    let first = true;
    $effect(() => {
      // Dependencies of the window size beyond the explicit occasions.
      void this.hud;
      void this.busy;
      void this.preferencesOpen;
      if (first) {
        first = false;
        return;
      }
      // Untracked: the request reads `expanded` and `showBoth` too, whose changes send their own.
      void untrack(() => this.requestResize()).then((failure) => {
        if (failure !== null) this.errorText = failure;
      });
    });
  }

  /** Asks the shell to size the window for the current state; resolves with the failure message or null. */
  async requestResize(): Promise<string | null> {
    const bridge = this.deps.bridge;
    if (!bridge) return null;
    try {
      await bridge.invoke('set_expanded', {
        expanded: this.expanded,
        pair: this.showBoth,
        hud: this.hud,
        preferences: this.preferencesOpen,
      });
      return null;
    } catch (reason) {
      return messageOf(reason);
    }
  }

  // ---- connection ----

  async checkConnection(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge || this.checkStarted || this.checking) return;
    this.checkStarted = true;
    this.checking = true;
    this.checkFailed = false;
    this.errorText = '';
    try {
      const saved = readSettings(await bridge.invoke('settings'));
      if (saved) {
        this.base = saved.base;
        this.dashboard = saved.dashboard;
        this.mode = saved.mode;
        this.model = saved.model;
        await this.afterConnected();
      }
    } catch (reason) {
      this.errorText = messageOf(reason);
      this.checkFailed = true;
      this.checkStarted = false;
    } finally {
      this.checking = false;
    }
  }

  async afterConnected(): Promise<void> {
    const bridge = this.requireBridge();
    const games = readGames(await bridge.invoke('games'));
    this.games = games;
    this.gameId = games[0]?.gameId ?? '';
    this.needsSetup = false;
    this.loginCode = '';
    this.resetChat();
    this.statusText = STATUS.ready;
    if (this.mode === 'byok') return;
    const pending = readRequestRecord(await bridge.invoke('pending_request'));
    if (!pending) return;
    this.currentRequest = pending;
    this.gameId = pending.gameId;
    this.conversationId = pending.conversationId;
    this.messages = [
      { role: 'user', content: pending.question },
      { role: 'assistant', content: '' },
    ];
    this.statusText = STATUS.recovered;
    this.errorText = ERRORS.mayBeCharged;
  }

  resetChat(): void {
    this.messages = [];
    this.conversationId = null;
    this.currentRequest = null;
    this.errorText = '';
  }

  async connect(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) {
      this.errorText = ERRORS.preview;
      return;
    }
    if (this.busy) return;
    this.busy = true;
    this.errorText = '';
    try {
      if (this.mode === 'signin') {
        const start = readLoginStart(await bridge.invoke('begin_login', { base: this.base, dashboard: this.dashboard }));
        this.loginCode = start.code;
        this.browserOpened = start.browserOpened !== false;
        this.loginDeadline = this.deps.clock.now() + start.expiresIn * 1000;
        this.cancelPoll();
        this.schedulePoll();
        this.statusText = start.browserOpened === false ? STATUS.approveInDashboard : STATUS.approveInBrowser;
      } else {
        await bridge.invoke('save_connection', {
          connection: {
            base: this.base,
            dashboard: this.dashboard,
            mode: this.mode,
            token: this.token,
            providerKey: this.providerKey,
            mcpKey: this.mcpKey,
            model: this.model,
          },
        });
        this.token = '';
        this.providerKey = '';
        this.mcpKey = '';
        await this.afterConnected();
      }
    } catch (reason) {
      this.errorText = messageOf(reason);
    } finally {
      this.busy = false;
    }
  }

  private schedulePoll(): void {
    const generation = this.pollGeneration;
    this.pollTimer = this.deps.clock.setTimeout(() => {
      this.pollTimer = null;
      void this.pollOnce(generation);
    }, POLL_INTERVAL_MS);
  }

  private cancelPoll(): void {
    this.pollGeneration += 1;
    if (this.pollTimer !== null) {
      this.deps.clock.clearTimeout(this.pollTimer);
      this.pollTimer = null;
    }
  }

  private async pollOnce(generation: number): Promise<void> {
    const bridge = this.requireBridge();
    if (this.deps.clock.now() > this.loginDeadline) {
      this.loginCode = '';
      this.errorText = ERRORS.loginExpired;
      return;
    }
    try {
      const approved = await bridge.invoke('poll_login');
      if (generation !== this.pollGeneration) return;
      if (approved === true) {
        await this.afterConnected();
      } else {
        this.schedulePoll();
      }
    } catch (reason) {
      if (generation !== this.pollGeneration) return;
      this.loginCode = '';
      this.errorText = messageOf(reason);
    }
  }

  async disconnectNow(): Promise<void> {
    if (this.currentRequest !== null) {
      this.errorText = ERRORS.recoverBeforeDisconnect;
      return;
    }
    const bridge = this.deps.bridge;
    if (!bridge) return;
    this.cancelPoll();
    try {
      await bridge.invoke('disconnect');
      this.needsSetup = true;
      this.resetChat();
      this.loginCode = '';
      this.statusText = STATUS.disconnected;
    } catch (reason) {
      this.errorText = messageOf(reason);
    }
  }

  // ---- chat ----

  chooseGame(gameId: string): void {
    if (this.busy || this.currentRequest !== null) return;
    this.gameId = gameId;
    this.pickerOpen = false;
    this.resetChat();
  }

  togglePicker(): void {
    if (this.busy || this.currentRequest !== null) return;
    this.pickerOpen = !this.pickerOpen;
  }

  newChat(): void {
    if (this.busy || this.currentRequest !== null) return;
    this.resetChat();
  }

  async ask(recover: boolean): Promise<void> {
    const bridge = this.deps.bridge;
    if (this.busy) return;
    if (recover ? this.currentRequest === null : this.currentRequest !== null || this.draft.trim() === '') return;
    if (!bridge) {
      this.errorText = ERRORS.preview;
      return;
    }
    this.busy = true;
    this.errorText = '';
    this.statusText = STATUS.asking;
    const question = recover ? this.currentRequest!.question : this.draft.trim();
    const history = this.messages
      .filter((message) => message.content !== '')
      .map((message) => ({ role: message.role, content: message.content }));

    if (recover) {
      const last = this.messages.at(-1);
      if (last?.role === 'assistant') {
        last.content = '';
        delete last.cards;
      } else this.messages.push({ role: 'assistant', content: '' });
    } else {
      this.currentRequest = {
        question,
        gameId: this.gameId,
        conversationId: this.conversationId,
        requestId: this.deps.uuid(),
      };
      this.messages.push({ role: 'user', content: question });
      this.draft = '';
      this.messages.push({ role: 'assistant', content: '' });
    }

    const target = this.messages[this.messages.length - 1];
    const events = bridge.channel<unknown>((event) => {
      const effect = readChatEvent(event);
      switch (effect.kind) {
        case 'append':
          target.content += effect.text;
          break;
        case 'card': {
          const card = { start: target.content.length, title: effect.title, body: effect.body };
          target.cards = [...(target.cards ?? []), card];
          target.content += cardText(card);
          break;
        }
        case 'conversation':
          this.conversationId = effect.conversationId;
          break;
        case 'status':
          this.statusText = checkingStatus(effect.value);
          break;
        case 'error':
          this.errorText = effect.text;
          break;
      }
    });

    try {
      if (this.mode === 'byok') {
        const answer = await bridge.invoke('byok_chat', { question, history, events });
        target.content = typeof answer === 'string' ? answer : '';
        delete target.cards;
      } else {
        const record = this.currentRequest!;
        await bridge.invoke('hosted_chat', {
          requestId: record.requestId,
          gameId: record.gameId,
          conversationId: record.conversationId,
          question: record.question,
          events,
        });
        await bridge.invoke('clear_pending', { requestId: record.requestId });
      }
      this.currentRequest = null;
      this.statusText = STATUS.answerReady;
    } catch (reason) {
      this.errorText = messageOf(reason);
      this.statusText = STATUS.needsAttention;
      if (this.mode === 'byok') this.currentRequest = null;
    } finally {
      this.busy = false;
    }
  }

  async dismissRecovery(): Promise<void> {
    const bridge = this.deps.bridge;
    const record = this.currentRequest;
    if (!bridge || !record || this.busy) return;
    try {
      await bridge.invoke('clear_pending', { requestId: record.requestId });
      this.resetChat();
      this.statusText = STATUS.recoveryDismissed;
    } catch (reason) {
      this.errorText = messageOf(reason);
    }
  }

  async manageAccess(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) return;
    try {
      await bridge.invoke('open_dashboard');
    } catch (reason) {
      this.errorText = messageOf(reason);
    }
  }

  // ---- window and layout ----

  togglePanel(): void {
    this.preferencesOpen = false;
    this.expanded = !this.expanded;
    void this.requestResize();
  }

  openChat(): void {
    this.preferencesOpen = false;
    this.expanded = true;
    void this.requestResize();
  }

  toggleActivity(): void {
    this.activityShown = this.expanded ? true : !this.activityShown;
    this.preferencesOpen = false;
    this.expanded = false;
    void this.requestResize();
  }

  togglePreferences(): void {
    this.preferencesOpen = !this.preferencesOpen;
  }

  closePreferences(): void {
    this.preferencesOpen = false;
  }

  togglePair(): void {
    this.showBoth = !this.showBoth;
    writeFlag(this.deps.store, SHOW_BOTH_KEY, this.showBoth);
    void this.requestResize();
  }

  togglePause(): void {
    this.paused = !this.paused;
    writeFlag(this.deps.store, PAUSED_KEY, this.paused);
  }

  /** Moves the window with the pointer (header and mascots); a refusal is shown in the error area. */
  async dragWindow(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) return;
    try {
      await bridge.startDragging();
    } catch {
      this.errorText = ERRORS.dragFailed;
    }
  }

  async quit(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) return;
    try {
      await bridge.close();
    } catch (reason) {
      this.errorText = messageOf(reason);
    }
  }

  // ---- settings popover ----

  async checkUpdates(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) return;
    try {
      const info = readUpdateInfo(await bridge.invoke('check_updates'));
      if (!info) throw new Error('unreadable');
      this.popoverNote = info.available ? POPOVER.updateAvailable(info.latest) : POPOVER.upToDate(info.current);
    } catch {
      this.popoverNote = POPOVER.updateUnknown;
    }
  }

  async openDownloads(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) return;
    try {
      await bridge.invoke('open_downloads');
    } catch {
      this.popoverNote = POPOVER.downloadsFailed(this.deps.downloadsAddress);
    }
  }

  async openWebsite(): Promise<void> {
    const bridge = this.deps.bridge;
    if (!bridge) return;
    try {
      await bridge.invoke('open_website');
    } catch {
      this.popoverNote = POPOVER.websiteFailed(this.deps.websiteAddress);
    }
  }

  private requireBridge(): Bridge {
    if (!this.deps.bridge) throw new Error(ERRORS.preview);
    return this.deps.bridge;
  }
}

/** A version-4 UUID from the platform's cryptographic generator. */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};
