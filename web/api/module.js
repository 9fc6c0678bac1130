// The core's WebAssembly module: compiled once, instantiated at the first
// call, and the one way into what it writes while a call runs.
import createRndModule, { MODULE_TEXT, SIMD_MODULE_TEXT } from './core.js';

let compiled = null; // the compiled module, once asked for or handed: a promise
let handed = false; // whether it came from useModule
let module = null; // the module instantiated: a promise
let runtimeNow = null; // the module that load gives, once made
// Where the call under way takes each piece the module writes, as (stream,
// bytes): a run's streams by their names, and rnd.wav's blocks as 'wave'.
let output = null;
// A module's memory grows but never shrinks: one that a large header grew
// past this is let go once the header is freed, and the next call makes a
// new one at its first size.
const MEMORY_KEPT = 64 * 1024 * 1024;

// The core comes in two builds, the same bytes out of each: 'simd', whose
// loops over samples make four at a time with WebAssembly's SIMD, and
// 'plain', for an engine without it. A module of one function that returns
// a SIMD value: it validates only where the engine has SIMD.
const SIMD_PROBE = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // the magic, version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // one type: () -> v128
  0x03, 0x02, 0x01, 0x00, // one function of it
  0x0a, 0x16, 0x01, 0x14, 0x00, 0xfd, 0x0c, ...new Array(16).fill(0), 0x0b]); // v128.const 0
const BUILDS = ['simd', 'plain'];
let build = null; // the build chosen, once asked for

// The build of the core that this engine loads: 'simd' where it validates
// SIMD, else 'plain'.
export function coreBuild() {
  if (build === null) build = WebAssembly.validate(SIMD_PROBE) ? 'simd' : 'plain';
  return build;
}

// Loads the build named ('simd' or 'plain') in place of the one the engine
// would have, so that the tests can run each where both can be had.
// REQUIRES: no call has loaded the core yet.
export function chooseBuild(name) {
  if (!BUILDS.includes(name)) throw new TypeError(`rnd: chooseBuild takes ${BUILDS.join(' or ')}`);
  if (compiled !== null) throw new Error('rnd: the core is loaded already; chooseBuild comes first');
  build = name;
}

function moduleBytes() {
  const text = coreBuild() === 'simd' ? SIMD_MODULE_TEXT : MODULE_TEXT;
  if (typeof Buffer === 'function' && typeof process === 'object') return Buffer.from(text, 'base64');
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const letters = atob(text);
  const bytes = new Uint8Array(letters.length);
  for (let i = 0; i < letters.length; ++i) bytes[i] = letters.charCodeAt(i);
  return bytes;
}

// The compiled module, compiled at the first call: a promise of a
// WebAssembly.Module, which can be handed to a worker.
export function compiledModule() {
  if (compiled === null) {
    const compiling = new Promise((resolve) => resolve(WebAssembly.compile(moduleBytes())));
    // One that failed is compiled again when next asked for.
    compiling.catch(() => {
      if (compiled === compiling) compiled = null;
    });
    compiled = compiling;
    handed = false;
  }
  return compiled;
}

// Takes a module compiled elsewhere (a page's, handed to its worker), so
// that it is not compiled again here.
export function useModule(wasmModule) {
  if (!(wasmModule instanceof WebAssembly.Module)) throw new TypeError('rnd: useModule takes a WebAssembly.Module');
  if (compiled !== null) return;
  compiled = Promise.resolve(wasmModule);
  handed = true;
}

// The module instantiated from the compiled one; where a handed module
// cannot be, from the script's own.
function instantiated(imports) {
  return compiledModule().then((wasmModule) => WebAssembly.instantiate(wasmModule, imports)).catch((error) => {
    if (!handed) throw error;
    compiled = null;
    return compiledModule().then((wasmModule) => WebAssembly.instantiate(wasmModule, imports));
  });
}

// What a call into the module throws when the module's memory has run out:
// a RangeError with the program's own message and exit status (7). The
// module it ran out in is let go: the calls under way on it go on there,
// and the next call makes a new one.
export class OutOfMemory extends RangeError {
  constructor(text) {
    super(text.trimEnd());
    this.status = 7;
    this.text = text; // as the program writes it on standard error
  }
}

// The module, made at the first call: a promise of its runtime.
export function load() {
  if (module === null) {
    let made = null;
    module = new Promise((resolve, reject) => {
      createRndModule({
        // Not 0 asks the core to stop.
        rndOutput: (stream, bytes) => output(stream, bytes),
        rndWave: (bytes) => output('wave', bytes),
        rndOutOfMemory: (text) => {
          letGo(made);
          throw new OutOfMemory(text);
        },
        instantiateWasm: (imports, receive) => {
          instantiated(imports).then((instance) => receive(instance), reject);
          return {};
        },
      }).then((runtime) => {
        made = runtime;
        runtimeNow = runtime;
        resolve(runtime);
      }, reject);
    });
    // A module that could not be made is tried again at the next call.
    module.catch(() => {
      module = null;
    });
  }
  return module;
}

// Lets the module go: the next call makes a new one.
function letGo(runtime) {
  if (runtime === runtimeNow) {
    runtimeNow = null;
    module = null;
  }
}

// Lets the module go once a call is over, where its memory grew past what
// is kept.
export function letGoIfGrown(runtime) {
  if (runtime.HEAPU8.length > MEMORY_KEPT) letGo(runtime);
}

// Calls into the module with what it emits going to take(stream, bytes)
// for the length of the call. Each call is synchronous, so calls of runs
// under way and of plans interleave without mixing their output.
export function emitting(take, call) {
  const before = output;
  output = take;
  try {
    return call();
  } finally {
    output = before;
  }
}
