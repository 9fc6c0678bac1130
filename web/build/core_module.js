// The core's module as an ES module, for the API's module.js to import:
// the script that emscripten linked (it defines createRndModule), then the
// bytes of its WebAssembly module as base64, so that the one script carries
// its module everywhere (a page opened from a file, a worker made from a
// Blob, Node.js), and the API compiles it itself, once, into a module that
// it can hand to workers.
//
//   node web/build/core_module.js linked/rnd-core.js linked/rnd-core.wasm api/core.js
'use strict';
const fs = require('fs');
const path = require('path');

const [script, wasm, out] = process.argv.slice(2);
const text = fs.readFileSync(script, 'utf8');
// emscripten ends its script by handing the factory to CommonJS or AMD
// where either is there; the ES module exports it instead.
const handing = /\n?if\s*\(typeof exports\s*===\s*['"]object['"][^]*$/;
if (!/\bvar createRndModule\b/.test(text) || !handing.test(text)) {
  console.error(`core_module.js: ${script} is not the script emscripten makes of the core`);
  process.exit(1);
}
const bytes = fs.readFileSync(wasm);
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, '// Made by web/build/core_module.js from the core that emscripten linked.\n' +
  `${text.replace(handing, '\n')}` +
  `export const MODULE_TEXT = '${bytes.toString('base64')}';\n` +
  'export default createRndModule;\n');
