// Time for the page's timers, injected so the flows run in tests on a clock the test moves.

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** One timer that a part starts, restarts and stops; starting it again drops the earlier run. */
export class Timer {
  #handle: unknown = null;
  constructor(private readonly clock: Clock) {}

  get running(): boolean {
    return this.#handle !== null;
  }

  start(ms: number, run: () => void): void {
    this.stop();
    this.#handle = this.clock.setTimeout(() => {
      this.#handle = null;
      run();
    }, ms);
  }

  stop(): void {
    if (this.#handle !== null) this.clock.clearTimeout(this.#handle);
    this.#handle = null;
  }
}
