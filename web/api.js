// The JavaScript API of rnd, after the module that emscripten made of the
// program's core (createRndModule). One classic script for a page
// (<script src="rnd-api.js">, then rnd.generate), a worker (importScripts)
// and Node.js (require(".../rnd-api.js").generate).
//
//   generate({args, clock, header, onProgress}) resolves to
//   {status, session, picture, console, messages}
//
// args: the arguments after the program's name, as strings; clock: the
// POSIX time in seconds that the run is seeded from when no --seed is given;
// header: the bytes of header.xml as a Uint8Array, or null for none;
// onProgress (optional): called with the part of the session written so
// far, from 0 to 1. The result is what the program gives in a folder that
// holds that header at that second: its exit status, the bytes of rnd.nps and
// of rnd.svg (null when none was made) as Uint8Arrays, and its standard
// output and standard error as strings.
//
//   memoryBytes() resolves to the size of the module's memory, which the
//   benchmarks follow from session to session.
(function (exports) {
  'use strict';

  // The numbers of the streams the module writes to, as rnd_web.cc has them.
  const SESSION = 0;
  const PICTURE = 1;
  const CONSOLE = 2;
  const MESSAGES = 3;

  let module = null;
  let output = null; // where the run under way takes each piece the module writes

  function load() {
    if (module === null) {
      module = createRndModule({
        rndOutput: (stream, bytes) => output(stream, bytes),
      });
    }
    return module;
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

  async function generate({ args = [], clock = Date.now() / 1000, header = null, onProgress } = {}) {
    const runtime = await load();
    const list = encodedArguments(Array.from(args, String));
    const headerBytes = header === null ? null : new Uint8Array(header);
    const chunks = [[], [], [], []];
    const progress = typeof onProgress === 'function' ? progressOf(onProgress) : null;
    let madePicture = false;
    output = (stream, bytes) => {
      chunks[stream].push(bytes);
      if (stream === PICTURE) madePicture = true;
      if (stream === SESSION && progress !== null) progress(bytes);
    };
    const argumentsAt = runtime._malloc(list.bytes.length);
    const headerAt = headerBytes === null ? 0 : runtime._malloc(Math.max(1, headerBytes.length));
    let status;
    try {
      runtime.HEAPU8.set(list.bytes, argumentsAt);
      if (headerBytes !== null) runtime.HEAPU8.set(headerBytes, headerAt);
      status = runtime._rnd_generate(argumentsAt, list.count, Number(clock), headerAt,
        headerBytes === null ? 0 : headerBytes.length);
    } finally {
      runtime._free(argumentsAt);
      if (headerAt !== 0) runtime._free(headerAt);
      output = null;
    }
    const decoder = new TextDecoder();
    return {
      status,
      session: joined(chunks[SESSION]),
      picture: madePicture ? joined(chunks[PICTURE]) : null,
      console: decoder.decode(joined(chunks[CONSOLE])),
      messages: decoder.decode(joined(chunks[MESSAGES])),
    };
  }

  async function memoryBytes() {
    return (await load()).HEAPU8.length;
  }

  exports.generate = generate;
  exports.memoryBytes = memoryBytes;
})(typeof module === 'object' && module.exports ? (module.exports = {}) :
  (self.rnd = self.rnd || {}));
