import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SEQUENCES, TovanAnimator, framePosition, systemTimers, type Bird } from '../../src/tovan/animation';
import { PressTracker } from '../../src/tovan/press';

type Shown = [string, number];

function animator(bird: Bird, options: { random?: number; still?: boolean; busy?: boolean } = {}) {
  const shown: Shown[] = [];
  const anim = new TovanAnimator({
    bird,
    timers: systemTimers,
    random: () => options.random ?? 0,
    still: options.still ?? false,
    busy: options.busy ?? false,
    onChange: (action, frame) => shown.push([action, frame]),
  });
  return { anim, shown };
}

/** Records (action, frame, ms shown) until the mascot is back at rest. */
function trace(anim: TovanAnimator): [string, number, number][] {
  const steps: [string, number, number][] = [];
  for (;;) {
    const action = anim.action;
    const frame = anim.frame;
    const before = Date.now();
    vi.advanceTimersToNextTimer();
    steps.push([action, frame, Date.now() - before]);
    if (anim.action === 'idle' && anim.frame === 0) return steps;
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('rest periods', () => {
  it.each([
    ['redivo', 0, 12000],
    ['redivo', 0.5, 16000],
    ['reveze', 0, 18000],
    ['reveze', 0.999, 25992],
  ] as const)('%s with random %f rests %d ms', (bird, random, ms) => {
    const { anim } = animator(bird, { random });
    anim.start();
    expect([anim.action, anim.frame]).toEqual(['idle', 0]);
    vi.advanceTimersByTime(ms - 1);
    expect(anim.frame).toBe(0);
    vi.advanceTimersByTime(1);
    expect(anim.frame).toBe(2);
  });

  it('every third rest ends in the look sequence, the others in idle', () => {
    const { anim } = animator('redivo');
    anim.start();
    const played: string[] = [];
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(12000);
      played.push(anim.action);
      trace(anim);
    }
    expect(played).toEqual(['idle', 'idle', 'look', 'idle', 'idle', 'look']);
    expect(anim.rounds).toBe(6);
  });
});

describe('sequences', () => {
  const expected = (name: keyof typeof SEQUENCES, factor: number) =>
    SEQUENCES[name].map(([frame, ms]) => [name, frame, Math.round(ms * factor)]);

  it.each([
    ['redivo', 1],
    ['reveze', 1.2],
  ] as const)('%s plays idle and look with the exact frames and times', (bird, factor) => {
    const { anim } = animator(bird);
    anim.start();
    vi.advanceTimersToNextTimer();
    expect(trace(anim).map(([a, f, ms]) => [a, f, Math.round(ms)])).toEqual(expected('idle', factor));
    vi.advanceTimersToNextTimer();
    trace(anim);
    vi.advanceTimersToNextTimer();
    expect(trace(anim).map(([a, f, ms]) => [a, f, Math.round(ms)])).toEqual(expected('look', factor));
  });

  it('sequence totals are 350, 2180 and 1550 ms', () => {
    const total = (name: keyof typeof SEQUENCES) => SEQUENCES[name].reduce((sum, [, ms]) => sum + ms, 0);
    expect([total('idle'), total('look'), total('reaction')]).toEqual([350, 2180, 1550]);
  });

  it('Redivo reacts when busy turns true, interrupting a look; Reveze does not', () => {
    const redivo = animator('redivo');
    redivo.anim.start();
    for (let i = 0; i < 2; i++) {
      vi.advanceTimersToNextTimer();
      trace(redivo.anim);
    }
    vi.advanceTimersToNextTimer();
    vi.advanceTimersByTime(300);
    expect(redivo.anim.action).toBe('look');
    redivo.anim.setBusy(true);
    expect([redivo.anim.action, redivo.anim.frame]).toEqual(['reaction', 0]);
    expect(trace(redivo.anim).map(([a, f, ms]) => [a, f, ms])).toEqual(expected('reaction', 1));
    redivo.anim.setBusy(true);
    expect(redivo.anim.action).toBe('idle');

    const reveze = animator('reveze');
    reveze.anim.start();
    reveze.anim.setBusy(true);
    expect(reveze.anim.action).toBe('idle');
  });

  it('busy already true at mount is not a change', () => {
    const { anim } = animator('redivo', { busy: true });
    anim.start();
    anim.setBusy(true);
    expect(anim.action).toBe('idle');
  });
});

describe('holding still', () => {
  it('pausing mid-sequence shows idle frame 0 at once and runs no timer; resuming restarts the cycle', () => {
    const { anim } = animator('redivo');
    anim.start();
    vi.advanceTimersByTime(12000 + 100);
    expect(anim.frame).not.toBe(0);
    anim.setStill(true);
    expect([anim.action, anim.frame, anim.pending]).toEqual(['idle', 0, false]);
    expect(vi.getTimerCount()).toBe(0);
    anim.setBusy(true);
    expect(anim.action).toBe('idle');
    anim.setStill(false);
    expect(anim.pending).toBe(true);
    vi.advanceTimersByTime(12000);
    expect(anim.frame).toBe(2);
  });

  it('hidden mid-sequence keeps its frame, runs no timer and ignores busy; shown, it rests again', () => {
    const { anim, shown } = animator('redivo');
    anim.start();
    vi.advanceTimersByTime(12000 + 100);
    const frame = anim.frame;
    expect(frame).not.toBe(0);
    anim.setHidden(true);
    expect(vi.getTimerCount()).toBe(0);
    anim.setBusy(false);
    anim.setBusy(true);
    const seen = shown.length;
    vi.advanceTimersByTime(60000);
    expect([anim.action, anim.frame, shown.length]).toEqual(['idle', frame, seen]);
    anim.setHidden(false);
    expect([anim.action, anim.frame, anim.pending]).toEqual(['idle', 0, true]);
    vi.advanceTimersByTime(12000);
    expect(anim.frame).toBe(2);
  });

  it('a mascot created still (reduced motion) never starts a timer', () => {
    const { anim, shown } = animator('reveze', { still: true });
    anim.start();
    vi.advanceTimersByTime(60000);
    expect(vi.getTimerCount()).toBe(0);
    expect(shown).toEqual([]);
    expect([anim.action, anim.frame]).toEqual(['idle', 0]);
  });

  it('stop cancels the pending timer', () => {
    const { anim } = animator('redivo');
    anim.start();
    expect(vi.getTimerCount()).toBe(1);
    anim.stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('frame positions', () => {
  it.each([
    [0, '0% 0%'],
    [1, '33.3333% 0%'],
    [3, '100% 0%'],
    [4, '0% 100%'],
    [6, '66.6667% 100%'],
    [7, '100% 100%'],
  ])('frame %d at %s', (frame, position) => {
    expect(framePosition(frame)).toBe(position);
  });
});

describe('press tracking', () => {
  const at = (x: number, y: number, extra: Partial<Parameters<PressTracker['down']>[0]> = {}) => ({
    pointerId: 1,
    isPrimary: true,
    button: 0,
    buttons: 1,
    clientX: x,
    clientY: y,
    ...extra,
  });

  it.each([
    ['3 px', [3, 0], false],
    ['2.8 px diagonal', [2, 2], false],
    ['4 px', [4, 0], true],
    ['4.2 px diagonal', [3, 3], true],
  ] as const)('a move of %s drags: %s', (_name, [dx, dy], drags) => {
    const press = new PressTracker();
    expect(press.down(at(10, 10))).toBe(true);
    expect(press.move(at(10 + dx, 10 + dy))).toBe(drags);
    press.end(1);
    expect(press.clickToggles(1)).toBe(!drags);
    expect(press.clickToggles(0)).toBe(true);
  });

  it('starts one drag per press', () => {
    const press = new PressTracker();
    press.down(at(0, 0));
    expect(press.move(at(5, 0))).toBe(true);
    expect(press.move(at(20, 0))).toBe(false);
  });

  it.each([
    ['secondary button', { button: 2, buttons: 2 }],
    ['second pointer', { isPrimary: false, pointerId: 2 }],
  ])('a %s press records nothing', (_name, extra) => {
    const press = new PressTracker();
    expect(press.down(at(0, 0, extra))).toBe(false);
    expect(press.move(at(50, 0, extra))).toBe(false);
  });

  it('moves of another pointer or without the primary button held are ignored', () => {
    const press = new PressTracker();
    press.down(at(0, 0));
    expect(press.move(at(50, 0, { pointerId: 2 }))).toBe(false);
    expect(press.move(at(50, 0, { buttons: 0 }))).toBe(false);
    press.end(2);
    expect(press.move(at(50, 0))).toBe(true);
  });

  it('a new press after a drag clears the dragged flag', () => {
    const press = new PressTracker();
    press.down(at(0, 0));
    press.move(at(9, 0));
    press.end(1);
    press.down(at(0, 0));
    press.end(1);
    expect(press.clickToggles(1)).toBe(true);
  });
});
