// The page side of the shell's bridge, injected at document start into the app's own
// pages (top frame only). It defines one frozen global, __GLIMMERTON_SHELL__:
//   invoke(command, args)   -> Promise: the JSON result, or rejected with one message string
//   new Channel(onmessage)  an event channel to put inside a call's arguments
//   window.label() / startDragging() / close() and the shell's other window built-ins
// Calls travel as JSON text through the "glimmerton" script message handler; answers come
// back as {"ok": value} or {"error": "message"}. Channel messages arrive in batches of
// [channel id, sequence number, value] and are handed on in sequence order.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmerton;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  const unwrap = (text) => {
    const envelope = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(envelope, "error")) throw String(envelope.error);
    return envelope.ok === undefined ? null : envelope.ok;
  };
  const send = (kind, name, args) =>
    post(JSON.stringify({ kind, name: String(name), args: args === undefined || args === null ? {} : args }))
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
    toJSON() { return { "$channel": this.#id }; }
  }

  const deliver = (batch) => {
    for (const [id, seq, value] of batch) {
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

  const windowApi = Object.freeze({
    label: () => send("builtin", "window.label"),
    innerSize: () => send("builtin", "window.inner_size"),
    outerPosition: () => send("builtin", "window.outer_position"),
    scaleFactor: () => send("builtin", "window.scale_factor"),
    startDragging: () => send("builtin", "window.start_dragging"),
    close: () => send("builtin", "window.close"),
    setPosition: (x, y) => send("builtin", "window.set_position", { x, y }),
    setSize: (width, height) => send("builtin", "window.set_size", { width, height }),
    minimize: () => send("builtin", "window.minimize"),
    setTitle: (title) => send("builtin", "window.set_title", { title }),
  });

  Object.defineProperty(window, "__glimmertonDeliver", { value: deliver });
  Object.defineProperty(window, "__GLIMMERTON_SHELL__", {
    value: Object.freeze({ invoke, Channel, window: windowApi }),
  });
})();
