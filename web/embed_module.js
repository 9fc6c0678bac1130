// rnd-api.js as the site has it: the script that emscripten linked, with
// the bytes of its WebAssembly module put into the place that the API's
// api/module.js keeps for them, as base64. So the one script carries its
// module everywhere (a page opened from a file, a worker made from a Blob,
// Node.js), and the API compiles it itself, once, into a module that it
// can hand to workers.
//
//   node web/embed_module.js linked/rnd-api.js linked/rnd-api.wasm site/rnd-api.js
'use strict';
const fs = require('fs');

const [script, wasm, out] = process.argv.slice(2);
const PLACE = "'@RND_MODULE@'";
const text = fs.readFileSync(script, 'utf8');
const at = text.indexOf(PLACE);
if (at < 0 || text.indexOf(PLACE, at + 1) >= 0) {
  console.error(`embed_module.js: ${script} must hold ${PLACE} once`);
  process.exit(1);
}
const bytes = fs.readFileSync(wasm);
fs.writeFileSync(out, text.slice(0, at) + `'${bytes.toString('base64')}'` + text.slice(at + PLACE.length));
