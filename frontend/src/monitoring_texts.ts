// The skill monitoring screen's words, kept out of the page's start: the screen is loaded
// when first opened.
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
