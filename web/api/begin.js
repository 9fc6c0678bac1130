// The JavaScript API of rnd (plan, stream, generate, renderTones, toneSpan),
// after the module emscripten made of the core: one classic script for a
// page, a worker and Node.js. docs/web.md says what each takes and gives.
// The build puts the files of web/api/ one after another after the module,
// in the order web/CMakeLists.txt lists them, as one function: this file
// opens it and end.js closes it, so that what one defines the others use.
(function (exports) {
  'use strict';
