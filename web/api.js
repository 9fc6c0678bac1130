// The JavaScript API of rnd, after the module that emscripten made of the
// program's core (createRndModule). One classic script for a page
// (<script src="rnd-api.js">, then rnd.generate), a worker (importScripts)
// and Node.js (require(".../rnd-api.js").generate).
//
//   generate({args, clock, header, onProgress, onSession, onConsole, signal}) resolves to
//   {status, finished, session, picture, console, messages}
//
// args: the arguments after the program's name, an array of strings; clock:
// the POSIX time in seconds that the run is seeded from when no --seed is
// given, a finite number; header: the bytes of header.xml as a Uint8Array or
// an ArrayBuffer, or null for none. Optional: onProgress, called with the
// part of the session written so far, from 0 to 1; onSession, called with
// each piece of rnd.nps in order as it is written, for a caller that keeps
// the session elsewhere than in memory (the piece is a Uint8Array that views
// the module's memory and is valid only during the call: copy what is to be
// kept, with slice()); onConsole, the same for the console text, which then
// is null in the result (a long session has a console line a segment); signal, an
// AbortSignal that stops the run. The result is what the program gives in a
// folder that holds that header at that second: its exit status, whether
// rnd.nps was finished, rnd.nps as a Blob (null with onSession; its bytes
// with arrayBuffer() or stream()), the bytes of rnd.svg as a Uint8Array
// (null when none was made), and its standard output and standard error as
// strings.
//
// A callback that throws, or the signal, stops the run: the core unwinds as
// after a failed write, and the call rejects with that error (or the
// signal's reason). Wrong types reject with a TypeError.
//
//   renderTones({args, clock, start, seconds, sampleRate}) resolves to
//   {left, right, sampleRate, start, heard}
//
// The tone track of the session that generate makes with the same args and
// clock (the header makes no difference to it), rendered by the core: the
// left ear at the carrier less half the beat frequency, the right ear at the
// carrier plus half, sine waves of amplitude 1 that run on without a click
// from segment to segment; silence where a frequency is below 20 Hz or at or
// above half the sample rate, and after the session's end (a tone starts at
// its zero after silence and runs on to its zero before it, half a cycle at
// the most). start: seconds
// from the session's start (0 by default), rounded to the nearest sample;
// seconds: how much, at most 600; sampleRate: samples a second, a whole
// number from 3000 to 768000 (44100 by default). left and right are
// Float32Arrays of the same length; heard is how many of their samples lie
// within the session. Samples depend only on their place in the session,
// so stretches rendered one after another join as one. Arguments that make
// no session (the usage text, a refusal) reject with a RangeError:
// generate says why.
//
//   toneSpan({args, clock, sampleRate}) resolves to {seconds, silent, oneEar}
//
// How long that tone track is, how much of it has no tone in either ear and
// how much in one ear only, in seconds.
//
//   memoryBytes() resolves to the size of the module's memory, which the
//   benchmarks follow from session to session.
//
//   compiledModule() resolves to the WebAssembly.Module of the core,
//   compiled once; useModule(module) takes one compiled elsewhere (the
//   page's, handed to a worker with postMessage), so that the core is not
//   compiled again; it counts only before the first call of the API, and
//   one that cannot be instantiated is given up for the script's own.
//   warmUp() resolves once a small session has been made and thrown away,
//   so that the calls after it find the module instantiated and its code
//   run. On a page, the script compiles its module as it loads, and warms
//   up once the page is idle.
(function (exports) {
  'use strict';

  // The most header bytes a run takes: the module's memory must hold them
  // beside the run itself.
  const HEADER_LIMIT = 256 * 1024 * 1024;

  // The bytes of the core's WebAssembly module, as base64: put here by the
  // build (embed_module.js).
  const MODULE_TEXT = '@RND_MODULE@';

  let compiled = null; // the compiled module, once asked for or handed: a promise
  let handed = false; // whether it came from useModule
  let module = null; // the module instantiated: a promise
  let output = null; // where the run under way takes each piece the module writes

  function moduleBytes() {
    if (typeof Buffer === 'function' && typeof process === 'object') return Buffer.from(MODULE_TEXT, 'base64');
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(MODULE_TEXT);
    const text = atob(MODULE_TEXT);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function compiledModule() {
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

  function useModule(wasmModule) {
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

  function load() {
    if (module === null) {
      module = new Promise((resolve, reject) => {
        createRndModule({
          // Not 0 asks the core to stop.
          rndOutput: (stream, bytes) => output(stream, bytes),
          instantiateWasm: (imports, receive) => {
            instantiated(imports).then((instance) => receive(instance), reject);
            return {};
          },
        }).then(resolve, reject);
      });
      // A module that could not be made is tried again at the next call.
      module.catch(() => {
        module = null;
      });
    }
    return module;
  }

  // A Blob that takes bytes as they come: each piece copied out of the
  // module's memory into a staging buffer, and the buffer, once full, copied
  // into a new Blob that refers to the Blob so far without copying it. So
  // the session is held once, beside one staging buffer. A browser's cost is
  // in each Blob made (a Blob of 128 KiB pieces took several times as long
  // as the module's run), so the buffer is large; its pages are touched
  // only as far as a session fills them, and it is kept from run to run, so
  // that they are not touched afresh each time.
  const STAGING = 16 * 1024 * 1024;
  let spareStaging = null;
  function blobBuilder() {
    let whole = new Blob([]);
    let staging = null;
    let used = 0;
    const gather = () => {
      if (used === 0) return;
      whole = new Blob([whole, staging.subarray(0, used)]);
      used = 0;
    };
    return {
      add(bytes) {
        if (staging === null) {
          staging = spareStaging || new Uint8Array(STAGING);
          spareStaging = null;
        }
        if (used + bytes.length > staging.length) gather();
        if (bytes.length > staging.length) {
          whole = new Blob([whole, bytes]);
          return;
        }
        staging.set(bytes, used);
        used += bytes.length;
      },
      blob() {
        gather();
        if (staging !== null) spareStaging = staging;
        staging = null;
        return new Blob([whole], { type: 'application/octet-stream' });
      },
    };
  }

  // UTF-8 text that comes in pieces, a character perhaps split between two.
  function textBuilder() {
    const decoder = new TextDecoder();
    const parts = [];
    return {
      add(bytes) {
        parts.push(decoder.decode(bytes, { stream: true }));
      },
      text() {
        parts.push(decoder.decode());
        return parts.join('');
      },
    };
  }

  function joined(chunks) {
    let size = 0;
    for (const chunk of chunks) size += chunk.length;
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

  // The program's arguments as the module takes them: each as UTF-8 with a
  // NUL byte after it, the program's name first.
  function encodedArguments(args) {
    const encoder = new TextEncoder();
    const parts = ['rnd', ...args].map((argument) => {
      if (argument.includes('\0')) {
        throw new TypeError('rnd: an argument cannot hold a NUL character');
      }
      return encoder.encode(argument + '\0');
    });
    return { bytes: joined(parts), count: parts.length };
  }

  // Follows the session's bytes as they come: its length in minutes from
  // <length>, and how far it has got from the start time of the last point
  // record seen.
  function progressOf(onProgress) {
    const decoder = new TextDecoder();
    let minutes = null;
    return (bytes) => {
      if (minutes === null) {
        const length = /<length>(-?\d+)<\/length>/.exec(decoder.decode(bytes));
        if (length === null) return;
        minutes = Number(length[1]);
      }
      const tail = decoder.decode(bytes.subarray(Math.max(0, bytes.length - 4096)));
      const at = tail.lastIndexOf('<time>');
      if (at < 0 || minutes <= 0) return;
      const time = parseFloat(tail.slice(at + 6));
      if (Number.isFinite(time)) onProgress(Math.min(1, Math.max(0, time / minutes)));
    };
  }

  // The options as generate takes them, or a TypeError that names the one
  // that is wrong.
  function checked({ args = [], clock = Date.now() / 1000, header = null, onProgress, onSession, onConsole, signal } = {}) {
    if (!Array.isArray(args) || !args.every((arg) => typeof arg === 'string')) {
      throw new TypeError('rnd: args must be an array of strings');
    }
    if (typeof clock !== 'number' || !Number.isFinite(clock)) {
      throw new TypeError('rnd: clock must be a finite number');
    }
    let headerBytes = null;
    if (header instanceof Uint8Array) headerBytes = header;
    else if (header instanceof ArrayBuffer) headerBytes = new Uint8Array(header);
    else if (header !== null) throw new TypeError('rnd: header must be a Uint8Array, an ArrayBuffer or null');
    for (const [name, value] of [['onProgress', onProgress], ['onSession', onSession], ['onConsole', onConsole]]) {
      if (value !== undefined && typeof value !== 'function') {
        throw new TypeError(`rnd: ${name} must be a function`);
      }
    }
    if (signal !== undefined && (signal === null || typeof signal.aborted !== 'boolean')) {
      throw new TypeError('rnd: signal must be an AbortSignal');
    }
    if (headerBytes !== null && headerBytes.length > HEADER_LIMIT) {
      throw new RangeError(`rnd: the header is ${headerBytes.length} bytes; the most it can be is ${HEADER_LIMIT}`);
    }
    return { args, clock, headerBytes, onProgress, onSession, onConsole, signal };
  }

  async function generate(options) {
    const { args, clock, headerBytes, onProgress, onSession, onConsole, signal } = checked(options);
    if (signal !== undefined && signal.aborted) throw signal.reason;
    const runtime = await load();
    const list = encodedArguments(args);
    const chunks = { picture: [] };
    // The console and the messages decoded as they come, straight from the
    // module's memory: a long session's console is several megabytes.
    const texts = { console: textBuilder(), messages: textBuilder() };
    const session = onSession === undefined ? blobBuilder() : null;
    const progress = onProgress === undefined ? null : progressOf(onProgress);
    let madePicture = false;
    let stopped = null; // why the caller stopped the run: {error}
    output = (stream, bytes) => {
      if (stopped !== null) return 1;
      try {
        if (stream === 'session') {
          if (signal !== undefined && signal.aborted) throw signal.reason;
          if (session !== null) session.add(bytes);
          else onSession(bytes);
          if (progress !== null) progress(bytes);
          return 0;
        }
        if (stream === 'console' && onConsole !== undefined) {
          onConsole(bytes);
          return 0;
        }
      } catch (error) {
        stopped = { error };
        return 1;
      }
      if (stream === 'picture') {
        chunks.picture.push(bytes.slice());
        madePicture = true;
      } else texts[stream].add(bytes);
      return 0;
    };
    const argumentsAt = runtime._malloc(list.bytes.length);
    const headerAt = headerBytes === null ? 0 : runtime._malloc(Math.max(1, headerBytes.length));
    let status;
    try {
      if (argumentsAt === 0 || (headerBytes !== null && headerAt === 0)) {
        throw new RangeError(`rnd: the module has no room for a header of ${headerBytes.length} bytes`);
      }
      runtime.HEAPU8.set(list.bytes, argumentsAt);
      if (headerBytes !== null) runtime.HEAPU8.set(headerBytes, headerAt);
      status = runtime._rnd_generate(argumentsAt, list.count, clock, headerAt,
        headerBytes === null ? 0 : headerBytes.length);
    } finally {
      if (argumentsAt !== 0) runtime._free(argumentsAt);
      if (headerAt !== 0) runtime._free(headerAt);
      output = null;
    }
    if (stopped !== null) throw stopped.error;
    if (signal !== undefined && signal.aborted) throw signal.reason;
    return {
      status,
      finished: runtime._rnd_session_finished() !== 0,
      session: session !== null ? session.blob() : null,
      picture: madePicture ? joined(chunks.picture) : null,
      console: onConsole === undefined ? texts.console.text() : null,
      messages: texts.messages.text(),
    };
  }

  // The arguments and clock of a tone request, checked as generate's are,
  // and its sample rate.
  function checkedTones({ args = [], clock = Date.now() / 1000, sampleRate = 44100 } = {}) {
    const { args: checkedArgs, clock: checkedClock } = checked({ args, clock });
    if (!Number.isInteger(sampleRate) || sampleRate < 3000 || sampleRate > 768000) {
      throw new TypeError('rnd: sampleRate must be a whole number from 3000 to 768000');
    }
    return { list: encodedArguments(checkedArgs), clock: checkedClock, sampleRate };
  }

  function noSession() {
    return new RangeError('rnd: these arguments make no session; generate() gives the program\'s message');
  }

  // Calls body with the arguments copied into the module, then frees them.
  function withArguments(runtime, list, body) {
    const at = runtime._malloc(list.bytes.length);
    if (at === 0) throw new RangeError('rnd: the module has no room for the arguments');
    try {
      runtime.HEAPU8.set(list.bytes, at);
      return body(at);
    } finally {
      runtime._free(at);
    }
  }

  async function renderTones(options = {}) {
    const { list, clock, sampleRate } = checkedTones(options);
    const { start = 0, seconds } = options;
    if (typeof start !== 'number' || !Number.isFinite(start) || start < 0) {
      throw new TypeError('rnd: start must be a number of seconds, 0 or more');
    }
    if (typeof seconds !== 'number' || !(seconds >= 0 && seconds <= 600)) {
      throw new TypeError('rnd: seconds must be a number from 0 to 600');
    }
    const runtime = await load();
    const first = Math.round(start * sampleRate);
    const frames = Math.round(seconds * sampleRate);
    const samplesAt = runtime._malloc(Math.max(1, frames) * 8);
    if (samplesAt === 0) throw new RangeError('rnd: the module has no room for the samples');
    try {
      const heard = withArguments(runtime, list, (argumentsAt) =>
        runtime._rnd_tones(argumentsAt, list.count, clock, sampleRate, first, frames, samplesAt, samplesAt + frames * 4));
      if (heard < 0) throw noSession();
      const from = samplesAt / 4;
      return {
        left: runtime.HEAPF32.slice(from, from + frames),
        right: runtime.HEAPF32.slice(from + frames, from + 2 * frames),
        sampleRate, start: first / sampleRate, heard,
      };
    } finally {
      runtime._free(samplesAt);
    }
  }

  async function toneSpan(options = {}) {
    const { list, clock, sampleRate } = checkedTones(options);
    const runtime = await load();
    const spanAt = runtime._malloc(3 * 8);
    if (spanAt === 0) throw new RangeError('rnd: the module has no room');
    try {
      const status = withArguments(runtime, list, (argumentsAt) =>
        runtime._rnd_tone_span(argumentsAt, list.count, clock, sampleRate, spanAt));
      if (status !== 0) throw noSession();
      const [length, silent, oneEar] = runtime.HEAPF64.slice(spanAt / 8, spanAt / 8 + 3);
      return { seconds: length / sampleRate, silent: silent / sampleRate, oneEar: oneEar / sampleRate };
    } finally {
      runtime._free(spanAt);
    }
  }

  async function memoryBytes() {
    return (await load()).HEAPU8.length;
  }

  // A default session of a fixed seed, its bytes made as a caller's are.
  async function warmUp() {
    await generate({ args: ['--seed:1766361600'], clock: 0 });
  }

  exports.generate = generate;
  exports.renderTones = renderTones;
  exports.toneSpan = toneSpan;
  exports.memoryBytes = memoryBytes;
  exports.compiledModule = compiledModule;
  exports.useModule = useModule;
  exports.warmUp = warmUp;

  // On a page: compiled at once, beside the page's loading, and warmed up
  // once the page is idle. A failure here is left to the first call, which
  // tries again and says why.
  if (typeof document === 'object' && typeof window === 'object') {
    compiledModule().catch(() => {});
    const idle = typeof requestIdleCallback === 'function' ? (run) => requestIdleCallback(run, { timeout: 1000 })
      : (run) => setTimeout(run, 100);
    const warm = () => idle(() => warmUp().catch(() => {}));
    if (document.readyState === 'complete') warm();
    else window.addEventListener('load', warm, { once: true });
  }
})(typeof module === 'object' && module.exports ? (module.exports = {}) :
  (self.rnd = self.rnd || {}));
