// The window's layout: the panel open or closed, the popover, the monitoring screen, the activity
// card, the mascots shown and their animation. Every change that alters the window's size asks
// the shell to fit the window to it.

import { untrack } from 'svelte';
import type { Activity } from './activity.svelte';
import { messageOf, type Bridge } from './shell';
import { PAUSED_KEY, SHOW_BOTH_KEY, readFlag, writeFlag, type PreferenceStore } from './preferences';
import { ERRORS } from './texts';

export class Layout {
  #expanded = $state(true);
  #preferencesOpen = $state(false);
  // The skill monitoring screen in the panel, with or without a connection.
  #monitoringOpen = $state(false);
  #activityShown = $state(false);
  #showBoth = $state(true);
  #paused = $state(false);

  readonly #bridge: Bridge;
  readonly #store: PreferenceStore | null;
  readonly #activity: Activity;

  /** Whether the page runs in the desktop app; outside it there is no window to quit or monitor from. */
  readonly inShell: boolean;

  constructor(bridge: Bridge, inShell: boolean, store: PreferenceStore | null, activity: Activity) {
    this.#bridge = bridge;
    this.inShell = inShell;
    this.#store = store;
    this.#activity = activity;
    this.#showBoth = readFlag(store, SHOW_BOTH_KEY, true);
    this.#paused = readFlag(store, PAUSED_KEY, false);
  }

  get expanded(): boolean {
    return this.#expanded;
  }
  get preferencesOpen(): boolean {
    return this.#preferencesOpen;
  }
  get monitoringOpen(): boolean {
    return this.#monitoringOpen;
  }
  get activityShown(): boolean {
    return this.#activityShown;
  }
  get showBoth(): boolean {
    return this.#showBoth;
  }
  get paused(): boolean {
    return this.#paused;
  }

  /** The closed window shows more than the mascots: the popover or the activity card. */
  readonly hud = $derived(!this.#expanded && (this.#preferencesOpen || this.#activityShown));
  readonly activityCardShown = $derived(!this.#expanded && this.#activityShown && !this.#preferencesOpen);

  /** The layout's watches; run inside an effect root. */
  watch(): void {
    // New activity brings the card up on the closed window.
    let activityBefore = false;
    $effect(() => {
      const now = this.#activity.hasActivity;
      if (now && !activityBefore) this.#activityShown = true;
      activityBefore = now;
    });

    let first = true;
    $effect(() => {
      // Dependencies of the window size beyond the explicit occasions.
      void this.hud;
      void this.#activity.busy;
      void this.#preferencesOpen;
      if (first) {
        first = false;
        return;
      }
      // Untracked: the request reads `expanded` and `showBoth` too, whose changes send their own.
      void untrack(() => this.fit()).then((failure) => {
        if (failure !== null) this.#activity.fail(failure);
      });
    });
  }

  /** Asks the shell to size the window for the current layout; resolves with the failure message or null. */
  async fit(): Promise<string | null> {
    try {
      await this.#bridge.invoke('set_expanded', {
        expanded: this.#expanded,
        pair: this.#showBoth,
        hud: this.hud,
        preferences: this.#preferencesOpen,
      });
      return null;
    } catch (reason) {
      return messageOf(reason);
    }
  }

  #show(expanded: boolean): void {
    this.#preferencesOpen = false;
    this.#expanded = expanded;
    void this.fit();
  }

  togglePanel(): void {
    this.#show(!this.#expanded);
  }

  openChat(): void {
    this.#monitoringOpen = false;
    this.#show(true);
  }

  toggleActivity(): void {
    this.#activityShown = this.#expanded ? true : !this.#activityShown;
    this.#show(false);
  }

  openMonitoring(): void {
    this.#monitoringOpen = true;
    this.#show(true);
  }

  closeMonitoring(): void {
    this.#monitoringOpen = false;
  }

  togglePreferences(): void {
    this.#preferencesOpen = !this.#preferencesOpen;
  }

  closePreferences(): void {
    this.#preferencesOpen = false;
  }

  togglePair(): void {
    this.#showBoth = !this.#showBoth;
    writeFlag(this.#store, SHOW_BOTH_KEY, this.#showBoth);
    void this.fit();
  }

  togglePause(): void {
    this.#paused = !this.#paused;
    writeFlag(this.#store, PAUSED_KEY, this.#paused);
  }

  /** Moves the window with the pointer (header and mascots); a refusal is shown in the error area. */
  async dragWindow(): Promise<void> {
    try {
      await this.#bridge.startDragging();
    } catch {
      this.#activity.fail(ERRORS.dragFailed);
    }
  }

  async quit(): Promise<void> {
    try {
      await this.#bridge.close();
    } catch (reason) {
      this.#activity.fail(messageOf(reason));
    }
  }
}
