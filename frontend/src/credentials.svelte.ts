// The keys typed into the set-up form, kept apart from the rest of the page's state: only the
// form that edits them and the connection that sends them hold this object.

export interface SecretFields {
  token: string;
  providerKey: string;
  mcpKey: string;
}

export class Credentials {
  #token = $state('');
  #providerKey = $state('');
  #mcpKey = $state('');

  get token(): string {
    return this.#token;
  }
  get providerKey(): string {
    return this.#providerKey;
  }
  get mcpKey(): string {
    return this.#mcpKey;
  }

  setToken(value: string): void {
    this.#token = value;
  }
  setProviderKey(value: string): void {
    this.#providerKey = value;
  }
  setMcpKey(value: string): void {
    this.#mcpKey = value;
  }

  fields(): SecretFields {
    return { token: this.#token, providerKey: this.#providerKey, mcpKey: this.#mcpKey };
  }

  /** Once saved in the keyring the keys leave the page. */
  clear(): void {
    this.#token = '';
    this.#providerKey = '';
    this.#mcpKey = '';
  }
}
