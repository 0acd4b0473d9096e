// The visible conversation and the chosen game, kept in the page's session storage so that the
// page the shell loads again after its web process died finds them. Session storage lives
// outside the web process and only as long as the window's session: a new start of the app
// begins empty. Keys and the draft of a question are never kept.

import type { ChatMessage, InsightCard } from './model';
import type { PreferenceStore } from './preferences';

export const KEPT_CONVERSATION_KEY = 'tovan-conversation';

export interface KeptConversation {
  gameId: string;
  conversationId: string | null;
  messages: ChatMessage[];
}

export interface SessionStore extends PreferenceStore {
  removeItem(key: string): void;
}

const isCard = (value: unknown): value is InsightCard => {
  if (typeof value !== 'object' || value === null) return false;
  const { start, title, body } = value as Record<string, unknown>;
  return Number.isInteger(start) && (start as number) >= 0 && typeof title === 'string' && typeof body === 'string';
};

const isMessage = (value: unknown): value is ChatMessage => {
  if (typeof value !== 'object' || value === null) return false;
  const { role, content, cards } = value as Record<string, unknown>;
  return (
    (role === 'user' || role === 'assistant') &&
    typeof content === 'string' &&
    (cards === undefined || (Array.isArray(cards) && cards.every(isCard)))
  );
};

// Only the fields the conversation shows, whatever else a message object carries.
const plainMessage = (message: ChatMessage): ChatMessage => {
  const plain: ChatMessage = { role: message.role, content: message.content };
  if (message.cards?.length) plain.cards = message.cards.map(({ start, title, body }) => ({ start, title, body }));
  return plain;
};

/** The kept conversation, or null when none is kept or it cannot be read. */
export function readKept(store: SessionStore | null): KeptConversation | null {
  try {
    const raw = store?.getItem(KEPT_CONVERSATION_KEY);
    if (raw == null) return null;
    const value: unknown = JSON.parse(raw);
    if (typeof value !== 'object' || value === null) return null;
    const { gameId, conversationId, messages } = value as Record<string, unknown>;
    if (typeof gameId !== 'string' || !Array.isArray(messages) || !messages.every(isMessage)) return null;
    if (conversationId !== null && typeof conversationId !== 'string') return null;
    return {
      gameId,
      conversationId,
      messages: messages.map(plainMessage),
    };
  } catch {
    return null;
  }
}

/** Keeps the conversation; a failed write (quota) only means it is not kept. */
export function writeKept(store: SessionStore | null, kept: KeptConversation): void {
  try {
    store?.setItem(
      KEPT_CONVERSATION_KEY,
      JSON.stringify({
        gameId: kept.gameId,
        conversationId: kept.conversationId,
        messages: kept.messages.map(plainMessage),
      }),
    );
  } catch {
    // Not kept this time; the next change tries again.
  }
}

export function forgetKept(store: SessionStore | null): void {
  try {
    store?.removeItem(KEPT_CONVERSATION_KEY);
  } catch {
    // Nothing was kept then.
  }
}

/** Session storage if the page may use it. */
export function sessionStore(): SessionStore | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}
