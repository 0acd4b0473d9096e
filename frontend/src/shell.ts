// The page's only way to the native side: a typed view of the bridge object the desktop shell
// injects before any page script runs. Outside the shell there is no bridge and nothing is called.

import type { InputBox } from './input_region';

export interface ShellChannel<T> {
  onmessage: (message: T) => void;
  readonly id: number;
}

export interface GlimmertonShell {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ShellChannel<T>;
  window: {
    label(): Promise<string>;
    startDragging(): Promise<null>;
    close(): Promise<null>;
    setInputRegion?(boxes: InputBox[]): Promise<null>;
  };
}

declare global {
  interface Window {
    __GLIMMERTON_SHELL__?: GlimmertonShell;
  }
}

/** What the interface needs from the shell; tests supply their own. */
export interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A channel object to put inside a call's arguments; `onmessage` gets the messages in send order. */
  channel<T>(onmessage: (message: T) => void): unknown;
  startDragging(): Promise<unknown>;
  close(): Promise<unknown>;
  label(): Promise<string>;
}

/** The shell rejects with one user-facing sentence; anything else is turned into text as it is. */
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function bridgeFrom(shell: GlimmertonShell): Bridge {
  return {
    invoke: (command, args) => shell.invoke(command, args),
    channel: (onmessage) => new shell.Channel(onmessage),
    startDragging: () => shell.window.startDragging(),
    close: () => shell.window.close(),
    label: () => shell.window.label(),
  };
}

const injected = typeof window === 'undefined' ? undefined : window.__GLIMMERTON_SHELL__;

/** Computed once: the page runs inside the desktop shell. */
export const inShell: boolean = typeof injected === 'object' && injected !== null;

/** The bridge of the shell, or null in a plain browser preview. */
export const shellBridge: Bridge | null = inShell ? bridgeFrom(injected as GlimmertonShell) : null;

/** Where the page tells the shell it draws, or null outside the shell. */
export const reportInputRegion: ((boxes: InputBox[]) => Promise<unknown>) | null =
  inShell && typeof (injected as GlimmertonShell).window.setInputRegion === 'function'
    ? (boxes) => (injected as GlimmertonShell).window.setInputRegion!(boxes)
    : null;
