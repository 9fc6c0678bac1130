// The core's module as an ES module, for the API's module.js to import:
// the script that emscripten linked (it defines createRndModule), then the
// bytes of its two WebAssembly builds as base64, the plain one and the one
// with SIMD, so that the one script carries its module everywhere (a page
// opened from a file, a worker made from a Blob, Node.js), and the API
// compiles the one the engine takes itself, once, into a module that it can
// hand to workers. The two builds are linked from the same sources with the
// same exports, so their scripts differ only in the name of the file they
// would load, which the API never loads: one script serves both.
//
//   node web/build/core_module.js linked/rnd-core.js linked/rnd-core.wasm \
//     linked/rnd-core-simd.js linked/rnd-core-simd.wasm api/core.js
'use strict';
const fs = require('fs');
const path = require('path');

const [script, wasm, simdScript, simdWasm, out] = process.argv.slice(2);
const text = fs.readFileSync(script, 'utf8');
// emscripten ends its script by handing the factory to CommonJS or AMD
// where either is there; the ES module exports it instead.
const handing = /\n?if\s*\(typeof exports\s*===\s*['"]object['"][^]*$/;
if (!/\bvar createRndModule\b/.test(text) || !handing.test(text)) {
  console.error(`core_module.js: ${script} is not the script emscripten makes of the core`);
  process.exit(1);
}
const named = (file) => `"${path.basename(file)}"`;
const simdText = fs.readFileSync(simdScript, 'utf8').split(named(simdWasm)).join(named(wasm));
if (simdText !== text) {
  console.error(`core_module.js: ${simdScript} is not ${script} but for its file's name: the builds differ`);
  process.exit(1);
}
const base64 = (file) => fs.readFileSync(file).toString('base64');
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, '// Made by web/build/core_module.js from the core that emscripten linked.\n' +
  `${text.replace(handing, '\n')}` +
  `export const MODULE_TEXT = '${base64(wasm)}';\n` +
  `export const SIMD_MODULE_TEXT = '${base64(simdWasm)}';\n` +
  'export default createRndModule;\n');
