// The keys typed into the set-up form, kept apart from the rest of the page's state: only the
// form that edits them and the connection that sends them hold this object.

export interface SecretFields {
  token: string;
  providerKey: string;
  mcpKey: string;
}

const EMPTY: SecretFields = { token: '', providerKey: '', mcpKey: '' };

export class Credentials {
  #fields = $state<SecretFields>({ ...EMPTY });

  get token(): string {
    return this.#fields.token;
  }
  get providerKey(): string {
    return this.#fields.providerKey;
  }
  get mcpKey(): string {
    return this.#fields.mcpKey;
  }

  set(name: keyof SecretFields, value: string): void {
    this.#fields[name] = value;
  }

  fields(): SecretFields {
    return { ...this.#fields };
  }

  /** Once saved in the keyring the keys leave the page. */
  clear(): void {
    this.#fields = { ...EMPTY };
  }
}
