// The whole interface as its parts: what the app is doing (activity), the window's layout, the
// connection and the conversation, and the popover's links. Each component is given the parts it
// draws; the bridge, the clock, the UUID source and the stores are injected so the flows run in
// tests without a window.

import { outsideApp } from './outside_app';
import type { Bridge } from './shell';
import type { Clock } from './clock';
import type { Credentials } from './credentials.svelte';
import type { MonitoringState } from './monitoring.svelte';
import type { PreferenceStore } from './preferences';
import type { SessionStore } from './kept_conversation';
import { Activity } from './activity.svelte';
import { Layout } from './layout.svelte';
import { Conversation } from './conversation.svelte';
import { Connection } from './connection.svelte';
import { PopoverLinks } from './popover.svelte';

export interface AppDeps {
  /** Null outside the desktop app: the page then talks to a bridge that refuses what needs the app. */
  bridge: Bridge | null;
  clock: Clock;
  uuid: () => string;
  store: PreferenceStore | null;
  /** The set-up form's keys; only the connection, which sends them, holds them here. */
  credentials: Credentials;
  /** Where the conversation is kept across a reload of the page (session storage). */
  session?: SessionStore | null;
  apiOrigin: string;
  dashboardOrigin: string;
  websiteAddress: string;
  downloadsAddress: string;
}

export class AppState {
  readonly activity = new Activity();
  readonly layout: Layout;
  readonly conversation: Conversation;
  readonly connection: Connection;
  /** The settings popover's links, given to the popover alone. */
  readonly links: PopoverLinks;

  readonly #bridge: Bridge;
  readonly #clock: Clock;

  constructor({ bridge: shell, clock, uuid, store, credentials, session = null, ...origins }: AppDeps) {
    const inShell = shell !== null;
    const bridge = shell ?? outsideApp;
    const activity = this.activity;
    this.#bridge = bridge;
    this.#clock = clock;
    this.layout = new Layout(bridge, inShell, store, activity);
    this.conversation = new Conversation({ bridge, clock, uuid, session, activity }, inShell);
    this.connection = new Connection({
      bridge,
      inShell,
      clock,
      activity,
      credentials,
      conversation: this.conversation,
      apiOrigin: origins.apiOrigin,
      dashboardOrigin: origins.dashboardOrigin,
    });
    this.links = new PopoverLinks(bridge, origins.websiteAddress, origins.downloadsAddress);
  }

  /** Starts the watches and, in the shell, the first resize and the connection check. Returns the teardown. */
  mount(): () => void {
    const stopWatching = $effect.root(() => {
      this.layout.watch();
      this.conversation.watch();
    });
    this.connection.beginQuiet();
    // Outside the app there is no saved connection to check.
    if (this.layout.inShell) void this.#start();
    return () => {
      this.connection.stop();
      this.conversation.stop();
      stopWatching();
    };
  }

  async #start(): Promise<void> {
    // The saved settings are read while the window is sized and shown, not after: the
    // window shows the chat that much sooner.
    const resized = this.layout.fit();
    const settings = this.#bridge.invoke('settings');
    settings.catch(() => {});
    const failure = await resized;
    // Sized and drawn: the shell shows the window now.
    void this.#bridge.painted().catch(() => {});
    if (failure !== null) this.connection.skipCheck(failure);
    else await this.connection.check(settings);
  }

  /** The skill monitoring screen's state, made by the screen (which the page loads when first opened). */
  monitoringState(Kind: typeof MonitoringState): MonitoringState {
    return new Kind(this.#bridge, this.#clock);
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
