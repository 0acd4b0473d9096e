// What the app is doing for the person and what went wrong: the status line, the one error shown,
// and whether a request they made (a connection or a question) is still running. The perch, the
// activity card and the error area draw it; the connection and the conversation change it.

import { STATUS } from './texts';

export class Activity {
  #status = $state<string>(STATUS.start);
  #error = $state('');
  #busy = $state(false);

  get status(): string {
    return this.#status;
  }
  get error(): string {
    return this.#error;
  }
  get busy(): boolean {
    return this.#busy;
  }

  /** Something worth a look: work running, an error, or an answer waiting to be read. */
  readonly hasActivity = $derived(
    this.#busy || this.#error !== '' || this.#status === STATUS.answerReady || this.#status === STATUS.recovered,
  );

  say(status: string): void {
    this.#status = status;
  }

  fail(message: string): void {
    this.#error = message;
  }

  clearError(): void {
    this.#error = '';
  }

  /** A request of the person's starts: the error of the last one goes. */
  begin(): void {
    this.#busy = true;
    this.#error = '';
  }

  end(): void {
    this.#busy = false;
  }
}
