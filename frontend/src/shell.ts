// The page's only way to the native side: a typed view of the bridge object the desktop shell
// injects before any page script runs. Outside the shell there is no bridge and nothing is called.

import type { InputRegion } from './input_region';

export interface ShellChannel<T> {
  onmessage: (message: T) => void;
  readonly id: number;
  /** Stops delivery: later messages of the call go nowhere. */
  close(): void;
}

export interface GlimmertonShell {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ShellChannel<T>;
  window: {
    label(): Promise<string>;
    startDragging(): Promise<null>;
    close(): Promise<null>;
    setInputRegion?(region: InputRegion): Promise<null>;
    painted(): Promise<null>;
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
  /** Tells the shell the page has drawn its first frame, so that the window may be shown. */
  painted(): Promise<unknown>;
}

/** Stops a channel made by `Bridge.channel`; its later messages are dropped. */
export function closeChannel(channel: unknown): void {
  const close = (channel as { close?: unknown } | null)?.close;
  if (typeof close === 'function') close.call(channel);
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
    painted: () => frameDrawn().then(() => shell.window.painted()),
  };
}

// Resolves once the current state has been drawn. WebKit draws no frame (nor runs animation
// frames) while the page is hidden; the shell maps its window unseen for the first frame, so
// a hidden page waits to be shown rather than reporting a frame it has not drawn.
function frameDrawn(): Promise<void> {
  if (typeof document === 'undefined') return Promise.resolve();
  const shown =
    document.visibilityState === 'visible'
      ? Promise.resolve()
      : new Promise<void>((resolve) => {
          const onChange = () => {
            if (document.visibilityState !== 'visible') return;
            document.removeEventListener('visibilitychange', onChange);
            resolve();
          };
          document.addEventListener('visibilitychange', onChange);
        });
  return shown.then(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
}

const injected = typeof window === 'undefined' ? undefined : window.__GLIMMERTON_SHELL__;

/** Computed once: the page runs inside the desktop shell. */
export const inShell: boolean = typeof injected === 'object' && injected !== null;

/** The bridge of the shell, or null in a plain browser preview. */
export const shellBridge: Bridge | null = inShell ? bridgeFrom(injected as GlimmertonShell) : null;

/** Where the page tells the shell it draws, or null outside the shell. */
export const reportInputRegion: ((region: InputRegion) => Promise<unknown>) | null =
  inShell && typeof (injected as GlimmertonShell).window.setInputRegion === 'function'
    ? (region) => (injected as GlimmertonShell).window.setInputRegion!(region)
    : null;
