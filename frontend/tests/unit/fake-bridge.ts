// A scripted stand-in for the desktop shell: each command answers from a queue of handlers
// (or a default), every call is recorded, and channels can be driven from the test.

import type { Bridge } from '../../src/shell';
import { AppState } from '../../src/app.svelte';
import type { Clock } from '../../src/clock';
import { Credentials } from '../../src/credentials.svelte';
import type { SessionStore } from '../../src/kept_conversation';

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
}

export class FakeChannel<T = unknown> {
  closed = false;
  constructor(readonly onmessage: (message: T) => void) {}
  send(message: T): void {
    if (!this.closed) this.onmessage(message);
  }
  close(): void {
    this.closed = true;
  }
}

export class FakeBridge implements Bridge {
  calls: Call[] = [];
  dragResult: 'ok' | 'refuse' = 'ok';
  drags = 0;
  closes = 0;
  paints = 0;
  private queued = new Map<string, Handler[]>();
  private defaults = new Map<string, Handler>();

  /** Answer every call of the command (until overridden) with the handler's value; throwing rejects. */
  on(command: string, handler: Handler): this {
    this.defaults.set(command, handler);
    return this;
  }

  /** Answer the next call only. */
  once(command: string, handler: Handler): this {
    const list = this.queued.get(command) ?? [];
    list.push(handler);
    this.queued.set(command, list);
    return this;
  }

  async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.queued.get(command)?.shift() ?? this.defaults.get(command);
    if (!handler) return null;
    return await handler(args);
  }

  channel<T>(onmessage: (message: T) => void): unknown {
    return new FakeChannel(onmessage);
  }

  async startDragging(): Promise<unknown> {
    this.drags += 1;
    if (this.dragResult === 'refuse') throw 'no primary press';
    return null;
  }

  async close(): Promise<unknown> {
    this.closes += 1;
    return null;
  }

  async painted(): Promise<unknown> {
    this.paints += 1;
    return null;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  /** The calls apart from window sizing, which the change watch adds whenever `busy` flips. */
  work(): Call[] {
    return this.calls.filter((call) => call.command !== 'set_expanded');
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }
}

export const reject = (message: string) => () => {
  throw message;
};

/** An answer the test gives when it chooses: `promise` settles once `resolve` is called. */
export function held() {
  let resolve: (value: unknown) => void = () => {};
  const promise = new Promise<unknown>((done) => (resolve = done));
  return { promise, resolve };
}

export class MemoryStore implements SessionStore {
  values = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.values.set(key, value);
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
}

/** A clock whose timers run only when the test advances time. */
export class ManualClock implements Clock {
  time = 1_000_000;
  private timers = new Map<number, { at: number; run: () => void }>();
  private nextId = 1;

  now(): number {
    return this.time;
  }
  setTimeout(run: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + ms, run });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  get pending(): number {
    return this.timers.size;
  }
  /** Moves time forward, running due timers, and lets their promises settle. */
  async advance(ms: number): Promise<void> {
    const until = this.time + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.time = due[1].at;
      due[1].run();
      await settle();
    }
    this.time = until;
  }
}

/** Lets pending promise chains run to their end. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

export const GAMES = {
  games: [
    { gameId: 'g-1', name: 'Lantern Drift', environment: 'staging' },
    { gameId: 'g-2', name: 'Moss Harbor' },
  ],
};

export function makeApp(
  bridge: FakeBridge | null,
  options: { store?: MemoryStore; clock?: ManualClock; session?: MemoryStore } = {},
) {
  const clock = options.clock ?? new ManualClock();
  const store = options.store ?? new MemoryStore();
  const session = options.session ?? new MemoryStore();
  const credentials = new Credentials();
  let counter = 0;
  const app = new AppState({
    bridge,
    credentials,
    clock,
    uuid: () => `00000000-0000-4000-8000-${String(++counter).padStart(12, '0')}`,
    store,
    session,
    apiOrigin: 'https://api.example.test',
    dashboardOrigin: 'https://app.example.test',
    websiteAddress: 'https://www.example.test/',
    downloadsAddress: 'https://www.example.test/tovan/',
  });
  return { app, clock, store, session, credentials };
}
