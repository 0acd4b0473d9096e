// Every sentence the interface shows of its own, in one place.

export const STATUS = {
  start: 'Your studio, within reach.',
  ready: 'Ready when you are.',
  recovered: 'Unfinished question recovered.',
  approveInBrowser: 'Approve this code in your browser.',
  approveInDashboard: 'Open Settings, then Desktop, in the dashboard and enter this code.',
  asking: 'Glimmerton is looking into it…',
  answerReady: 'Your answer is ready.',
  needsAttention: 'Needs your attention.',
  recoveryDismissed: 'Recovery dismissed. New questions use a new billed request.',
  disconnected: 'Connection removed from this device.',
  reloaded: 'The window reloaded after a problem; your conversation is kept.',
} as const;

export const checkingStatus = (value: string): string => `Checking ${value}…`;

export const ERRORS = {
  mayBeCharged: 'This question may already have been charged. Recover it using the same request ID.',
  recoverBeforeDisconnect: 'Recover or dismiss your unfinished question before disconnecting.',
  dragFailed: 'Could not move the window. Try dragging again.',
  preview: 'Launch the desktop app to connect. This is a visual preview.',
  loginExpired: 'Login expired. Connect again.',
  stoppedWaiting: 'Stopped waiting. The request may still finish; recover it with the same request ID.',
  /** The stored record of a question stays after a failed clear; the next start offers it again. */
  recordKept: (message: string) =>
    `${message}${/[.!?]$/.test(message) ? '' : '.'} The stored request could not be cleared; it will be offered again at the next start.`,
} as const;

export const POPOVER = {
  updateAvailable: (latest: string) => `Version ${latest} is available on the download page.`,
  upToDate: (current: string) => `Version ${current} is current.`,
  updateUnknown: 'Release information is unavailable. Check the download page.',
  downloadsFailed: (address: string) => `Could not open downloads. Visit ${address}.`,
  websiteFailed: (address: string) => `Could not open the browser. Visit ${address}.`,
} as const;

export const ACTIVITY = {
  busyTitle: 'Investigating',
  errorTitle: 'Needs attention',
  idleTitle: 'Glimmerton analyst',
  idleText: 'No recent activity. Ask Glimmerton to get started.',
} as const;

export const SIGN_IN = {
  browserNotOpened: 'Your browser did not open. Open this address to approve the code.',
} as const;
