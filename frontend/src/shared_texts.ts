// The texts the page shares with the native side, read from the one table both use
// (src/support/shared_texts.json): the platform's forms of the texts that name it, chosen at
// build time, and the failures the native side reports before a question is sent.

import table from '../../src/support/shared_texts.json';

export type Platform = 'linux' | 'macos';
type PlatformName = keyof typeof table.platform;
type MessageName = keyof typeof table.messages;

export const PLATFORM: Platform = __GLIMMERTON_PLATFORM__;

const platformText = (name: PlatformName): string => table.platform[name][PLATFORM];

export const PLATFORM_TEXTS = {
  checkingNote: platformText('CHECKING_NOTE'),
  checkFailedNote: platformText('CHECK_FAILED_NOTE'),
  storeLocked: platformText('STORE_LOCKED'),
  credentialUnfinished: platformText('CREDENTIAL_UNFINISHED'),
} as const;

const textOf = (name: string): string =>
  name in table.platform ? platformText(name as PlatformName) : table.messages[name as MessageName];

const NOT_SENT: ReadonlySet<string> = new Set(table.notSent.map(textOf));

/** True when the native side reported this failure before the question left the machine. */
export function failedBeforeSending(message: string): boolean {
  return NOT_SENT.has(message);
}
