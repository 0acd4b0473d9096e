// The frame animation of one mascot: rest periods of random length, the idle and look sequences
// between them, and Redivo's reaction when a question starts. Timers and randomness are injected.

export type Bird = 'redivo' | 'reveze';
export type Action = 'idle' | 'look' | 'reaction' | 'hop' | 'flight' | 'stretch';

/** One step of a sequence: the frame shown and how long it stays, in milliseconds. */
export type Step = readonly [frame: number, ms: number];

export const SEQUENCES: Readonly<Record<'idle' | 'look' | 'reaction', readonly Step[]>> = {
  idle: [[2, 70], [3, 110], [4, 70], [5, 100]],
  look: [[0, 100], [1, 180], [2, 600], [3, 400], [4, 500], [6, 200], [7, 200]],
  reaction: [[0, 150], [1, 350], [2, 500], [3, 350], [7, 200]],
};

const REST_BASE_MS: Record<Bird, number> = { redivo: 12000, reveze: 18000 };
export const REST_JITTER_MS = 8000;
const STEP_FACTOR: Record<Bird, number> = { redivo: 1, reveze: 1.2 };

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemTimers: Timers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class TovanAnimator {
  action: Action = 'idle';
  frame = 0;
  /** Rest periods completed by this mascot. */
  rounds = 0;

  private timer: unknown = null;
  private still: boolean;
  private busy = false;
  private hidden = false;

  readonly bird: Bird;
  private readonly timers: Timers;
  private readonly random: () => number;
  private readonly onChange: (action: Action, frame: number) => void;

  constructor(options: {
    bird: Bird;
    timers: Timers;
    /** Uniform in [0, 1). */
    random: () => number;
    onChange: (action: Action, frame: number) => void;
    still: boolean;
    busy: boolean;
  }) {
    this.bird = options.bird;
    this.timers = options.timers;
    this.random = options.random;
    this.onChange = options.onChange;
    this.still = options.still;
    this.busy = options.busy;
  }

  /** Begins the rest cycle (or holds still). */
  start(): void {
    this.rest();
  }

  /** Stops everything; nothing runs after this. */
  stop(): void {
    this.cancel();
  }

  setStill(still: boolean): void {
    if (still === this.still) return;
    this.still = still;
    this.rest();
  }

  setBusy(busy: boolean): void {
    const turnedOn = busy && !this.busy;
    this.busy = busy;
    if (turnedOn && this.bird === 'redivo' && !this.still && !this.hidden) this.play('reaction', SEQUENCES.reaction);
  }

  /**
   * While the window is hidden no timer runs and the frame shown stays as it is (nobody sees
   * it, and a hidden window should cost nothing); shown again, the rest cycle starts over.
   */
  setHidden(hidden: boolean): void {
    if (hidden === this.hidden) return;
    this.hidden = hidden;
    if (hidden) this.cancel();
    else this.rest();
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  private rest(): void {
    this.cancel();
    this.show('idle', 0);
    if (this.still || this.hidden) return;
    const wait = REST_BASE_MS[this.bird] + this.random() * REST_JITTER_MS;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.rounds += 1;
      if (this.rounds % 3 === 0) this.play('look', SEQUENCES.look);
      else this.play('idle', SEQUENCES.idle);
    }, wait);
  }

  private play(action: Action, steps: readonly Step[]): void {
    this.cancel();
    if (this.still) {
      this.rest();
      return;
    }
    const factor = STEP_FACTOR[this.bird];
    const runStep = (index: number): void => {
      if (index >= steps.length) {
        this.timer = null;
        this.rest();
        return;
      }
      const [frame, ms] = steps[index];
      this.show(action, frame);
      this.timer = this.timers.setTimeout(() => runStep(index + 1), ms * factor);
    };
    runStep(0);
  }

  private show(action: Action, frame: number): void {
    if (action === this.action && frame === this.frame) return;
    this.action = action;
    this.frame = frame;
    this.onChange(action, frame);
  }

  private cancel(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
}

/** Background position of frame n on a 4 × 2 sheet drawn at 400 % × 200 %. */
export function framePosition(frame: number): string {
  const x = ((frame % 4) * 100) / 3;
  const y = Math.floor(frame / 4) * 100;
  return `${Number(x.toFixed(4))}% ${y}%`;
}

export const ACCESSIBLE_NAMES: Record<Bird, string> = {
  redivo: 'Redivo, an amber-eyed indigo tovan',
  reveze: 'Reveze, a blue-eyed violet tovan',
};
