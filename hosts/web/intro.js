// The intro's web page: plays the intro (the system code on the software PC, in WebAssembly) on a
// canvas, feeds it the keyboard, and takes pictures dropped on the page or chosen with the file
// chooser.
//
// URL parameters:
//   ?clock=virtual  deterministic: the machine's virtual clock, as fast as the browser allows,
//                   with the frame log kept (window.intro.log: one JSON line per displayed frame,
//                   as the native player's --frame-log writes them)
//   ?log            keeps the frame log in real time as well
//   ?keys=60:space,...  scripted keys, as the native player's --keys: the key names and aliases of
//                   its --keys help, each pressed at the start of that vertical retrace of the
//                   machine and released 3 frames later (parsed and scheduled by the same code)
//   ?scale=N        the screen shown at a whole factor N (1 to 16) of display pixels, not fitted
//   ?verify         for tests: keeps the frame log, draws every changed frame at once and reads
//                   the canvas back after each draw: window.intro.canvas holds, beside each line
//                   of the log, the frame log's hash of what the canvas showed at that frame
//   ?record[=KIND]  records every run from its first frame to its end and saves it (KIND: webm,
//                   apng, or auto, the default: WebM where the browser can encode it); the
//                   "record" button records from the frame on show until it is pressed again
//
// window.intro tells a test (or a curious user) what the page is doing: state ("loading",
// "waiting" for a click, "playing", "ended", "failed"), frame (the last frame the machine showed),
// drawn (the frame on the canvas), log, problems (the texts the page shows), notes (what the
// converter did to an image, as intro-picture says it), slots (per slot its label, or null),
// runs (runs started), shareProblems (why the pictures on show cannot be shared, [] when they can),
// started (performance.now() when the run began) and lit (performance.now() and frame when the
// canvas first showed a lit pixel, in the first run). A finished recording is kept in
// recording ({ name, type, codec, blob, first, end: the machine frames it covers, or { error })
// as it is saved.
//
// The same code plays a shared intro (share.html, made by make_share.mjs): one file with the
// machine and the two pictures inline, opened from anywhere, file:// included. There the
// machine comes from the element #machine (gzip, base64) and the pictures from #picture0 and
// #picture1 (base64); the page's own tools (pictures, recording, sharing) are not in it.
import createIntro from './intro_web.js';

const NAMES = ['kelu.dat', 'ra07.dat'];
const KEY_CODE_BYTES = 32;  // the room behind web_key_code()

const byId = (id) => document.getElementById(id);
const machineElement = byId('machine');
const shared = machineElement !== null;
const params = new URLSearchParams(location.search);
const virtualClock = params.get('clock') === 'virtual';
const verify = params.has('verify');
const keepLog = virtualClock || verify || params.has('log');
const keyScript = params.get('keys');
const LARGEST_SCALE = 16;  // as the native player's --scale
const scaleText = params.get('scale');
const scale = /^[0-9]+$/.test(scaleText ?? '') && +scaleText >= 1 && +scaleText <= LARGEST_SCALE ? +scaleText : 0;
const recordEveryRun = params.has('record') && !shared ? (params.get('record') || 'auto') : null;

const stage = byId('stage');
const canvas = byId('screen');
const context = canvas.getContext('2d', { alpha: false });
const startButton = byId('start');
const statusText = byId('status');
const problemList = byId('problems');
const noteList = byId('notes');

const page = { state: 'loading', drawn: 0, log: [], canvas: [], problems: [], notes: [], slots: [null, null], runs: 0,
               shareProblems: [], virtualClock, shared };
window.intro = page;

// The module is compiled once; every run gets a fresh instance of it, as a DOS program gets
// fresh data at every start.
function base64Bytes(text) {
  const binary = atob(text.trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
function base64Text(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const compiled = (async () => {
  if (shared) {
    const packed = new Blob([base64Bytes(machineElement.textContent)]).stream();
    return WebAssembly.compile(await new Response(packed.pipeThrough(new DecompressionStream('gzip'))).arrayBuffer());
  }
  const url = new URL('intro_web.wasm', import.meta.url);
  try {
    // index.html asks for the module (compiled as it arrives), the samples and the scripts as
    // it is parsed, rather than each after the one that names it; where the server does not say
    // application/wasm, the module is compiled here from its bytes.
    return await (window.introCompiling ?? WebAssembly.compileStreaming(fetch(url)));
  } catch {
    // A server that does not say application/wasm.
    const response = await fetch(url);
    if (!response.ok) throw new Error(`intro_web.wasm: HTTP ${response.status}`);
    return WebAssembly.compile(await response.arrayBuffer());
  }
})();

// The page's own tools (the pictures' diagnosis, their previews, the key names) run on an instance
// of their own, never on a run's: a run's instance may be paused in the middle of decoding a
// picture, whose reader keeps its state in the module's memory. It is made after the first run's
// first frame, so that the first frame waits for nothing but the machine.
let inspector = null;
function inspectorInstance() {
  inspector ??= createIntro({ host: {}, instantiateWasm, print: () => {}, printErr: (text) => console.warn(text) });
  return inspector;
}

function instantiateWasm(imports, receive) {
  compiled.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
    .catch((error) => fail(`the page's program did not load: ${error.message}`));
  return {};
}

// A turn of the event loop without a timer's 4 ms clamp, for the virtual clock's pauses.
const channel = new MessageChannel();
const soonQueue = [];
channel.port1.onmessage = () => soonQueue.shift()?.();
function soon(callback) {
  soonQueue.push(callback);
  channel.port2.postMessage(0);
}

// What the pictures are: { label, bytes, notes } per slot (notes: what the converter did to
// it), or null for no file.
let slots = [null, null];
let notes = [];    // texts about files the page could not take
let current = null;  // the run: { mod, wake, cancelled }

function showProblems(texts) {
  page.problems = texts;
  problemList.replaceChildren(...texts.map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
}

function showNotes(texts) {
  page.notes = texts;
  noteList.replaceChildren(...texts.map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
}

function setStatus(state, text) {
  page.state = state;
  statusText.textContent = text;
}

function fail(text) {
  showProblems([...page.problems, text]);
  setStatus('failed', 'stopped');
}

function cancel(run) {
  run.cancelled = true;
  // A recording under way is saved as far as the run went (a replay, pictures dropped).
  stopRecording(run);
  run.stopTimer?.();
  run.wake = null;
}

// The machine's side of a wait: resolves after `milliseconds`, or at once when a key arrives.
// A cancelled run's wait never resolves, so its instance never runs again.
function hostFor(run) {
  return {
    async wait(milliseconds) {
      // The recording's encoder takes frames at its own pace; the machine waits for it rather
      // than letting its queue grow (on the virtual clock, machine time does not move meanwhile).
      if (run.recording) await run.recording.ready().catch((error) => stopRecording(run, error));
      return new Promise((resolve) => {
        if (run.cancelled) return;
        let timer = 0;
        const done = () => {
          clearTimeout(timer);
          run.wake = null;
          run.stopTimer = null;
          if (!run.cancelled) resolve();
        };
        run.wake = done;
        if (milliseconds <= 0) {
          soon(() => run.wake === done && done());
        } else {
          // Timers count whole milliseconds and would cut a fraction off: the machine would
          // then poll its clock for the rest.
          timer = setTimeout(done, Math.ceil(milliseconds));
          run.stopTimer = () => clearTimeout(timer);
        }
      });
    },
    logLine(line) {
      if (run.cancelled) return;
      page.log.push(line);
      if (verify) page.canvas.push(run.canvasHash ?? canvasHash(run.mod));
    },
    frameChanged() {
      if (run.cancelled) return;
      if (run.recording) recordFrame(run);
      // Drawn at the frame's moment, which is the machine's wait for it: a task of its own for
      // the drawing would cost more than the drawing. A hidden page draws when it shows again.
      if (!verify) return document.visibilityState === 'visible' ? draw() : drawSoon();
      draw();
      // Read back after every draw, and only then: a frame that changed nothing must still be
      // what the canvas kept from the last one.
      run.canvasHash = canvasHash(run.mod);
    },
  };
}

async function play() {
  if (current) cancel(current);
  // Whatever started this run (a click, a drop, a choice), nothing is left to click to start it.
  startButton.hidden = true;
  const run = { mod: null, wake: null, stopTimer: null, cancelled: false, recording: null, described: null };
  current = run;
  releaseKeys(false);
  page.log = [];
  page.canvas = [];
  page.runs += 1;
  setStatus('loading', 'loading…');
  let mod;
  try {
    mod = await createIntro({
      host: hostFor(run),
      instantiateWasm,
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
    });
  } catch (error) {
    if (!run.cancelled) fail(`the page's program did not start: ${error.message ?? error}`);
    return;
  }
  if (run.cancelled) return;
  run.mod = mod;
  await samplesLoaded;
  if (run.cancelled) return;

  const problems = [...notes];
  if (scaleText !== null && !scale) problems.push(`?scale=${scaleText}: not a whole factor from 1 to ${LARGEST_SCALE}`);
  run.pictures = slots;
  slots.forEach((picture, slot) => {
    const room = mod._web_picture_room(slot, picture ? picture.bytes.length : -1);
    if (picture) mod.HEAPU8.set(picture.bytes, room);
  });
  showProblems(problems);
  if (keyScript !== null) {
    const text = new TextEncoder().encode(keyScript);
    mod.HEAPU8.set(text, mod._web_keys_room(text.length));
    const problem = mod.UTF8ToString(mod._web_set_keys());
    // As the native player refuses a bad --keys: a run without the keys asked for is not the run
    // that was asked for.
    if (problem) {
      if (keyNames) keyNames.open = true;
      await describe(run);
      fail(`?keys=${keyScript}: ${problem}`);
      return;
    }
  }

  if (recordEveryRun) {
    await startRecording(run, recordEveryRun);
    if (run.cancelled) return;
  }
  page.started = performance.now();
  setStatus('playing', virtualClock ? 'playing on the virtual clock' : 'playing');
  try {
    const result = await mod.ccall('web_run', 'number', ['number', 'number'],
                                   [virtualClock ? 1 : 0, keepLog ? 1 : 0], { async: true });
    if (run.cancelled) return;
    if (result !== 0) {
      fail('the pictures could not be handed to the machine');
      return;
    }
  } catch (error) {
    if (run.cancelled) return;
    // DOS function 4Ch unwinds as a C++ exception, which reaches the page as a number (see
    // web_host.cpp); anything else is the machine failing.
    if (typeof error !== 'number') {
      await describe(run);
      fail(`the machine stopped: ${error.message ?? error}`);
      return;
    }
    mod._web_finish();
  }
  await stopRecording(run);
  releaseKeys(false);
  await describe(run);
  if (run.cancelled) return;
  setStatus('ended', shared ? 'the intro has ended: replay' : 'the intro has ended: replay, or drop pictures to see them');
}

// What the page says about a run's pictures: why the intro cannot show one as it is meant to be
// seen (and so why they cannot be shared), what the converter did, and their previews; with the
// key names. Once a run, on the inspector's instance, after the run's first frame or at its end.
function describe(run) {
  run.described ??= (async () => {
    let mod;
    try {
      mod = await inspectorInstance();
    } catch (error) {
      if (!run.cancelled) showProblems([...page.problems, `the pictures could not be looked at: ${error.message ?? error}`]);
      return;
    }
    if (run.cancelled) return;
    const problems = [];
    const shareProblems = [];
    run.pictures.forEach((picture, slot) => {
      const room = mod._web_picture_room(slot, picture ? picture.bytes.length : -1);
      if (!picture) {
        shareProblems.push(`${NAMES[slot]}: there is none`);
        return;
      }
      mod.HEAPU8.set(picture.bytes, room);
      const problem = mod.UTF8ToString(mod._web_picture_problem(slot));
      const label = picture.label === NAMES[slot] ? NAMES[slot] : `${NAMES[slot]} (${picture.label})`;
      if (problem) {
        problems.push(`${label}: ${problem}`);
        shareProblems.push(`${label}: ${problem}`);
      }
    });
    page.shareProblems = shareProblems;
    if (problems.length) showProblems([...page.problems, ...problems]);
    showNotes(run.pictures.flatMap((picture, slot) => picture?.notes?.map((note) => `${NAMES[slot]} (${picture.label}): ${note}`) ?? []));
    showKeyNames(mod);
    showSlots(mod, run.pictures);
  })();
  return run.described;
}

// Frames: the machine renders into its memory and says when the picture changed; the latest one
// is drawn at the next display frame. A held picture asks for nothing.
let drawnSerial = 0;
let drawnMod = null;
let drawPending = false;
function drawSoon() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(draw);
}
function draw() {
  drawPending = false;
  const mod = current?.mod;
  if (!mod) return;
  const serial = mod._web_frame_serial();
  if (serial === 0 || (serial === drawnSerial && mod === drawnMod)) return;
  const width = mod._web_frame_width();
  const height = mod._web_frame_height();
  const pixels = mod._web_frame_rgba();
  let whole = mod !== drawnMod;  // a new instance (a replay)
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;  // which clears the canvas
    canvas.height = height;
    fit();
    whole = true;
  }
  const bytes = new Uint8ClampedArray(mod.HEAPU8.buffer, pixels, width * height * 4);
  // Only the rows whose pixels changed colour since the canvas was last put.
  const first = whole ? 0 : mod._web_frame_unput_first();
  const end = whole ? height : mod._web_frame_unput_end();
  if (end > first) context.putImageData(new ImageData(bytes, width, height), 0, 0, 0, first, width, end - first);
  mod._web_frame_put();
  drawnSerial = serial;
  drawnMod = mod;
  page.drawn = page.frame;
  if (!current.lit && mod._web_frame_lit()) {
    current.lit = true;
    page.lit ??= { time: performance.now(), frame: page.frame };
    // The page's words about the pictures once this frame is on the screen.
    const run = current;
    requestAnimationFrame(() => setTimeout(() => describe(run)));
  }
}
// The canvas as the person sees it (its backing pixels), hashed by the module with the frame
// log's own formula.
function canvasHash(mod) {
  const { width, height } = canvas;
  mod.HEAPU8.set(context.getImageData(0, 0, width, height).data, mod._web_rgba_room(width, height));
  return mod.UTF8ToString(mod._web_hash_rgba());
}

// The frame the machine showed last, asked when wanted.
Object.defineProperty(page, 'frame', { get: () => current?.mod?._web_frame_number() ?? 0, enumerable: true });

// Whole factors of the screen's pixels (on the display's own pixels), halves below 1.
// ?scale=N gives the factor instead, but fullscreen still fits the screen.
function fit() {
  const ratio = window.devicePixelRatio || 1;
  const room = stage.getBoundingClientRect();
  const factor = scale && !document.fullscreenElement ? scale
    : Math.floor(Math.min(room.width * ratio / canvas.width, room.height * ratio / canvas.height));
  const size = Math.max(factor, 0.5) / ratio;
  canvas.style.width = `${canvas.width * size}px`;
  canvas.style.height = `${canvas.height * size}px`;
}
new ResizeObserver(fit).observe(stage);

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else {
    stage.requestFullscreen().catch((error) => showProblems([...page.problems, `no fullscreen: ${error.message}`]));
  }
}
byId('fullscreen').addEventListener('click', toggleFullscreen);

// Keys: KeyboardEvent.code names the physical key, as a make code does; the host's table turns it
// into the PC's key. An Alt press is held back until the next key shows whether it begins
// Alt+Enter, which belongs to the page, as in the native player's window.
const held = new Set();
let heldAlt = null;
let swallowed = null;  // the Enter or F11 of a fullscreen toggle, whose release goes nowhere

function sendKey(code, down) {
  const mod = current?.mod;
  if (!mod || page.state !== 'playing') return false;
  mod.stringToUTF8(code, mod._web_key_code(), KEY_CODE_BYTES);
  if (mod._web_key(down ? 1 : 0) !== 1) return false;
  current.wake?.();
  return true;
}

function press(code) {
  if (!sendKey(code, true)) return false;
  held.add(code);
  return true;
}

function isAlt(code) { return code === 'AltLeft' || code === 'AltRight'; }

function releaseKeys(tellMachine) {
  held.clear();
  heldAlt = null;
  swallowed = null;
  const mod = current?.mod;
  if (tellMachine && mod && page.state === 'playing') {
    mod._web_release_all();
    current.wake?.();
  }
}

window.addEventListener('keydown', (event) => {
  const fullscreenKey = event.code === 'F11' ||
    (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter'));
  if (fullscreenKey) {
    event.preventDefault();
    if (!event.repeat) {
      heldAlt = null;
      swallowed = event.code;
      toggleFullscreen();
    }
    return;
  }
  if (event.repeat) {  // the machine's keyboard repeats by itself
    if (held.has(event.code)) event.preventDefault();
    return;
  }
  if (heldAlt !== null && heldAlt !== event.code) {
    press(heldAlt);
    heldAlt = null;
  }
  if (isAlt(event.code) && !held.has(event.code) && page.state === 'playing') {
    heldAlt = event.code;
    event.preventDefault();
    return;
  }
  // The browser keeps its shortcuts (reload, developer tools, Ctrl or Cmd combinations); the
  // machine sees those keys all the same.
  const browserKey = event.ctrlKey || event.metaKey || event.code === 'F5' || event.code === 'F12';
  if (press(event.code) && !browserKey) event.preventDefault();
});

window.addEventListener('keyup', (event) => {
  if (event.code === swallowed) {
    swallowed = null;
    return;
  }
  if (event.code === heldAlt) {  // Alt alone after all: a key press like any other
    heldAlt = null;
    press(event.code);
  }
  if (held.delete(event.code)) {
    sendKey(event.code, false);
    event.preventDefault();
  }
});

// Keys released while the page has no focus would stay down for ever.
window.addEventListener('blur', () => releaseKeys(true));
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') releaseKeys(true);
});

// Pictures from the user: a file named kelu.dat or ra07.dat takes its own place, any other the
// first place not taken by this drop, in order; the intro starts again with them.
async function takeFiles(fileList) {
  const files = [...fileList];
  if (files.length === 0) return;
  await samplesLoaded;  // which would otherwise take the places back
  const next = slots.slice();
  const placed = new Map();
  const newNotes = [];
  for (const file of files) {
    const slot = NAMES.indexOf(file.name.toLowerCase());
    if (slot >= 0 && ![...placed.values()].includes(slot)) placed.set(file, slot);
  }
  for (const file of files) {
    if (placed.has(file)) continue;
    const slot = [0, 1].find((s) => ![...placed.values()].includes(s));
    if (slot === undefined) {
      newNotes.push(`${file.name}: left out, the intro shows two pictures`);
      continue;
    }
    placed.set(file, slot);
  }
  for (const [file, slot] of placed) {
    try {
      next[slot] = await pictureOf(file);
    } catch (error) {
      newNotes.push(`${file.name}: ${error.message}; ${NAMES[slot]} stays as it was`);
    }
  }
  slots = next;
  notes = newNotes;
  play();
}

// An ILBM file goes to the intro as it is, and so does an empty one (nothing to decode: the
// intro's reader says so). Any other image the browser can decode is converted (the converter's
// module is fetched at the first one); a file it cannot decode is refused with the browser's
// reason, as the native tool refuses a damaged image.
async function pictureOf(file) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    throw new Error(`could not be read (${error.message})`);
  }
  if (bytes.length === 0 || (bytes[0] === 0x46 && bytes[1] === 0x4f && bytes[2] === 0x52 && bytes[3] === 0x4d)) {
    return { label: file.name, bytes };
  }
  // A JPEG cut short: one browser decodes what there is, another nothing; both say it is damaged,
  // as the native tool does. Its end marker (FF D9) follows its last scan (FF DA): inside a scan
  // FF is never followed by D9, and data after the end (as some cameras add) does not matter.
  if (bytes[0] === 0xFF && bytes[1] === 0xD8 && bytes[2] === 0xFF) {
    let scan = -1;
    for (let i = bytes.length - 2; i >= 2 && scan < 0; i -= 1) if (bytes[i] === 0xFF && bytes[i + 1] === 0xDA) scan = i;
    let ended = false;
    for (let i = Math.max(scan, 2); i + 1 < bytes.length && !ended; i += 1) ended = bytes[i] === 0xFF && bytes[i + 1] === 0xD9;
    if (!ended) throw new Error('is damaged (the JPEG data ends before its end marker: the file is cut short)');
  }
  const { convertImage } = await import('./convert.js').catch((error) => {
    throw new Error(`the converter did not load (${error.message})`);
  });
  let result;
  try {
    result = await convertImage(file);
  } catch (error) {
    if (error.undecodable) throw new Error(error.message);
    throw new Error(`not converted: ${error.message}`);
  }
  return { label: file.name, bytes: result.bytes, converted: true, notes: result.notes };
}

// Each slot's picture as the player's reader decodes it, small, with what it is.
function showSlots(mod, pictures) {
  page.slots = pictures.map((picture) => picture && picture.label);
  pictures.forEach((picture, slot) => {
    const preview = byId(`preview${slot}`);
    if (!preview) return;
    const context = preview.getContext('2d', { alpha: false });
    const pixels = picture ? mod._web_picture_preview(slot) : 0;
    context.fillStyle = '#000';
    context.fillRect(0, 0, preview.width, preview.height);
    if (pixels) {
      const bytes = new Uint8ClampedArray(mod.HEAPU8.buffer, pixels, preview.width * preview.height * 4);
      context.putImageData(new ImageData(bytes, preview.width, preview.height), 0, 0);
    }
    byId(`label${slot}`).textContent = picture
      ? `${NAMES[slot]}: ${picture.label}${picture.converted ? ' (converted)' : ''}` : `${NAMES[slot]}: none`;
    byId(`save${slot}`).disabled = !picture;
  });
}

// A download named as the file the DOS program reads, or as the native player's frame log.
function save(name, parts) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
[0, 1].forEach((slot) => byId(`save${slot}`)?.addEventListener('click', () => {
  if (slots[slot]) save(NAMES[slot], [slots[slot].bytes]);
}));
byId('swap')?.addEventListener('click', () => {
  slots = [slots[1], slots[0]];
  play();
});
const saveLog = byId('savelog');
if (saveLog) {
  saveLog.hidden = !keepLog;
  saveLog.addEventListener('click', () => save('frames.jsonl', page.log));
}

const chooser = byId('files');
chooser?.addEventListener('change', () => {
  takeFiles(chooser.files);
  chooser.value = '';
});
// A shared intro plays its own pictures only.
if (!shared) {
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  window.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    takeFiles(event.dataTransfer?.files ?? []);
  });
}

// The key names that ?keys= takes, listed once from the module's own table.
const keyNames = byId('keynames');
function showKeyNames(mod) {
  const list = byId('keynamelist');
  if (list && !list.textContent) list.textContent = mod.UTF8ToString(mod._web_key_names());
}

// Sharing: the pictures on show, with the machine and this player, as one HTML file that plays
// anywhere (share.html, its markers filled), or as the DOS program with its files in a .zip.
// Pictures that the intro would not show as they are meant to be seen are not shared.
function shareRefused(what) {
  if (page.shareProblems.length === 0) return false;
  showProblems([...page.problems, `not ${what}: ${page.shareProblems.join('; ')}`]);
  return true;
}

async function fetchBytes(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

async function shareHtml() {
  if (shareRefused('shared')) return;
  try {
    let html = new TextDecoder().decode(await fetchBytes('share.html'));
    for (const slot of [0, 1]) {
      const marker = `@INTRO-PICTURE-${slot}@`;
      const at = html.indexOf(marker);
      if (at < 0) throw new Error(`share.html has no place for ${NAMES[slot]}`);
      html = html.slice(0, at) + base64Text(slots[slot].bytes) + html.slice(at + marker.length);
    }
    save('intro.html', [html]);
  } catch (error) {
    showProblems([...page.problems, `not shared: ${error.message}`]);
  }
}

async function shareDos() {
  if (shareRefused('bundled')) return;
  try {
    // The .zip writer (zip.js) is fetched at the first bundle, as the recorder at the first recording.
    const [{ zipOf }, program, readme, config] = await Promise.all(
      [import('./zip.js'), ...['dos/INTRO.COM', 'dos/README.TXT', 'dos/dosbox.conf'].map(fetchBytes)]);
    save('intro.zip', zipOf([['INTRO.COM', program], ['KELU.DAT', slots[0].bytes], ['RA07.DAT', slots[1].bytes],
                             ['README.TXT', readme], ['dosbox.conf', config]]));
  } catch (error) {
    showProblems([...page.problems, `not bundled: ${error.message}`]);
  }
}
byId('share')?.addEventListener('click', shareHtml);
byId('dos')?.addEventListener('click', shareDos);

byId('replay').addEventListener('click', () => play());

// Recording (record.js, loaded when a recording starts): the frames the machine shows, taken
// when they are shown, at their frame numbers.
const recordButton = byId('record');
let recorderModule = null;

function showRecording(run) {
  if (!recordButton) return;
  recordButton.textContent = run?.recording ? 'stop recording' : 'record';
  recordButton.setAttribute('aria-pressed', run?.recording ? 'true' : 'false');
}

async function startRecording(run, kind) {
  try {
    recorderModule ??= await import('./record.js');
    const recording = await recorderModule.startRecording(640, 480, kind);
    if (run.cancelled || run.recording) return;
    run.recording = recording;
    // Mid-run: the picture on show now is the recording's first.
    if (run.mod && run.mod._web_frame_serial() !== 0) recordFrame(run);
  } catch (error) {
    run.recording = null;
    showProblems([...page.problems, `no recording: ${error.message ?? error}`]);
  }
  showRecording(run);
}

function recordFrame(run) {
  const mod = run.mod;
  const width = mod._web_frame_width();
  const height = mod._web_frame_height();
  try {
    run.recording.take(new Uint8Array(mod.HEAPU8.buffer, mod._web_frame_rgba(), width * height * 4),
                       mod._web_frame_number(), width, height);
  } catch (error) {
    stopRecording(run, error);
  }
}

// Ends the run's recording at the frame after the one on show and saves it; with `error`, drops
// it and says why.
async function stopRecording(run, error = null) {
  const recording = run.recording;
  if (!recording) return;
  run.recording = null;
  showRecording(run);
  if (error) {
    recording.abort();
    page.recording = { error: String(error.message ?? error) };
    showProblems([...page.problems, `the recording stopped: ${page.recording.error}`]);
    return;
  }
  try {
    const end = run.mod._web_frame_number() + 1;
    const blob = await recording.finish(end);
    const name = `intro.${recording.extension}`;
    page.recording = { name, type: recording.type, codec: recording.codec, blob, first: recording.first, end };
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
  } catch (failure) {
    page.recording = { error: String(failure.message ?? failure) };
    showProblems([...page.problems, `the recording could not be saved: ${page.recording.error}`]);
  }
}

recordButton?.addEventListener('click', () => {
  const run = current;
  if (!run || page.state !== 'playing') return;
  if (run.recording) stopRecording(run);
  else startRecording(run, recordEveryRun ?? 'auto');
});

async function loadSamples() {
  if (shared) {
    slots = [0, 1].map((slot) => {
      const text = byId(`picture${slot}`)?.textContent ?? '';
      if (text.includes('@')) {
        notes.push(`${NAMES[slot]}: this file is a template, its picture was never put in`);
        return null;
      }
      return { label: NAMES[slot], bytes: base64Bytes(text) };
    });
    return;
  }
  const loaded = await Promise.all(NAMES.map(async (name, slot) => {
    const path = `samples/${name}`;
    try {
      // index.html asks for them before this script runs.
      const response = await (window.introSamples?.[slot] ?? fetch(path));
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return { label: path, bytes: new Uint8Array(await response.arrayBuffer()) };
    } catch (error) {
      notes.push(`${path}: could not be fetched (${error.message})`);
      return null;
    }
  }));
  slots = loaded;
}

// The machine is made while the samples arrive; the run waits for them before it starts.
const samplesLoaded = loadSamples();
// Keys reach a page only while it has the focus; a page opened in the background is started by
// a click, so that nothing of the first picture goes unseen.
if (virtualClock || (document.hasFocus() && document.visibilityState === 'visible')) {
  play();
} else {
  setStatus('waiting', '');
  startButton.hidden = false;
  startButton.addEventListener('click', () => play(), { once: true });
}

