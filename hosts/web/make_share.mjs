// Makes share.html, the template of a shared intro: one HTML file holding the page's player and
// the machine (the WebAssembly module, gzipped, in base64), with a marker where each picture goes.
// The page's Share button and `intro-picture share --html` fill the markers with the pictures'
// base64, nothing else, so that both make the same file of the same pictures.
//
// The template is the page itself, index.html, so that its head, style and controls are the
// shared file's too: each part index.html marks page-only (a line "<!-- page-only -->" or
// "/* page-only */" up to the next "<!-- /page-only -->" or "/* /page-only */") is left out,
// or, marked "page-only: NAME", replaced by share.html's part NAME. Every named part must be used
// once, and a marker this script cannot read fails the build rather than reach the shared file.
//
// A file opened from file:// can load no module script of its own folder and fetch nothing, so
// everything is inline: the emscripten module's glue (an ES module ending in `export default`)
// is wrapped into a function beside the player's code, in one inline module script.
//
// Usage: node make_share.mjs PAGE PARTS GLUE PLAYER WASM OUT [TERSER]
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';

const [page, partsFile, glue, player, wasm, out, terser] = process.argv.slice(2);
const fail = (text) => {
  console.error(`make_share: ${text}`);
  process.exit(1);
};

const glueText = readFileSync(glue, 'utf8');
const exported = /export\s+default\s+([A-Za-z_$][\w$]*)\s*;?\s*$/.exec(glueText);
if (!exported) fail(`${glue} does not end in "export default NAME"`);
const playerText = readFileSync(player, 'utf8');
const importLine = /^import createIntro from '\.\/intro_web\.js';$/m;
if (!importLine.test(playerText)) fail(`${player} does not import createIntro from './intro_web.js'`);
let script = `const createIntro = (() => {\n${glueText.slice(0, exported.index)}\nreturn ${exported[1]};\n})();\n` +
  playerText.replace(importLine, '');
if (terser) script = execFileSync(terser, ['--module', '--compress', '--mangle'], { input: script, maxBuffer: 1 << 26 }).toString();
// An inline script ends at the first "</script": the code must not hold one.
if (/<\/script/i.test(script)) fail('the player\'s code holds "</script"');

const lines = (file) => readFileSync(file, 'utf8').replace(/\n$/, '').split('\n');

// share.html's parts by name, each from its "<!-- part: NAME -->" line to the next; the lines
// before the first are the file's own comment.
const parts = new Map();
let part = null;
for (const line of lines(partsFile)) {
  const header = /^<!-- part: ([\w-]+) -->$/.exec(line);
  if (header) {
    if (parts.has(header[1])) fail(`${partsFile} has two parts ${header[1]}`);
    part = [];
    parts.set(header[1], part);
  } else if (part) {
    part.push(line);
  }
}

const open = /^\s*(?:<!--|\/\*) page-only(?:: ([\w-]+))? (?:-->|\*\/)$/;
const close = /^\s*(?:<!--|\/\*) \/page-only (?:-->|\*\/)$/;
const used = new Set();
const kept = [];
let region = null;  // the name of the page-only part being left out ('' without one)
for (const [number, line] of lines(page).entries()) {
  const opening = open.exec(line);
  if (opening) {
    if (region !== null) fail(`${page}:${number + 1}: a page-only part inside another`);
    region = opening[1] ?? '';
    if (region) {
      if (!parts.has(region)) fail(`${page}:${number + 1}: ${partsFile} has no part ${region}`);
      if (used.has(region)) fail(`${page}:${number + 1}: part ${region} is used twice`);
      used.add(region);
      kept.push(...parts.get(region));
    }
  } else if (close.test(line)) {
    if (region === null) fail(`${page}:${number + 1}: the end of a page-only part that was not begun`);
    region = null;
  } else if (region === null) {
    kept.push(line);
  }
}
if (region !== null) fail(`${page}: a page-only part has no end`);
for (const name of parts.keys()) if (!used.has(name)) fail(`${page} has no place for ${partsFile}'s part ${name}`);
let html = kept.join('\n') + '\n';
if (html.includes('page-only')) fail(`${page} holds a page-only marker that is not one line of its own`);
for (const marker of ['@INTRO-PICTURE-0@', '@INTRO-PICTURE-1@']) {
  const at = html.indexOf(marker);
  if (at < 0 || html.indexOf(marker, at + 1) >= 0) fail(`the template must hold ${marker} once`);
}

const machine = gzipSync(readFileSync(wasm), { level: 9 }).toString('base64');
for (const [marker, text] of [['@MACHINE@', machine], ['@PLAYER@', script]]) {
  const at = html.indexOf(marker);
  if (at < 0 || html.indexOf(marker, at + 1) >= 0) fail(`the template must hold ${marker} once`);
  html = html.slice(0, at) + text + html.slice(at + marker.length);
}
writeFileSync(out, html);
