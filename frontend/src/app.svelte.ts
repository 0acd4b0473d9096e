// The state and behaviour of the whole interface. Components only draw this state and call its
// methods; the bridge, the clock, the UUID source and the preference store are injected so the
// flows run in tests without a window.

import type { MonitoringState } from './monitoring.svelte';
import { untrack } from 'svelte';
import { closeChannel, messageOf, type Bridge } from './shell';
import { outsideApp } from './outside_app';
import type { Credentials } from './credentials.svelte';
import { PopoverLinks } from './popover.svelte';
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
} from './model';
import { PAUSED_KEY, SHOW_BOTH_KEY, readFlag, writeFlag, type PreferenceStore } from './preferences';
import { ERRORS, STATUS, checkingStatus } from './texts';
import { failedBeforeSending } from './shared_texts';
import { forgetKept, readKept, writeKept, type KeptConversation, type SessionStore } from './kept_conversation';

export const POLL_INTERVAL_MS = 5000;
/** How long an answer may go without an event before the person is offered to stop waiting. */
export const STALL_AFTER_MS = 15000;
/** At most this often the visible conversation is written to session storage while it changes. */
export const KEEP_INTERVAL_MS = 500;
/** For this long the check at start shows its screen without its status: one that ends sooner would only flash it. */
export const CHECK_QUIET_MS = 400;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface AppDeps {
  /** Null outside the desktop app: the page then talks to a bridge that refuses what needs the app. */
  bridge: Bridge | null;
  clock: Clock;
  uuid: () => string;
  store: PreferenceStore | null;
  /** The set-up form's keys; the page's other parts never see them. */
  credentials: Credentials;
  /** Where the conversation is kept across a reload of the page (session storage). */
  session?: SessionStore | null;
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
  model = $state('');
  loginCode = $state('');
  browserOpened = $state(true);
  games = $state<Game[]>([]);
  gameId = $state('');
  draft = $state('');
  // Raw, not deeply reactive: a message is replaced, never changed in place, so a long
  // conversation keeps no reactive proxy for each of its messages.
  messages = $state.raw<ChatMessage[]>([]);
  conversationId = $state<string | null>(null);
  pickerOpen = $state(false);
  preferencesOpen = $state(false);
  // The skill monitoring screen in the panel, with or without a connection.
  monitoringOpen = $state(false);
  activityShown = $state(false);
  showBoth = $state(true);
  paused = $state(false);
  // In the shell the page starts on the check screen, so its first frame is never set-up.
  checking = $state(false);
  checkFailed = $state(false);
  // The check at start is in its first CHECK_QUIET_MS.
  checkQuiet = $state(false);
  serverSettingsOpen = $state(false);
  // An answer has gone STALL_AFTER_MS without an event: "Stop waiting" is offered.
  stalled = $state(false);
  // Reactive as well, so that the recovery buttons and disabled states follow it directly.
  currentRequest = $state.raw<RequestRecord | null>(null);

  loginDeadline = 0;
  checkStarted = false;
  readonly inShell: boolean;
  /** The settings popover's links, given to the popover alone. */
  readonly links: PopoverLinks;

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

  private readonly deps: Omit<AppDeps, 'credentials'>;
  // Held privately: a component given this state has no path to the keys.
  readonly #credentials: Credentials;
  private readonly bridge: Bridge;
  private pollTimer: unknown = null;
  // Bumped whenever a sign-in is started or abandoned, so an answer of an old poll is dropped.
  private pollGeneration = 0;
  // Bumped when a question ends or is left, so late events and results of a call are dropped.
  private askGeneration = 0;
  private stallTimer: unknown = null;
  private leaveAsk: (() => void) | null = null;
  private keepTimer: unknown = null;
  private quietTimer: unknown = null;
  // What the page kept before it was loaded again, restored once the connection is checked.
  private kept: KeptConversation | null = null;

  constructor({ credentials, ...deps }: AppDeps) {
    this.deps = deps;
    this.#credentials = credentials;
    this.inShell = deps.bridge !== null;
    this.bridge = deps.bridge ?? outsideApp;
    this.links = new PopoverLinks(this.bridge, deps.websiteAddress, deps.downloadsAddress);
    this.base = deps.apiOrigin;
    this.dashboard = deps.dashboardOrigin;
    this.showBoth = readFlag(deps.store, SHOW_BOTH_KEY, true);
    this.paused = readFlag(deps.store, PAUSED_KEY, false);
    this.checking = this.inShell;
    this.checkQuiet = this.inShell;
    if (this.inShell) this.kept = readKept(deps.session ?? null);
  }

  /** Starts the watches and, in the shell, the first resize and the connection check. Returns the teardown. */
  mount(): () => void {
    const stopWatching = $effect.root(() => this.watch());
    if (this.checkQuiet) this.quietTimer = this.deps.clock.setTimeout(() => this.endQuiet(), CHECK_QUIET_MS);
    // Outside the app there is no saved connection to check.
    if (this.inShell) void this.start();
    return () => {
      this.cancelPoll();
      this.cancelStallTimer();
      if (this.keepTimer !== null) this.deps.clock.clearTimeout(this.keepTimer);
      this.endQuiet();
      stopWatching();
    };
  }

  private async start(): Promise<void> {
    const bridge = this.bridge;
    // The saved settings are read while the window is sized and shown, not after: the
    // window shows the chat that much sooner.
    const resized = this.requestResize();
    const settings = bridge.invoke('settings');
    settings.catch(() => {});
    const failure = await resized;
    // Sized and drawn: the shell shows the window now.
    void bridge.painted().catch(() => {});
    if (failure !== null) {
      this.checking = false;
      this.errorText = failure;
      return;
    }
    await this.checkConnection(settings);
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

    // Keep what the chat shows for a reload of the page, at most every KEEP_INTERVAL_MS.
    $effect(() => {
      if (this.needsSetup || this.kept !== null) return;
      void this.messages.length;
      void this.messages.at(-1)?.content;
      void this.gameId;
      void this.conversationId;
      if (this.keepTimer !== null) return;
      this.keepTimer = this.deps.clock.setTimeout(() => {
        this.keepTimer = null;
        if (!this.needsSetup) writeKept(this.deps.session ?? null, this.keptNow());
      }, KEEP_INTERVAL_MS);
    });
  }

  private keptNow(): KeptConversation {
    return { gameId: this.gameId, conversationId: this.conversationId, messages: this.messages };
  }

  /** Asks the shell to size the window for the current state; resolves with the failure message or null. */
  async requestResize(): Promise<string | null> {
    try {
      await this.bridge.invoke('set_expanded', {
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

  /** `settings` is the answer of a settings call already made; without it the check makes its own. */
  async checkConnection(settings?: Promise<unknown>): Promise<void> {
    if (!this.inShell || this.checkStarted) return;
    this.checkStarted = true;
    this.checking = true;
    this.checkFailed = false;
    this.errorText = '';
    try {
      const saved = readSettings(await (settings ?? this.bridge.invoke('settings')));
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
      // A retry shows its status at once.
      this.endQuiet();
    }
  }

  private endQuiet(): void {
    if (this.quietTimer !== null) this.deps.clock.clearTimeout(this.quietTimer);
    this.quietTimer = null;
    this.checkQuiet = false;
  }

  async afterConnected(): Promise<void> {
    const bridge = this.bridge;
    const gamesCall = bridge.invoke('games');
    // Asked beside the games, not after them; its answer is used only once the games are in.
    const pendingCall = this.mode === 'byok' ? null : bridge.invoke('pending_request');
    pendingCall?.catch(() => {});
    const games = readGames(await gamesCall);
    this.games = games;
    this.gameId = games[0]?.gameId ?? '';
    this.needsSetup = false;
    this.loginCode = '';
    this.resetChat();
    this.statusText = STATUS.ready;
    this.restoreKept();
    if (pendingCall === null) return;
    const pending = readRequestRecord(await pendingCall);
    if (!pending) return;
    this.offerRecovery(pending);
  }

  private offerRecovery(pending: RequestRecord): void {
    const earlier = this.gameId === pending.gameId ? this.messages.slice() : [];
    // A kept conversation may end with this very question and part of its answer.
    const last = earlier.length - 1;
    if (earlier[last]?.role === 'assistant' && earlier[last - 1]?.content === pending.question) earlier.splice(last - 1);
    else if (earlier[last]?.role === 'user' && earlier[last].content === pending.question) earlier.splice(last);
    this.currentRequest = pending;
    this.gameId = pending.gameId;
    this.conversationId = pending.conversationId;
    this.messages = [...earlier, { role: 'user', content: pending.question }, { role: 'assistant', content: '' }];
    this.statusText = STATUS.recovered;
    this.errorText = ERRORS.mayBeCharged;
  }

  // After the shell loaded the page again (its web process died), the conversation comes back.
  private restoreKept(): void {
    const kept = this.kept;
    this.kept = null;
    if (kept === null) return;
    if (this.games.some((game) => game.gameId === kept.gameId)) this.gameId = kept.gameId;
    if (this.gameId === kept.gameId) {
      this.messages = kept.messages.filter((message) => message.content !== '' || message.role === 'user');
      this.conversationId = kept.conversationId;
    }
    this.statusText = STATUS.reloaded;
  }

  resetChat(): void {
    this.messages = [];
    this.conversationId = null;
    this.currentRequest = null;
    this.errorText = '';
  }

  async connect(): Promise<void> {
    const bridge = this.bridge;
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
            ...this.#credentials.fields(),
            model: this.model,
          },
        });
        this.#credentials.clear();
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
    const bridge = this.bridge;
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
    this.cancelPoll();
    try {
      await this.bridge.invoke('disconnect');
      this.needsSetup = true;
      this.resetChat();
      forgetKept(this.deps.session ?? null);
      this.loginCode = '';
      this.statusText = STATUS.disconnected;
      if (this.checkFailed) {
        // From the failed check: set-up shows the saved origins to be corrected.
        this.checkFailed = false;
        this.serverSettingsOpen = true;
      }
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

  /** Asks the drafted question, or with `recover` re-sends the unfinished one under its request ID. */
  async ask(recover: boolean): Promise<void> {
    const bridge = this.bridge;
    // Enter and the button alike: nothing is sent that the button would not send.
    if (recover ? this.busy || this.currentRequest === null : !this.canAsk) return;
    this.busy = true;
    this.errorText = '';
    this.statusText = STATUS.asking;
    const question = recover ? this.currentRequest!.question : this.draft.trim();
    const history = this.messages
      .filter((message) => message.content !== '')
      .map((message) => ({ role: message.role, content: message.content }));

    if (recover) {
      const kept = this.messages.at(-1)?.role === 'assistant' ? this.messages.slice(0, -1) : this.messages;
      this.messages = [...kept, { role: 'assistant', content: '' }];
    } else {
      this.currentRequest = {
        question,
        gameId: this.gameId,
        conversationId: this.conversationId,
        requestId: this.deps.uuid(),
      };
      this.messages = [...this.messages, { role: 'user', content: question }, { role: 'assistant', content: '' }];
      this.draft = '';
    }

    const generation = ++this.askGeneration;
    const current = () => generation === this.askGeneration;
    // The answer's message, replaced as it grows.
    let target = this.messages[this.messages.length - 1];
    const replaceTarget = (next: ChatMessage) => {
      const at = this.messages.lastIndexOf(target);
      if (at < 0) return;
      const messages = this.messages.slice();
      messages[at] = target = next;
      this.messages = messages;
    };
    const events = bridge.channel<unknown>((event) => {
      if (!current()) return;
      this.watchForStall();
      const effect = readChatEvent(event);
      switch (effect.kind) {
        case 'append':
          replaceTarget({ ...target, content: target.content + effect.text });
          break;
        case 'card': {
          const card = { start: target.content.length, title: effect.title, body: effect.body };
          replaceTarget({ ...target, content: target.content + cardText(card), cards: [...(target.cards ?? []), card] });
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
    this.leaveAsk = () => closeChannel(events);
    this.watchForStall();

    const finish = () => {
      this.endWaiting();
      this.busy = false;
    };
    if (this.mode === 'byok') {
      try {
        const answer = await bridge.invoke('byok_chat', { question, history, events });
        if (!current()) return;
        replaceTarget({ role: target.role, content: typeof answer === 'string' ? answer : '' });
        this.statusText = STATUS.answerReady;
      } catch (reason) {
        if (!current()) return;
        this.errorText = messageOf(reason);
        this.statusText = STATUS.needsAttention;
      } finally {
        if (current()) {
          this.currentRequest = null;
          finish();
        }
      }
      return;
    }

    const record = this.currentRequest!;
    try {
      await bridge.invoke('hosted_chat', {
        requestId: record.requestId,
        gameId: record.gameId,
        conversationId: record.conversationId,
        question: record.question,
        events,
      });
    } catch (reason) {
      if (!current()) return;
      const message = messageOf(reason);
      this.errorText = message;
      this.statusText = STATUS.needsAttention;
      // Never sent: nothing may have been charged, so the question simply ends. An unfinished
      // question being recovered stays offered: its first sending may have been charged.
      if (!recover && failedBeforeSending(message)) this.endUnsent(question);
      finish();
      return;
    }
    if (!current()) return;
    try {
      await bridge.invoke('clear_pending', { requestId: record.requestId });
      if (!current()) return;
      this.currentRequest = null;
      this.statusText = STATUS.answerReady;
    } catch (reason) {
      if (!current()) return;
      // The record is still stored, so it stays offered until it is recovered or dismissed.
      this.errorText = messageOf(reason);
      this.statusText = STATUS.needsAttention;
    }
    finish();
  }

  // A question that never left: its lines go, and its text goes back into the composer.
  private endUnsent(question: string): void {
    this.currentRequest = null;
    const last = this.messages.length - 1;
    if (this.messages[last]?.role === 'assistant' && this.messages[last - 1]?.content === question) {
      this.messages = this.messages.slice(0, last - 1);
    }
    if (this.draft === '') this.draft = question;
  }

  private watchForStall(): void {
    this.cancelStallTimer();
    this.stalled = false;
    this.stallTimer = this.deps.clock.setTimeout(() => {
      this.stallTimer = null;
      if (this.busy && this.mode !== 'byok') this.stalled = true;
    }, STALL_AFTER_MS);
  }

  private cancelStallTimer(): void {
    if (this.stallTimer !== null) {
      this.deps.clock.clearTimeout(this.stallTimer);
      this.stallTimer = null;
    }
  }

  private endWaiting(): void {
    this.cancelStallTimer();
    this.stalled = false;
    this.leaveAsk = null;
  }

  /**
   * Leaves an answer that has stopped arriving. The native call goes on to its own end; its
   * events and result go nowhere. The question is then offered for recovery, as after a cut
   * stream.
   */
  stopWaiting(): void {
    if (!this.busy || !this.stalled) return;
    this.askGeneration += 1;
    this.leaveAsk?.();
    this.endWaiting();
    this.busy = false;
    this.errorText = ERRORS.stoppedWaiting;
    this.statusText = STATUS.needsAttention;
  }

  /** Leaves recovery on the page in every case; a record that could not be cleared is named. */
  async dismissRecovery(): Promise<void> {
    const record = this.currentRequest;
    if (!record || this.busy) return;
    let failure: string | null = null;
    try {
      await this.bridge.invoke('clear_pending', { requestId: record.requestId });
    } catch (reason) {
      failure = messageOf(reason);
    }
    if (this.currentRequest !== record) return;
    this.resetChat();
    this.statusText = STATUS.recoveryDismissed;
    if (failure !== null) this.errorText = ERRORS.recordKept(failure);
  }

  async manageAccess(): Promise<void> {
    try {
      await this.bridge.invoke('open_dashboard');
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
    this.monitoringOpen = false;
    this.expanded = true;
    void this.requestResize();
  }

  toggleActivity(): void {
    this.activityShown = this.expanded ? true : !this.activityShown;
    this.preferencesOpen = false;
    this.expanded = false;
    void this.requestResize();
  }

  openMonitoring(): void {
    this.preferencesOpen = false;
    this.monitoringOpen = true;
    this.expanded = true;
    void this.requestResize();
  }

  /** The skill monitoring screen's state, made by the screen (which the page loads when first opened). */
  monitoringState(Kind: typeof MonitoringState): MonitoringState {
    return new Kind(this.deps.bridge, this.deps.clock);
  }

  closeMonitoring(): void {
    this.monitoringOpen = false;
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
    try {
      await this.bridge.startDragging();
    } catch {
      this.errorText = ERRORS.dragFailed;
    }
  }

  async quit(): Promise<void> {
    try {
      await this.bridge.close();
    } catch (reason) {
      this.errorText = messageOf(reason);
    }
  }

  /** Opens a web address from an answer in the person's browser; the page itself never navigates. */
  async openLink(url: string): Promise<void> {
    try {
      await this.bridge.invoke('open_link', { url });
    } catch (reason) {
      this.errorText = messageOf(reason);
    }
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
