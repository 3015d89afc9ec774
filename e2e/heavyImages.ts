// Image files written by the tests themselves: a real header with as little data after it as the
// format needs, so a 20,000 × 20,000 picture costs a few kilobytes of disk and is still decoded whole.
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A black 1-bit grey PNG of this size, whole and valid (its rows deflated: ~1 KB per megapixel). */
export function blackPng(width: number, height: number): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 1; // bit depth
  ihdr[9] = 0; // grey
  const row = 1 + Math.ceil(width / 8);
  const idat = deflateSync(Buffer.alloc(row * height), { level: 9 });
  return Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), chunk("IHDR", ihdr), chunk("IDAT", idat), chunk("IEND", Buffer.alloc(0))]);
}

/** The first `bytes` bytes of a PNG: the header promises more than the file holds. */
export const truncated = (png: Buffer, bytes: number): Buffer => png.subarray(0, bytes);

/** A JPEG's markers up to and with its frame header, declaring this size; no scan follows. */
export function jpegHeader(width: number, height: number): Buffer {
  const sof = Buffer.from([0xff, 0xc0, 0, 11, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]);
  return Buffer.concat([Buffer.from([0xff, 0xd8]), sof, Buffer.from([0xff, 0xd9])]);
}

function lzw(pixels: Uint8Array): Buffer {
  const out: number[] = [];
  let acc = 0;
  let nbits = 0;
  let size = 3;
  const put = (code: number) => {
    acc |= code << nbits;
    nbits += size;
    while (nbits >= 8) {
      out.push(acc & 0xff);
      acc >>>= 8;
      nbits -= 8;
    }
  };
  let dict = new Map<string, number>();
  let next = 6;
  put(4);
  let w = String(pixels[0] ?? 0);
  for (let i = 1; i < pixels.length; i++) {
    const k = String(pixels[i]);
    const wk = w + "," + k;
    if (dict.has(wk)) {
      w = wk;
      continue;
    }
    put(w.includes(",") ? dict.get(w)! : Number(w));
    if (next < 4096) {
      dict.set(wk, next++);
      if (next > 1 << size && size < 12) size++;
    } else {
      put(4);
      dict = new Map();
      next = 6;
      size = 3;
    }
    w = k;
  }
  put(w.includes(",") ? dict.get(w)! : Number(w));
  put(5);
  if (nbits > 0) out.push(acc & 0xff);
  return Buffer.from(out);
}

/** An animated GIF of `frames` frames of this size, each one colour (a two-colour table). */
export function animatedGif(width: number, height: number, frames: number): Buffer {
  const parts: Buffer[] = [Buffer.from("GIF89a", "latin1")];
  const lsd = Buffer.alloc(7);
  lsd.writeUInt16LE(width, 0);
  lsd.writeUInt16LE(height, 2);
  lsd[4] = 0x80; // global table of 2 colours
  parts.push(lsd, Buffer.from([0, 0, 0, 255, 255, 255]));
  parts.push(Buffer.from([0x21, 0xff, 11, ...Buffer.from("NETSCAPE2.0", "latin1"), 3, 1, 0, 0, 0]));
  if (frames === 0) return Buffer.concat([...parts, Buffer.from([0x3b])]);
  // One frame's pixels, all colour 0, LZW-coded with code size 2 as a decoder reads them.
  const data = lzw(new Uint8Array(width * height));
  const blocks: Buffer[] = [Buffer.from([2])];
  for (let at = 0; at < data.length; at += 255) {
    const part = data.subarray(at, at + 255);
    blocks.push(Buffer.from([part.length]), part);
  }
  blocks.push(Buffer.from([0]));
  const image = Buffer.concat(blocks);
  for (let f = 0; f < frames; f++) {
    const desc = Buffer.alloc(10);
    desc[0] = 0x2c;
    desc.writeUInt16LE(width, 5);
    desc.writeUInt16LE(height, 7);
    parts.push(Buffer.from([0x21, 0xf9, 4, 0, 2, 0, 0, 0]), desc, image);
  }
  parts.push(Buffer.from([0x3b]));
  return Buffer.concat(parts);
}
