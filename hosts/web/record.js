// Recording the page's run: a video of the frames the machine displayed, at the machine's own
// times, as the native player's --record writes them. Loaded by intro.js only when a recording
// starts, so that the player page does not carry it.
//
// WebM (VP9, else VP8) through the browser's WebCodecs encoder and webm-muxer; where the browser
// has no such encoder, an animated PNG written here. Frame N of the machine starts at
// (N - first) x 1001/60000 s. Only frames that changed are given (a held frame is not encoded
// again: the next change ends it), so a frame's duration is known when the next one comes.
import { Muxer, ArrayBufferTarget } from './webm-muxer.js';

const FRAME_US = 1001e6 / 60000;  // a machine frame, in microseconds
// Keeps the encoder's queue short: a queued frame is 1.2 MB of pixels, and the virtual clock
// makes frames much faster than an encoder takes them.
const QUEUE_LIMIT = 8;
const KEY_FRAME_EVERY = 120;  // encoded frames: a cluster every 2 s of changes at the most
// VP9's quantizer (0-63) in the encoder's quantizer mode; the native .webm's CRF is 30, and this
// is finer, since the RGB to YUV conversion is the browser's and costs a little more.
const QUANTIZER = 20;
const FALLBACK_BITRATE = 8e6;
// An APNG frame's delay is a 16-bit count of milliseconds: a longer hold is written again as
// the same picture every this many machine frames (65.07 s).
const APNG_HOLD_FRAMES = 3900;

export function timestampUs(frame, first) {
  return Math.round((frame - first) * FRAME_US);
}

// Whole milliseconds from the start to frame `frame`, rounded to nearest: successive delays of
// these add up to the machine's time, as the native APNG writer's do.
export function millisecondsAt(frame, first) {
  return Math.round((frame - first) * 1001 / 60);
}

const VIDEO_CONFIGS = [
  { codec: 'vp09.00.10.08', muxerCodec: 'V_VP9', bitrateMode: 'quantizer' },
  { codec: 'vp09.00.10.08', muxerCodec: 'V_VP9', bitrate: FALLBACK_BITRATE },
  { codec: 'vp8', muxerCodec: 'V_VP8', bitrate: FALLBACK_BITRATE },
];

async function videoConfig(width, height) {
  if (typeof VideoEncoder === 'undefined' || typeof VideoEncoder.isConfigSupported !== 'function') return null;
  for (const { muxerCodec, ...choice } of VIDEO_CONFIGS) {
    const config = { ...choice, width, height, latencyMode: 'quality' };
    try {
      const { supported } = await VideoEncoder.isConfigSupported(config);
      if (supported) return { config, muxerCodec };
    } catch {
      // A browser that does not know a member: the next choice.
    }
  }
  return null;
}

class WebmRecorder {
  constructor(width, height, { config, muxerCodec }) {
    this.extension = 'webm';
    this.type = 'video/webm';
    this.codec = config.codec;
    this.quantizer = config.bitrateMode === 'quantizer';
    this.width = width;
    this.height = height;
    this.target = new ArrayBufferTarget();
    this.muxer = new Muxer({
      target: this.target,
      // The machine's rate as the container's default duration: each frame lasts until the
      // next one starts, and the last one for one frame period.
      video: { codec: muxerCodec, width, height, frameRate: 60000 / 1001 },
      firstTimestampBehavior: 'strict',
    });
    this.error = null;
    this.encoded = 0;
    this.encoder = new VideoEncoder({
      // The container keeps milliseconds: the muxer floors, so it is given the time already
      // rounded to nearest, as the native writer rounds it.
      output: (chunk, meta) => this.muxer.addVideoChunk(chunk, meta, Math.round(chunk.timestamp / 1000) * 1000),
      error: (error) => { this.error ??= error; },
    });
    this.encoder.configure(config);
  }

  // A picture held from frame `start` to `end` (exclusive); `pixels` as bytes R, G, B, A.
  add(pixels, start, end, first) {
    if (this.error) throw this.error;
    const timestamp = timestampUs(start, first);
    const frame = new VideoFrame(pixels, {
      format: 'RGBX', codedWidth: this.width, codedHeight: this.height,
      timestamp, duration: timestampUs(end, first) - timestamp,
    });
    const options = { keyFrame: this.encoded % KEY_FRAME_EVERY === 0 };
    if (this.quantizer) options.vp9 = { quantizer: QUANTIZER };
    try {
      this.encoder.encode(frame, options);
    } finally {
      frame.close();
    }
    this.encoded += 1;
  }

  async ready() {
    while (!this.error && this.encoder.encodeQueueSize > QUEUE_LIMIT) {
      await new Promise((resolve) => {
        this.encoder.addEventListener('dequeue', resolve, { once: true });
        setTimeout(resolve, 50);  // a browser without the event
      });
    }
    if (this.error) throw this.error;
  }

  async finish() {
    await this.encoder.flush();
    this.encoder.close();
    if (this.error) throw this.error;
    this.muxer.finalize();
    return new Blob([this.target.buffer], { type: this.type });
  }

  abort() {
    if (this.encoder.state !== 'closed') this.encoder.close();
  }
}

// PNG's CRC-32 (ISO 3309), table made on first use.
let crcTable = null;
function crc32(bytes, crc = 0xFFFFFFFF) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n += 1) {
      let c = n;
      for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  for (let i = 0; i < bytes.length; i += 1) crc = crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return crc;
}

function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i += 1) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xFFFFFFFF) >>> 0);
  return out;
}

function fields(...values) {  // big-endian u32/u16/u8 fields: [value, bytes]
  const out = new Uint8Array(values.reduce((n, [, size]) => n + size, 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (const [value, size] of values) {
    if (size === 4) view.setUint32(at, value);
    else if (size === 2) view.setUint16(at, value);
    else view.setUint8(at, value);
    at += size;
  }
  return out;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// An animated PNG of whole RGB frames, each compressed as it comes (the encoder's queue is the
// chain of compressions); delays in whole milliseconds that add up to the machine's time.
class ApngRecorder {
  constructor(width, height) {
    this.extension = 'apng';
    this.type = 'image/apng';
    this.codec = 'apng';
    this.width = width;
    this.height = height;
    this.frames = [];  // { data: deflated rows, start, end }, in order
    this.queued = 0;
    this.chain = Promise.resolve();
    this.error = null;
  }

  add(pixels, start, end, first) {
    if (this.error) throw this.error;
    const { width, height } = this;
    const rows = new Uint8Array((width * 3 + 1) * height);  // filter type 0 before every row
    for (let y = 0, out = 0, at = 0; y < height; y += 1) {
      rows[out++] = 0;
      for (let x = 0; x < width; x += 1, at += 4) {
        rows[out++] = pixels[at];
        rows[out++] = pixels[at + 1];
        rows[out++] = pixels[at + 2];
      }
    }
    const entry = { data: null, start, end };
    this.frames.push(entry);
    this.queued += 1;
    this.chain = this.chain.then(() => deflate(rows)).then((data) => {
      entry.data = data;
      this.queued -= 1;
    }).catch((error) => { this.error ??= error; });
  }

  async ready() {
    while (!this.error && this.queued > QUEUE_LIMIT) await this.chain;
    if (this.error) throw this.error;
  }

  async finish() {
    await this.chain;
    if (this.error) throw this.error;
    if (this.frames.length === 0) throw new Error('no frame was recorded');
    const first = this.frames[0].start;
    // A hold longer than a delay can say is the same picture again.
    const shown = [];
    for (const frame of this.frames) {
      for (let start = frame.start; start < frame.end; start += APNG_HOLD_FRAMES) {
        shown.push({ data: frame.data, start, end: Math.min(frame.end, start + APNG_HOLD_FRAMES) });
      }
    }
    const parts = [new Uint8Array([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A])];
    parts.push(pngChunk('IHDR', fields([this.width, 4], [this.height, 4], [8, 1], [2, 1], [0, 1], [0, 1], [0, 1])));
    parts.push(pngChunk('acTL', fields([shown.length, 4], [1, 4])));  // played once, as the run was
    let sequence = 0;
    shown.forEach((frame, index) => {
      const delay = millisecondsAt(frame.end, first) - millisecondsAt(frame.start, first);
      parts.push(pngChunk('fcTL', fields([sequence++, 4], [this.width, 4], [this.height, 4], [0, 4], [0, 4],
                                         [delay, 2], [1000, 2], [0, 1], [0, 1])));
      if (index === 0) {
        parts.push(pngChunk('IDAT', frame.data));
      } else {
        const data = new Uint8Array(4 + frame.data.length);
        new DataView(data.buffer).setUint32(0, sequence++);
        data.set(frame.data, 4);
        parts.push(pngChunk('fdAT', data));
      }
    });
    parts.push(pngChunk('IEND', new Uint8Array(0)));
    return new Blob(parts, { type: this.type });
  }

  abort() {
    this.frames = [];
  }
}

// A recording of frames `width` x `height`: kind 'webm' (or 'auto': WebM where the browser can
// encode it) or 'apng'. Frames come in order through take(); the last one lasts until finish().
export async function startRecording(width, height, kind = 'auto') {
  const video = kind === 'apng' ? null : await videoConfig(width, height);
  if (kind === 'webm' && !video) throw new Error('this browser has no VP9 or VP8 encoder for WebM');
  const writer = video ? new WebmRecorder(width, height, video) : new ApngRecorder(width, height);
  let pending = null;  // { pixels, start }: the last picture, whose end is not known yet
  let first = null;
  return {
    extension: writer.extension,
    type: writer.type,
    codec: writer.codec,
    get first() { return first; },  // the machine frame the recording starts at
    // The picture shown from machine frame `frame` on; the bytes are copied.
    take(pixels, frame, frameWidth = width, frameHeight = height) {
      if (frameWidth !== width || frameHeight !== height) {
        throw new Error(`the screen became ${frameWidth} x ${frameHeight}; the recording is ${width} x ${height}`);
      }
      if (first === null) first = frame;
      if (pending && frame < pending.start) throw new Error(`frame ${frame} after frame ${pending.start}`);
      // A recording started while the machine waits to show a changed frame takes that frame
      // before it is shown, then again when it is: the same frame, whose picture is the later.
      if (pending && frame === pending.start) {
        pending.pixels.set(pixels);
        return;
      }
      if (pending) writer.add(pending.pixels, pending.start, frame, first);
      pending = { pixels: new Uint8Array(pixels), start: frame };
    },
    ready: () => writer.ready(),
    // The recording ends at machine frame `end` (the last picture is on show until then).
    async finish(end) {
      if (!pending) throw new Error('no frame was recorded');
      writer.add(pending.pixels, pending.start, Math.max(end, pending.start + 1), first);
      // The container's last frame lasts one frame period: a held last picture is given again
      // at the last frame, so that the video ends where the run did.
      if (writer instanceof WebmRecorder && end - 1 > pending.start) writer.add(pending.pixels, end - 1, end, first);
      pending = null;
      return writer.finish();
    },
    abort() {
      pending = null;
      writer.abort();
    },
  };
}
