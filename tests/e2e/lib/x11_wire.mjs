// The few X11 protocol requests no command-line tool offers without a window manager:
// asking a window to close the way a window manager does (WM_PROTOCOLS/WM_DELETE_WINDOW,
// which GTK turns into `delete-event`) and reading a selection owner (is a compositing
// manager running?). Speaks the wire protocol over the display's local socket, with the
// MIT-MAGIC-COOKIE-1 of the display's authority file.
import fs from 'node:fs';
import net from 'node:net';

const COOKIE_NAME = 'MIT-MAGIC-COOKIE-1';

const pad4 = (n) => (4 - (n % 4)) % 4;

// The first cookie of an authority file (the harness writes one wildcard entry).
function readCookie(xauthority) {
  if (!xauthority) return null;
  const data = fs.readFileSync(xauthority);
  let at = 0;
  const field = () => {
    const length = data.readUInt16BE(at);
    const value = data.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at + 2 <= data.length) {
    at += 2; // family
    field(); // address
    field(); // display number
    const name = field().toString('latin1');
    const cookie = field();
    if (name === COOKIE_NAME) return cookie;
  }
  return null;
}

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    this.error = null;
    socket.on('data', (chunk) => { this.buffer = Buffer.concat([this.buffer, chunk]); this.pump(); });
    socket.on('error', (error) => { this.error = error; this.pump(); });
    socket.on('close', () => { this.error ??= new Error('X connection closed'); this.pump(); });
  }

  // Resolves with the next `length` bytes the server sends.
  read(length) {
    return new Promise((resolve, reject) => { this.waiters.push({ length, resolve, reject }); this.pump(); });
  }

  pump() {
    while (this.waiters.length > 0) {
      const waiter = this.waiters[0];
      if (this.buffer.length >= waiter.length) {
        this.waiters.shift();
        const bytes = this.buffer.subarray(0, waiter.length);
        this.buffer = this.buffer.subarray(waiter.length);
        waiter.resolve(bytes);
      } else if (this.error) {
        this.waiters.shift().reject(this.error);
      } else {
        return;
      }
    }
  }

  // Reads one 32-byte server packet plus its extra reply data; errors (type 0) throw.
  async packet() {
    const head = await this.read(32);
    if (head[0] === 0) throw new Error(`X error code ${head[1]} (major opcode ${head[10]})`);
    const extra = head[0] === 1 ? head.readUInt32LE(4) * 4 : 0;
    return extra > 0 ? Buffer.concat([head, await this.read(extra)]) : head;
  }

  // Next reply, skipping events the server may send.
  async reply() {
    for (;;) {
      const packet = await this.packet();
      if (packet[0] === 1) return packet;
    }
  }

  write(buffer) { this.socket.write(buffer); }
  close() { this.socket.destroy(); }
}

// Opens the display named by env.DISPLAY (":N") with env.XAUTHORITY's cookie.
async function open(env) {
  const match = /^:(\d+)(\.\d+)?$/.exec(env.DISPLAY ?? '');
  if (!match) throw new Error(`only local displays like ":1" are supported, not ${env.DISPLAY}`);
  const socket = net.createConnection(`/tmp/.X11-unix/X${match[1]}`);
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  const connection = new Connection(socket);
  const cookie = readCookie(env.XAUTHORITY);
  const name = cookie ? Buffer.from(COOKIE_NAME, 'latin1') : Buffer.alloc(0);
  const data = cookie ?? Buffer.alloc(0);
  const setup = Buffer.alloc(12 + name.length + pad4(name.length) + data.length + pad4(data.length));
  setup[0] = 0x6c; // 'l': little-endian
  setup.writeUInt16LE(11, 2);
  setup.writeUInt16LE(0, 4);
  setup.writeUInt16LE(name.length, 6);
  setup.writeUInt16LE(data.length, 8);
  name.copy(setup, 12);
  data.copy(setup, 12 + name.length + pad4(name.length));
  connection.write(setup);
  const head = await connection.read(8);
  const rest = await connection.read(head.readUInt16LE(6) * 4);
  if (head[0] !== 1) {
    connection.close();
    throw new Error(`X server refused the connection: ${rest.subarray(0, head[1]).toString('latin1')}`);
  }
  const screen = 32 + rest.readUInt16LE(16) + pad4(rest.readUInt16LE(16)) + rest[21] * 8;
  connection.root = rest.readUInt32LE(screen);
  connection.screenSize = { width: rest.readUInt16LE(screen + 20), height: rest.readUInt16LE(screen + 22) };
  return connection;
}

async function withDisplay(env, action) {
  const connection = await open(env);
  try {
    return await action(connection);
  } finally {
    connection.close();
  }
}

async function internAtom(connection, name) {
  const bytes = Buffer.from(name, 'latin1');
  const request = Buffer.alloc(8 + bytes.length + pad4(bytes.length));
  request[0] = 16; // InternAtom
  request[1] = 0; // create if missing
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(bytes.length, 4);
  bytes.copy(request, 8);
  connection.write(request);
  return (await connection.reply()).readUInt32LE(8);
}

// A round trip: once it answers, every request before it has been handled (or has failed,
// which reply() reports).
async function sync(connection) {
  const request = Buffer.alloc(4);
  request[0] = 43; // GetInputFocus
  request.writeUInt16LE(1, 2);
  connection.write(request);
  await connection.reply();
}

// Asks `window` (an X window id) to close, as a window manager does for the close button:
// a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. GTK answers with `delete-event`.
export function requestClose(env, window) {
  return withDisplay(env, async (connection) => {
    const protocols = await internAtom(connection, 'WM_PROTOCOLS');
    const deleteWindow = await internAtom(connection, 'WM_DELETE_WINDOW');
    const request = Buffer.alloc(44);
    request[0] = 25; // SendEvent
    request[1] = 0; // no propagation
    request.writeUInt16LE(11, 2);
    request.writeUInt32LE(Number(window), 4);
    request.writeUInt32LE(0, 8); // empty event mask: delivered to the window's owner
    const event = request.subarray(12);
    event[0] = 33; // ClientMessage
    event[1] = 32; // format
    event.writeUInt32LE(Number(window), 4);
    event.writeUInt32LE(protocols, 8);
    event.writeUInt32LE(deleteWindow, 12);
    event.writeUInt32LE(0, 16); // CurrentTime
    connection.write(request);
    await sync(connection);
  });
}

// The window owning `selection`, or 0 when none does.
export function selectionOwner(env, selection) {
  return withDisplay(env, async (connection) => {
    const atom = await internAtom(connection, selection);
    const request = Buffer.alloc(8);
    request[0] = 23; // GetSelectionOwner
    request.writeUInt16LE(2, 2);
    request.writeUInt32LE(atom, 4);
    connection.write(request);
    return (await connection.reply()).readUInt32LE(8);
  });
}

// True when a compositing manager runs on screen 0 (GTK checks the same selection).
export async function isComposited(env) {
  return (await selectionOwner(env, '_NET_WM_CM_S0')) !== 0;
}

// GetImage (ZPixmap) of a rectangle of a drawable: the reply's depth and its pixel bytes.
async function getImage(connection, drawable, { x, y, width, height }) {
  const request = Buffer.alloc(20);
  request[0] = 73; // GetImage
  request[1] = 2; // ZPixmap
  request.writeUInt16LE(5, 2);
  request.writeUInt32LE(drawable, 4);
  request.writeInt16LE(x, 8);
  request.writeInt16LE(y, 10);
  request.writeUInt16LE(width, 12);
  request.writeUInt16LE(height, 14);
  request.writeUInt32LE(0xffffffff, 16);
  connection.write(request);
  const reply = await connection.reply();
  return { depth: reply[1], data: reply.subarray(32) };
}

// {width, height, rgba} from 4-byte BGRX/BGRA pixels; `alpha` false makes every pixel opaque.
function toRgba({ depth, data }, width, height, { alpha }) {
  if (depth !== (alpha ? 32 : 24) || data.length < width * height * 4) {
    throw new Error(`unexpected image: depth ${depth}, ${data.length} bytes for ${width}x${height}`);
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba[i * 4] = data[i * 4 + 2];
    rgba[i * 4 + 1] = data[i * 4 + 1];
    rgba[i * 4 + 2] = data[i * 4];
    rgba[i * 4 + 3] = alpha ? data[i * 4 + 3] : 255;
  }
  return { width, height, rgba };
}

// The pixels of a rectangle of the screen as composed on the root window (what a user sees,
// transparency included when a compositing manager runs): {width, height, rgba} with 4
// bytes per pixel, alpha 255. Assumes the 24-bit TrueColor screen the harness starts.
export function captureScreen(env, { x = 0, y = 0, width, height } = {}) {
  return withDisplay(env, async (connection) => {
    if (width === undefined || height === undefined) {
      ({ width, height } = connection.screenSize);
      width -= x;
      height -= y;
    }
    return toRgba(await getImage(connection, connection.root, { x, y, width, height }), width, height, { alpha: false });
  });
}

// What a 32-bit window holds itself, whether or not the screen shows it (a compositor keeps
// it apart from the screen): {width, height, rgba}, premultiplied as drawn.
export function captureWindow(env, window, { width, height }) {
  return withDisplay(env, async (connection) =>
    toRgba(await getImage(connection, Number(window), { x: 0, y: 0, width, height }), width, height, { alpha: true }));
}

// Writes an authority file with one random cookie that matches every display, so it can be
// written before Xvfb has picked its display number. Returns the cookie.
export function writeAuthority(file, cookie) {
  const field = (bytes) => {
    const out = Buffer.alloc(2 + bytes.length);
    out.writeUInt16BE(bytes.length, 0);
    bytes.copy(out, 2);
    return out;
  };
  const family = Buffer.alloc(2);
  family.writeUInt16BE(0xffff, 0); // FamilyWild
  const entry = Buffer.concat([family, field(Buffer.alloc(0)), field(Buffer.alloc(0)),
    field(Buffer.from(COOKIE_NAME, 'latin1')), field(cookie)]);
  fs.writeFileSync(file, entry, { mode: 0o600 });
}
