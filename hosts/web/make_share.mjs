// Makes share.html, the template of a shared intro: one HTML file holding the page's player and
// the machine (the WebAssembly module, gzipped, in base64), with a marker where each picture goes.
// The page's Share button and `intro-picture share --html` fill the markers with the pictures'
// base64, nothing else, so that both make the same file of the same pictures.
//
// A file opened from file:// can load no module script of its own folder and fetch nothing, so
// everything is inline: the emscripten module's glue (an ES module ending in `export default`)
// is wrapped into a function beside the player's code, in one inline module script.
//
// Usage: node make_share.mjs TEMPLATE GLUE PLAYER WASM OUT [TERSER]
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';

const [template, glue, player, wasm, out, terser] = process.argv.slice(2);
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

const machine = gzipSync(readFileSync(wasm), { level: 9 }).toString('base64');
let html = readFileSync(template, 'utf8');
for (const [marker, text] of [['@MACHINE@', machine], ['@PLAYER@', script]]) {
  const at = html.indexOf(marker);
  if (at < 0 || html.indexOf(marker, at + 1) >= 0) fail(`${template} must hold ${marker} once`);
  html = html.slice(0, at) + text + html.slice(at + marker.length);
}
writeFileSync(out, html);
