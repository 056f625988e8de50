// The DOS bundle's .zip, written in the page (intro.js loads this module at the first bundle).
//
// A .zip of stored files (DOS's names, no compression: the pictures are packed already), each
// dated 1 January 1980, so that the same pictures always make the same bundle.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}
export function zipOf(files) {
  const parts = [];
  const directory = [];
  let offset = 0;
  const header = (signature, size) => {
    const view = new DataView(new ArrayBuffer(size));
    view.setUint32(0, signature, true);
    return view;
  };
  for (const [name, bytes] of files) {
    const nameBytes = new TextEncoder().encode(name);
    const crc = crc32(bytes);
    const local = header(0x04034B50, 30);
    const central = header(0x02014B50, 46);
    // version needed 1.0, no flags, stored, time 00:00, date 1980-01-01
    [[local, 4], [central, 6]].forEach(([view, at]) => {
      view.setUint16(at, 10, true);
      view.setUint16(at + 6, 0, true);
      view.setUint16(at + 8, 0x0021, true);
      view.setUint32(at + 10, crc, true);
      view.setUint32(at + 14, bytes.length, true);
      view.setUint32(at + 18, bytes.length, true);
      view.setUint16(at + 22, nameBytes.length, true);
    });
    central.setUint16(4, 20, true);  // made by: MS-DOS, 2.0
    central.setUint32(42, offset, true);
    parts.push(new Uint8Array(local.buffer), nameBytes, bytes);
    directory.push(new Uint8Array(central.buffer), nameBytes);
    offset += 30 + nameBytes.length + bytes.length;
  }
  const size = directory.reduce((sum, part) => sum + part.length, 0);
  const end = header(0x06054B50, 22);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  return [...parts, ...directory, new Uint8Array(end.buffer)];
}
