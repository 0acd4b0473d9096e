// The page side of the shell's bridge, injected at document start into the app's own
// pages (top frame only). The shell calls this function with the names both sides share:
//   origin   the app's origin; the bridge stays out of any other document
//   handler  the script message handler the calls go through
//   deliver  the name of the function, defined here, that takes channel messages
//   channel  the key of the channel marker, {[channel]: id} inside a call's arguments
//   reply    the keys of the reply envelope: {[reply.ok]: value} or {[reply.error]: "message"}
//   builtins the shell's window built-ins, each {method, name} and, for one with parameters,
//            "positional" (each parameter under its name) or "fields" (those of one object)
//   token    the page's secret: the shell answers only calls that carry it
// It defines one frozen global, __GLIMMERTON_SHELL__:
//   invoke(command, args)   -> Promise: the JSON result, or rejected with one message string
//   new Channel(onmessage)  an event channel to put inside a call's arguments
//   window.label() / startDragging() / close() / painted() and the shell's other window built-ins
// Calls travel as the token followed by the JSON text of {kind, name, args}. Channel messages
// arrive as the JSON text of a batch of [channel id, sequence number, value], parsed here so
// that they stay data, and are handed on in sequence order.
(shared) => {
  "use strict";
  if (window.top !== window || window.location.origin !== shared.origin) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[shared.handler];
  if (!handler) return;
  // Taken now, before any page script runs; the token is only ever joined to a string.
  const post = handler.postMessage.bind(handler);
  const token = String(shared.token);
  const CHANNEL = String(shared.channel);
  const OK = String(shared.reply.ok);
  const ERROR = String(shared.reply.error);

  const unwrap = (text) => {
    const envelope = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(envelope, ERROR)) throw String(envelope[ERROR]);
    return envelope[OK] === undefined ? null : envelope[OK];
  };
  const send = (kind, name, args) =>
    post(token + JSON.stringify({ kind, name: String(name), args: args === undefined || args === null ? {} : args }))
      .then(unwrap, (error) => { throw String(error && error.message ? error.message : error); });

  const channels = new Map();
  let nextChannelId = 1;

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannelId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.#id, { channel: this, next: 0, held: new Map() });
    }
    get id() { return this.#id; }
    // The page stops listening: what the call still sends goes nowhere.
    close() { channels.delete(this.#id); }
    toJSON() { return { [CHANNEL]: this.#id }; }
  }

  const deliver = (text) => {
    for (const [id, seq, value] of JSON.parse(text)) {
      const state = channels.get(id);
      if (!state || seq < state.next) continue;
      state.held.set(seq, value);
      while (state.held.has(state.next)) {
        const message = state.held.get(state.next);
        state.held.delete(state.next);
        state.next += 1;
        try {
          state.channel.onmessage(message);
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  const invoke = (command, args) => {
    const used = [];
    if (args && typeof args === "object")
      for (const value of Object.values(args)) if (value instanceof Channel) used.push(value.id);
    return send("command", command, args).finally(() => {
      for (const id of used) channels.delete(id);
    });
  };

  const named = (names, values) => {
    const args = {};
    for (let i = 0; i < names.length; i += 1) args[names[i]] = values[i];
    return args;
  };
  const builtin = ({ name, positional, fields }) => {
    if (fields) return (object) => send("builtin", name, named(fields, fields.map((field) => object[field])));
    if (positional) return (...values) => send("builtin", name, named(positional, values));
    return () => send("builtin", name);
  };
  const windowApi = {};
  for (const entry of shared.builtins) windowApi[entry.method] = builtin(entry);
  Object.freeze(windowApi);

  Object.defineProperty(window, shared.deliver, { value: deliver });
  Object.defineProperty(window, "__GLIMMERTON_SHELL__", {
    value: Object.freeze({ invoke, Channel, window: windowApi }),
  });
}
