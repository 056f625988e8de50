// Copies index.html into the page as it is served: without its comments (the page-only markers
// and the notes for whoever edits it), the lines' indentation and the style sheet's spaces, which are a tenth of
// the file and every byte of them fetched before the first frame. The page's <pre> is filled by
// the script, so no text whose spaces matter is touched.
//
// Usage: node page_html.mjs IN OUT
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const html = readFileSync(input, 'utf8')
  .replace(/<!--[\s\S]*?-->/g, '')
  .replace(/\/\*[\s\S]*?\*\//g, '')
  .split('\n').map((line) => line.trim()).filter((line) => line !== '').join('\n')
  // and in the style sheet, the spaces around its punctuation
  .replace(/<style>[\s\S]*?<\/style>/, (style) => style.replace(/\s*([{};,>])\s*/g, '$1').replace(/:\s+/g, ':').replace(/;}/g, '}'));
if (/<pre[^>]*>[^<]/.test(html)) {
  console.error(`page_html: ${input} has text in a <pre>, whose spaces this copy would change`);
  process.exit(1);
}
writeFileSync(output, `${html}\n`);
