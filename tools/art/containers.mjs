// Icon containers with PNG payloads: Apple's ICNS and Windows' ICO.

// ICNS: "icns" + total length, then one (type, length including its 8-byte header, PNG)
// element per size; all lengths big-endian.
export function icns(entries) {
  const parts = entries.map(({ type, png }) => {
    if (type.length !== 4) throw new Error(`bad ICNS type ${type}`);
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

// ICO: ICONDIR (reserved, type 1, count), one 16-byte ICONDIRENTRY per image, then the
// PNG payloads; little-endian. A width or height of 256 is written as 0.
export function ico(entries) {
  const dir = Buffer.alloc(6);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(entries.length, 4);
  let offset = 6 + 16 * entries.length;
  const table = entries.map(({ size, png }) => {
    if (size < 1 || size > 256) throw new Error(`bad ICO size ${size}`);
    const e = Buffer.alloc(16);
    e.writeUInt8(size === 256 ? 0 : size, 0);
    e.writeUInt8(size === 256 ? 0 : size, 1);
    e.writeUInt8(0, 2); // no palette
    e.writeUInt8(0, 3);
    e.writeUInt16LE(1, 4); // colour planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    return e;
  });
  return Buffer.concat([dir, ...table, ...entries.map((e) => e.png)]);
}
