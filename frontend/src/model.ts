// Shapes of the values exchanged with the native side, read defensively: the page shows what it
// can and never trusts a field's type.

export type Mode = 'signin' | 'key' | 'byok';
export const MODES: readonly Mode[] = ['signin', 'key', 'byok'];

export interface Game {
  gameId: string;
  name: string;
  environment?: string;
}

/** An insight card inside an answer: its text starts at `start` in the message's content. */
export interface InsightCard {
  start: number;
  title: string;
  body: string;
}

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
  /** Where insight cards were appended, recorded as their events arrived. */
  cards?: InsightCard[];
}

/** One hosted question: sent to `hosted_chat`, kept for recovery and re-sent unchanged. */
export interface RequestRecord {
  requestId: string;
  gameId: string;
  conversationId: string | null;
  question: string;
}

export interface SavedSettings {
  base: string;
  dashboard: string;
  mode: Mode;
  model: string;
}

export interface LoginStart {
  browserOpened?: boolean;
  code: string;
  expiresIn: number;
}

export interface UpdateInfo {
  current: string;
  latest: string;
  available: boolean;
}

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function isMode(value: unknown): value is Mode {
  return typeof value === 'string' && (MODES as readonly string[]).includes(value);
}

/** null when no connection is saved. */
export function readSettings(result: unknown): SavedSettings | null {
  if (!isObject(result) || result.connected !== true) return null;
  return {
    base: text(result.base),
    dashboard: text(result.dashboard),
    mode: isMode(result.mode) ? result.mode : 'signin',
    model: text(result.model),
  };
}

export function readGames(result: unknown): Game[] {
  if (!isObject(result) || !Array.isArray(result.games)) return [];
  return result.games.flatMap((item): Game[] => {
    if (!isObject(item) || typeof item.gameId !== 'string') return [];
    const game: Game = { gameId: item.gameId, name: text(item.name) || item.gameId };
    if (typeof item.environment === 'string') game.environment = item.environment;
    return [game];
  });
}

export function gameLabel(game: Game): string {
  return `${game.name} · ${game.environment ? game.environment : 'production'}`;
}

export function readLoginStart(result: unknown): LoginStart {
  const value = isObject(result) ? result : {};
  const start: LoginStart = {
    code: text(value.code),
    expiresIn: typeof value.expiresIn === 'number' && Number.isFinite(value.expiresIn) ? value.expiresIn : 0,
  };
  if (typeof value.browserOpened === 'boolean') start.browserOpened = value.browserOpened;
  return start;
}

/** The dashboard page where a sign-in code is approved: the address the native side opens. */
export function approvalAddress(dashboard: string, code: string): string {
  return `${dashboard.replace(/\/+$/, '')}/settings/desktop?code=${code}`;
}

export function readRequestRecord(result: unknown): RequestRecord | null {
  if (!isObject(result) || typeof result.requestId !== 'string') return null;
  return {
    requestId: result.requestId,
    gameId: text(result.gameId),
    conversationId: typeof result.conversationId === 'string' ? result.conversationId : null,
    question: text(result.question),
  };
}

export function readUpdateInfo(result: unknown): UpdateInfo | null {
  if (!isObject(result)) return null;
  const { current, latest, available } = result;
  if (typeof current !== 'string' || typeof latest !== 'string' || typeof available !== 'boolean') return null;
  return { current, latest, available };
}

/** What one chat event asks of the view. */
export type ChatEffect =
  | { kind: 'append'; text: string }
  | { kind: 'card'; title: string; body: string }
  | { kind: 'conversation'; conversationId: string | null }
  | { kind: 'status'; value: string }
  | { kind: 'error'; text: string }
  | { kind: 'none' };

export function readChatEvent(event: unknown): ChatEffect {
  if (!isObject(event)) return { kind: 'none' };
  switch (event.type) {
    case 'text_delta':
      return { kind: 'append', text: text(event.text) };
    case 'done':
      return {
        kind: 'conversation',
        conversationId: typeof event.conversationId === 'string' ? event.conversationId : null,
      };
    case 'tool_call':
    case 'tool_start': {
      const value = text(event.summary) || text(event.tool) || text(event.name);
      return value ? { kind: 'status', value } : { kind: 'none' };
    }
    case 'insight_card': {
      // The card arrives as {"type": "insight_card", "card": {"title", "body"}}.
      const card = isObject(event.card) ? event.card : {};
      return { kind: 'card', title: text(card.title), body: text(card.body) };
    }
    case 'error':
      return { kind: 'error', text: text(event.error) };
    default:
      return { kind: 'none' };
  }
}

/** The text a card adds to its answer, so that copying the answer gives the card as lines. */
export function cardText(card: { title: string; body: string }): string {
  return `\n${card.title}\n${card.body}\n`;
}

export type AnswerPart = { kind: 'text'; text: string } | { kind: 'card'; card: InsightCard };

/**
 * The answer cut at its recorded cards, in order. A card whose recorded place no longer holds
 * its text (the content was replaced since) is left to show as plain text.
 */
export function answerParts(content: string, cards: readonly InsightCard[] = []): AnswerPart[] {
  const parts: AnswerPart[] = [];
  let done = 0;
  for (const card of cards) {
    const text = cardText(card);
    if (card.start < done || content.slice(card.start, card.start + text.length) !== text) continue;
    if (card.start > done) parts.push({ kind: 'text', text: content.slice(done, card.start) });
    parts.push({ kind: 'card', card });
    done = card.start + text.length;
  }
  if (done < content.length) parts.push({ kind: 'text', text: content.slice(done) });
  return parts;
}
