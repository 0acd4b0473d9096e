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

export const MONITORING = {
  title: 'Skill monitoring',
  intro:
    'See which skills your coding agent uses in a project. Only skill names and what happened are kept, on this computer.',
  empty: 'No projects yet. Add a project folder to start.',
  add: 'Add project…',
  back: 'Back',
  loading: 'Reading projects…',
  states: {
    recording: 'Recording',
    paused: 'Paused',
    needs_repair: 'Needs repair',
    folder_missing: 'Folder missing',
  },
  added: (name: string) => `Recording skills in ${name}.`,
  pausedNote: (name: string) => `Paused ${name}. Nothing is recorded until you resume.`,
  resumedNote: (name: string) => `Recording skills in ${name} again.`,
  repaired: (name: string) => `Repaired the agent's hooks in ${name}.`,
  removed: (name: string) => `Stopped monitoring ${name}.`,
  removeQuestion: (name: string) => `Stop monitoring ${name}?`,
  deleteActivity: 'Also delete its recorded activity',
  noSkills: 'No skills used yet.',
  noEvents: 'Nothing recorded yet. Start your coding agent in this folder.',
  skillsHeading: 'Skills',
  recentHeading: 'Recent activity',
  kept: (stored: number, spooled: number) =>
    `${stored} ${stored === 1 ? 'event' : 'events'} kept${spooled > 0 ? `, ${spooled} waiting to be stored` : ''}.`,
  activities: {
    session_started: 'Session started',
    session_ended: 'Session ended',
    invoked: 'Skill started',
    instructions_loaded: 'Skill instructions loaded',
    invocation_failed: 'Skill failed to start',
    stage_reported: 'Skill reported progress',
    outcome_reported: 'Skill reported its result',
  } as Record<string, string>,
} as const;
