// The conversation of a connection: its games, the question being written, the messages, and the
// asking of a question with its answer streamed in, its stall and its recovery under the same
// request ID when it was left unfinished.

import type { Activity } from './activity.svelte';
import { Timer, type Clock } from './clock';
import { closeChannel, messageOf, type Bridge } from './shell';
import {
  type ChatEffect,
  type ChatMessage,
  type Game,
  type Mode,
  type RequestRecord,
  cardText,
  readChatEvent,
  readGames,
  readRequestRecord,
} from './model';
import { ERRORS, STATUS, checkingStatus } from './texts';
import { failedBeforeSending } from './shared_texts';
import { forgetKept, readKept, writeKept, type KeptConversation, type SessionStore } from './kept_conversation';

/** How long an answer may go without an event before the person is offered to stop waiting. */
export const STALL_AFTER_MS = 15000;
/** At most this often the visible conversation is written to session storage while it changes. */
export const KEEP_INTERVAL_MS = 500;

export interface ConversationDeps {
  bridge: Bridge;
  clock: Clock;
  uuid: () => string;
  /** Where the conversation is kept across a reload of the page (session storage). */
  session: SessionStore | null;
  activity: Activity;
}

type History = { role: ChatMessage['role']; content: string }[];

/** One question on its way: its answer's events, and whether it is still the question asked. */
interface Asking {
  events: unknown;
  current(): boolean;
}

/** A bridge call's answer, or the message it was refused with. */
async function attempt(call: Promise<unknown>): Promise<{ value: unknown } | { failure: string }> {
  try {
    return { value: await call };
  } catch (reason) {
    return { failure: messageOf(reason) };
  }
}

export class Conversation {
  #open = $state(false);
  #mode = $state<Mode>('signin');
  #games = $state.raw<Game[]>([]);
  #gameId = $state('');
  #draft = $state('');
  // Raw, not deeply reactive: a message is replaced, never changed in place, so a long
  // conversation keeps no reactive proxy for each of its messages.
  #messages = $state.raw<ChatMessage[]>([]);
  #conversationId = $state<string | null>(null);
  #pickerOpen = $state(false);
  // An answer has gone STALL_AFTER_MS without an event: "Stop waiting" is offered.
  #stalled = $state(false);
  #currentRequest = $state.raw<RequestRecord | null>(null);

  readonly #bridge: Bridge;
  readonly #uuid: () => string;
  readonly #session: SessionStore | null;
  readonly #activity: Activity;
  readonly #stall: Timer;
  readonly #keep: Timer;
  // Bumped when a question ends or is left, so late events and results of a call are dropped.
  #askGeneration = 0;
  // The message of the answer arriving, replaced as it grows.
  #answer: ChatMessage | null = null;
  #leaveAsk: (() => void) | null = null;
  // What the page kept before it was loaded again, restored once the connection is checked.
  #kept: KeptConversation | null;

  constructor({ bridge, clock, uuid, session, activity }: ConversationDeps, restoring: boolean) {
    this.#bridge = bridge;
    this.#uuid = uuid;
    this.#session = session;
    this.#activity = activity;
    this.#stall = new Timer(clock);
    this.#keep = new Timer(clock);
    this.#kept = restoring ? readKept(session) : null;
  }

  get mode(): Mode {
    return this.#mode;
  }
  get games(): Game[] {
    return this.#games;
  }
  get gameId(): string {
    return this.#gameId;
  }
  get draft(): string {
    return this.#draft;
  }
  get messages(): ChatMessage[] {
    return this.#messages;
  }
  get conversationId(): string | null {
    return this.#conversationId;
  }
  get pickerOpen(): boolean {
    return this.#pickerOpen;
  }
  get stalled(): boolean {
    return this.#stalled;
  }
  get currentRequest(): RequestRecord | null {
    return this.#currentRequest;
  }
  get busy(): boolean {
    return this.#activity.busy;
  }
  /** A question may have been charged and has no answer yet: it must be recovered or dismissed. */
  get unfinished(): boolean {
    return this.#currentRequest !== null;
  }

  readonly chosenGame = $derived(this.#games.find((game) => game.gameId === this.#gameId));
  readonly recoveryOffered = $derived(this.#currentRequest !== null && this.#mode !== 'byok' && !this.busy);
  readonly canAsk = $derived(
    !this.busy &&
      this.#currentRequest === null &&
      this.#draft.trim() !== '' &&
      (this.#mode === 'byok' || this.#gameId !== ''),
  );
  // Locked while a question runs or waits for recovery.
  readonly #locked = $derived(this.busy || this.#currentRequest !== null);

  /** Keeps what the chat shows for a reload of the page, at most every KEEP_INTERVAL_MS; run inside an effect root. */
  watch(): void {
    $effect(() => {
      if (!this.#open || this.#kept !== null) return;
      void this.#messages.length;
      void this.#messages.at(-1)?.content;
      void this.#gameId;
      void this.#conversationId;
      if (this.#keep.running) return;
      this.#keep.start(KEEP_INTERVAL_MS, () => {
        if (this.#open) writeKept(this.#session, this.#keptNow());
      });
    });
  }

  stop(): void {
    this.#stall.stop();
    this.#keep.stop();
  }

  #keptNow(): KeptConversation {
    return { gameId: this.#gameId, conversationId: this.#conversationId, messages: this.#messages };
  }

  /**
   * Opens the chat of a connection: its games, then a question left unfinished, if any. Fails,
   * changing nothing, when the games cannot be read; `shown` runs once they are in.
   */
  async open(mode: Mode, shown: () => void): Promise<void> {
    const gamesCall = this.#bridge.invoke('games');
    // Asked beside the games, not after them; its answer is used only once the games are in.
    const pendingCall = mode === 'byok' ? null : this.#bridge.invoke('pending_request');
    pendingCall?.catch(() => {});
    const games = readGames(await gamesCall);
    this.#open = true;
    this.#mode = mode;
    this.#games = games;
    this.#gameId = games[0]?.gameId ?? '';
    shown();
    this.#reset();
    this.#activity.say(STATUS.ready);
    this.#restoreKept();
    if (pendingCall === null) return;
    const pending = readRequestRecord(await pendingCall);
    if (pending) this.#offerRecovery(pending);
  }

  /** The connection is gone: nothing of its conversation stays, on the page or kept for a reload. */
  close(): void {
    this.#open = false;
    this.#reset();
    forgetKept(this.#session);
  }

  #reset(): void {
    this.#messages = [];
    this.#conversationId = null;
    this.#currentRequest = null;
    this.#activity.clearError();
  }

  #offerRecovery(pending: RequestRecord): void {
    const earlier = this.#gameId === pending.gameId ? this.#messages.slice() : [];
    // A kept conversation may end with this very question and part of its answer.
    const last = earlier.length - 1;
    if (earlier[last]?.role === 'assistant' && earlier[last - 1]?.content === pending.question) earlier.splice(last - 1);
    else if (earlier[last]?.role === 'user' && earlier[last].content === pending.question) earlier.splice(last);
    this.#currentRequest = pending;
    this.#gameId = pending.gameId;
    this.#conversationId = pending.conversationId;
    this.#messages = [...earlier, { role: 'user', content: pending.question }, { role: 'assistant', content: '' }];
    this.#activity.say(STATUS.recovered);
    this.#activity.fail(ERRORS.mayBeCharged);
  }

  // After the shell loaded the page again (its web process died), the conversation comes back.
  #restoreKept(): void {
    const kept = this.#kept;
    this.#kept = null;
    if (kept === null) return;
    if (this.#games.some((game) => game.gameId === kept.gameId)) this.#gameId = kept.gameId;
    if (this.#gameId === kept.gameId) {
      this.#messages = kept.messages.filter((message) => message.content !== '' || message.role === 'user');
      this.#conversationId = kept.conversationId;
    }
    this.#activity.say(STATUS.reloaded);
  }

  setDraft(text: string): void {
    this.#draft = text;
  }

  chooseGame(gameId: string): void {
    if (this.#locked) return;
    this.#gameId = gameId;
    this.#pickerOpen = false;
    this.#reset();
  }

  togglePicker(): void {
    if (this.#locked) return;
    this.#pickerOpen = !this.#pickerOpen;
  }

  newChat(): void {
    if (this.#locked) return;
    this.#reset();
  }

  /** Asks the drafted question under a new request ID. */
  async ask(): Promise<void> {
    // Enter and the button alike: nothing is sent that the button would not send.
    if (!this.canAsk) return;
    const question = this.#draft.trim();
    const history = this.#history();
    this.#currentRequest = {
      question,
      gameId: this.#gameId,
      conversationId: this.#conversationId,
      requestId: this.#uuid(),
    };
    this.#messages = [...this.#messages, { role: 'user', content: question }, { role: 'assistant', content: '' }];
    this.#draft = '';
    await this.#send(question, history, false);
  }

  /** Sends the unfinished question again under its own request ID, so it is never charged twice. */
  async recover(): Promise<void> {
    const record = this.#currentRequest;
    if (this.#activity.busy || record === null) return;
    const history = this.#history();
    const messages = this.#messages;
    const earlier = messages.at(-1)?.role === 'assistant' ? messages.slice(0, -1) : messages;
    this.#messages = [...earlier, { role: 'assistant', content: '' }];
    await this.#send(record.question, history, true);
  }

  #history(): History {
    return this.#messages
      .filter((message) => message.content !== '')
      .map((message) => ({ role: message.role, content: message.content }));
  }

  async #send(question: string, history: History, recovering: boolean): Promise<void> {
    this.#activity.begin();
    this.#activity.say(STATUS.asking);
    const asking = this.#receive();
    if (this.#mode === 'byok') await this.#askOwnModel(asking, question, history);
    else await this.#askAnalyst(asking, this.#currentRequest!, recovering);
  }

  // Opens the answer's channel; once the question ends or is left, its events go nowhere.
  #receive(): Asking {
    const generation = ++this.#askGeneration;
    const current = () => generation === this.#askGeneration;
    this.#answer = this.#messages[this.#messages.length - 1];
    const events = this.#bridge.channel<unknown>((event) => {
      if (!current()) return;
      this.#watchForStall();
      this.#apply(readChatEvent(event));
    });
    this.#leaveAsk = () => closeChannel(events);
    this.#watchForStall();
    return { events, current };
  }

  #apply(effect: ChatEffect): void {
    const answer = this.#answer!;
    switch (effect.kind) {
      case 'append':
        this.#replaceAnswer({ ...answer, content: answer.content + effect.text });
        break;
      case 'card': {
        const card = { start: answer.content.length, title: effect.title, body: effect.body };
        this.#replaceAnswer({ ...answer, content: answer.content + cardText(card), cards: [...(answer.cards ?? []), card] });
        break;
      }
      case 'conversation':
        this.#conversationId = effect.conversationId;
        break;
      case 'status':
        this.#activity.say(checkingStatus(effect.value));
        break;
      case 'error':
        this.#activity.fail(effect.text);
        break;
    }
  }

  #replaceAnswer(next: ChatMessage): void {
    const at = this.#messages.lastIndexOf(this.#answer!);
    if (at < 0) return;
    const messages = this.#messages.slice();
    messages[at] = this.#answer = next;
    this.#messages = messages;
  }

  // The person's own model answers in one piece; nothing of it is stored for recovery.
  async #askOwnModel({ events, current }: Asking, question: string, history: History): Promise<void> {
    const reply = await attempt(this.#bridge.invoke('byok_chat', { question, history, events }));
    if (!current()) return;
    if ('failure' in reply) this.#needsAttention(reply.failure);
    else {
      this.#replaceAnswer({ role: 'assistant', content: typeof reply.value === 'string' ? reply.value : '' });
      this.#activity.say(STATUS.answerReady);
    }
    this.#currentRequest = null;
    this.#finish();
  }

  async #askAnalyst({ events, current }: Asking, record: RequestRecord, recovering: boolean): Promise<void> {
    const { requestId, gameId, conversationId, question } = record;
    const sent = await attempt(this.#bridge.invoke('hosted_chat', { requestId, gameId, conversationId, question, events }));
    if (!current()) return;
    if ('failure' in sent) {
      this.#needsAttention(sent.failure);
      // Never sent: nothing may have been charged, so the question simply ends. An unfinished
      // question being recovered stays offered: its first sending may have been charged.
      if (!recovering && failedBeforeSending(sent.failure)) this.#endUnsent(question);
      this.#finish();
      return;
    }
    const cleared = await attempt(this.#bridge.invoke('clear_pending', { requestId }));
    if (!current()) return;
    // A record not cleared is still stored, so it stays offered until it is recovered or dismissed.
    if ('failure' in cleared) this.#needsAttention(cleared.failure);
    else {
      this.#currentRequest = null;
      this.#activity.say(STATUS.answerReady);
    }
    this.#finish();
  }

  #needsAttention(message: string): void {
    this.#activity.fail(message);
    this.#activity.say(STATUS.needsAttention);
  }

  // A question that never left: its lines go, and its text goes back into the composer.
  #endUnsent(question: string): void {
    this.#currentRequest = null;
    const last = this.#messages.length - 1;
    if (this.#messages[last]?.role === 'assistant' && this.#messages[last - 1]?.content === question) {
      this.#messages = this.#messages.slice(0, last - 1);
    }
    if (this.#draft === '') this.#draft = question;
  }

  #watchForStall(): void {
    this.#stalled = false;
    this.#stall.start(STALL_AFTER_MS, () => {
      if (this.#activity.busy && this.#mode !== 'byok') this.#stalled = true;
    });
  }

  #finish(): void {
    this.#stall.stop();
    this.#stalled = false;
    this.#leaveAsk = null;
    this.#activity.end();
  }

  /**
   * Leaves an answer that has stopped arriving. The native call goes on to its own end; its
   * events and result go nowhere. The question is then offered for recovery, as after a cut
   * stream.
   */
  stopWaiting(): void {
    if (!this.#activity.busy || !this.#stalled) return;
    this.#askGeneration += 1;
    this.#leaveAsk?.();
    this.#finish();
    this.#activity.fail(ERRORS.stoppedWaiting);
    this.#activity.say(STATUS.needsAttention);
  }

  /** Leaves recovery on the page in every case; a record that could not be cleared is named. */
  async dismissRecovery(): Promise<void> {
    const record = this.#currentRequest;
    if (!record || this.#activity.busy) return;
    const cleared = await attempt(this.#bridge.invoke('clear_pending', { requestId: record.requestId }));
    if (this.#currentRequest !== record) return;
    this.#reset();
    this.#activity.say(STATUS.recoveryDismissed);
    if ('failure' in cleared) this.#activity.fail(ERRORS.recordKept(cleared.failure));
  }

  /** Opens a web address from an answer in the person's browser; the page itself never navigates. */
  async openLink(url: string): Promise<void> {
    const opened = await attempt(this.#bridge.invoke('open_link', { url }));
    if ('failure' in opened) this.#activity.fail(opened.failure);
  }
}
