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
//   memoryBytes() resolves to the size of the module's memory, which the
//   benchmarks follow from session to session.
(function (exports) {
  'use strict';

  // The most header bytes a run takes: the module's memory must hold them
  // beside the run itself.
  const HEADER_LIMIT = 256 * 1024 * 1024;

  let module = null;
  let output = null; // where the run under way takes each piece the module writes

  function load() {
    if (module === null) {
      module = createRndModule({
        // Not 0 asks the core to stop.
        rndOutput: (stream, bytes) => output(stream, bytes),
      });
    }
    return module;
  }

  // A Blob that takes bytes as they come: each piece copied once out of the
  // module's memory, and the pieces gathered every so often into the Blob
  // so far, which a new Blob refers to without copying it. So the session is
  // held once, never beside a second whole copy.
  function blobBuilder() {
    const gathered = 64;
    let whole = new Blob([]);
    let pieces = [];
    return {
      add(bytes) {
        pieces.push(new Blob([bytes]));
        if (pieces.length < gathered) return;
        whole = new Blob([whole, ...pieces]);
        pieces = [];
      },
      blob() {
        return new Blob([whole, ...pieces], { type: 'application/octet-stream' });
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
    const chunks = { picture: [], console: [], messages: [] };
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
      chunks[stream].push(bytes.slice());
      if (stream === 'picture') madePicture = true;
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
    const decoder = new TextDecoder();
    return {
      status,
      finished: runtime._rnd_session_finished(status) !== 0,
      session: session !== null ? session.blob() : null,
      picture: madePicture ? joined(chunks.picture) : null,
      console: onConsole === undefined ? decoder.decode(joined(chunks.console)) : null,
      messages: decoder.decode(joined(chunks.messages)),
    };
  }

  async function memoryBytes() {
    return (await load()).HEAPU8.length;
  }

  exports.generate = generate;
  exports.memoryBytes = memoryBytes;
})(typeof module === 'object' && module.exports ? (module.exports = {}) :
  (self.rnd = self.rnd || {}));
