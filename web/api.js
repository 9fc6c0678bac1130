// The JavaScript API of rnd (plan, stream, generate, renderTones, toneSpan),
// after the module emscripten made of the core: one classic script for a
// page, a worker and Node.js. docs/web.md says what each takes and gives.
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
  let runtimeNow = null; // the module that load gives, once made
  // A module's memory grows but never shrinks: one that a large header grew
  // past this is let go once the header is freed, and the next call makes a
  // new one at its first size.
  const MEMORY_KEPT = 64 * 1024 * 1024;
  let waveOutput = null; // where the rnd.wav under way takes each block the module writes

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
          rndWave: (bytes) => waveOutput(bytes),
          instantiateWasm: (imports, receive) => {
            instantiated(imports).then((instance) => receive(instance), reject);
            return {};
          },
        }).then((runtime) => {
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

  // Whether a buffer was transferred away, which leaves it empty.
  function detached(buffer) {
    if (typeof buffer.detached === 'boolean') return buffer.detached;
    try {
      new Uint8Array(buffer); // eslint-disable-line no-new
      return false;
    } catch (error) {
      return true;
    }
  }

  // The options as generate takes them, or a TypeError that names the one
  // that is wrong.
  function checked(options = {}) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('rnd: the options must be an object, such as {args: []}');
    }
    const { args = [], clock = Date.now() / 1000, header = null, onProgress, onSession, onConsole, signal } = options;
    if (!Array.isArray(args) || !args.every((arg) => typeof arg === 'string')) {
      throw new TypeError('rnd: args must be an array of strings');
    }
    if (typeof clock !== 'number' || !Number.isFinite(clock)) {
      throw new TypeError('rnd: clock must be a finite number');
    }
    let headerBytes = null;
    if (header !== null && (header instanceof ArrayBuffer || header instanceof Uint8Array) &&
      header.byteLength === 0 && detached(header instanceof ArrayBuffer ? header : header.buffer)) {
      throw new TypeError('rnd: header is a buffer that was handed elsewhere (detached)');
    }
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

  // Calls into the module with what it emits going to take(stream, bytes)
  // for the length of the call. Each call is synchronous, so calls of runs
  // under way and of plans interleave without mixing their output.
  function emitting(take, call) {
    const before = output;
    output = take;
    try {
      return call();
    } finally {
      output = before;
    }
  }

  // The arguments and the header copied into the module's memory, for as
  // long as a run or a plan needs them; free() gives them back.
  function placed(runtime, list, headerBytes) {
    const argumentsAt = runtime._malloc(list.bytes.length);
    const headerAt = headerBytes === null ? 0 : runtime._malloc(Math.max(1, headerBytes.length));
    const free = () => {
      if (argumentsAt !== 0) runtime._free(argumentsAt);
      if (headerAt !== 0) runtime._free(headerAt);
      if (runtime.HEAPU8.length > MEMORY_KEPT && runtime === runtimeNow) {
        runtimeNow = null;
        module = null;
      }
    };
    if (argumentsAt === 0 || (headerBytes !== null && headerAt === 0)) {
      free();
      throw new RangeError(`rnd: the module has no room for a header of ${headerBytes === null ? 0 : headerBytes.length} bytes`);
    }
    runtime.HEAPU8.set(list.bytes, argumentsAt);
    if (headerBytes !== null) runtime.HEAPU8.set(headerBytes, headerAt);
    return {
      call: (name, clock) => runtime[name](argumentsAt, list.count, clock, headerAt,
        headerBytes === null ? 0 : headerBytes.length),
      free,
    };
  }

  function planIn(runtime, where, clock) {
    const decoder = new TextDecoder();
    let text = '';
    emitting((stream, bytes) => {
      if (stream === 'plan') text += decoder.decode(bytes, { stream: true });
      return 0;
    }, () => where.call('_rnd_plan', clock));
    return JSON.parse(text + decoder.decode()); // the plan, as the core gives it
  }

  // plan({args, clock, header}) resolves, without writing the session, to
  // what a run of the same options does: {status, usage, seed, segments,
  // bytes, seconds, picture, header: {kind, markup, bytes}, refusal}.
  // status is the run's exit status (a header the copy refuses gives 5);
  // seed the seed as a string of digits; bytes the exact size of rnd.nps;
  // seconds the length of the tone track; header.kind one of 'none',
  // 'empty', 'text', 'utf-16', 'utf-32', 'not-text', header.markup whether
  // it starts with '<', header.bytes the size of its copy. refusal is null,
  // or {option, which ('min', 'max' or 'both'), settings (the names of the
  // values refused), reason, message (the program's own) and the numbers
  // that go with it: limit, or longestSegment and mostMinutes, or lowest
  // and highest}.
  async function plan(options) {
    const { args, clock, headerBytes } = checked(options);
    const runtime = await load();
    const where = placed(runtime, encodedArguments(args), headerBytes);
    try {
      return planIn(runtime, where, clock);
    } finally {
      where.free();
    }
  }

  // How often a run gives the event loop a turn, at the least: so that a
  // click, a timer and an AbortSignal are seen while it runs.
  const TURN_MS = 15;
  // The most one step of the core writes of rnd.nps: its buffer, and the
  // part of a page it keeps back.
  const PIECE_ROOM = 132 * 1024;
  // The size of each buffer a session is gathered in, for generate.
  const GATHERED = 16 * 1024 * 1024;
  const aTurn = typeof setImmediate === 'function' ? () => new Promise((resolve) => setImmediate(resolve))
    : typeof MessageChannel === 'function' ? () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    })
      : () => new Promise((resolve) => setTimeout(resolve, 0));

  // Whether the platform has streams of bytes, which a reader can read into
  // pieces of its own size.
  const BYTE_STREAMS = (() => {
    try {
      new ReadableStream({ type: 'bytes' }); // eslint-disable-line no-new
      return true;
    } catch (error) {
      return false;
    }
  })();

  // stream({args, clock, header, signal, onConsole}) resolves, before the
  // session is written, to {plan, session, done}: plan as plan() gives it;
  // session a ReadableStream of rnd.nps's bytes that the core writes only as
  // it is read (a reader that reads slowly holds the core, so memory stays
  // the same for any length; with a BYOB reader, in pieces of any size);
  // done a promise of {status, finished, picture, geometry, console,
  // messages}: the exit status, whether rnd.nps was finished, the bytes of
  // rnd.svg (or null) with where its panels stand ({width, height, left,
  // right, minutes, top, bottom, panels}, in its own units), and the
  // standard output (null with onConsole, which takes each piece of it) and
  // standard error as text. Cancelling the stream, or the signal, stops the
  // run and rejects done.
  async function stream(options) {
    const { args, clock, headerBytes, signal, onConsole } = checked(options);
    if (signal !== undefined && signal.aborted) throw signal.reason;
    const runtime = await load();
    const where = placed(runtime, encodedArguments(args), headerBytes);
    let job = 0;
    let thePlan;
    try {
      thePlan = planIn(runtime, where, clock);
    } catch (error) {
      where.free();
      throw error;
    }
    const texts = { console: textBuilder(), messages: textBuilder() };
    const reportDecoder = new TextDecoder();
    const pictures = [];
    let reportText = '';
    let pending = []; // pieces of rnd.nps written and not yet read
    // A reader's own buffer, being filled straight from the module's memory:
    // {request, filled}, while a piece is made for a reader of bytes.
    let into = null;
    let stopped = null; // {error} that ends the run
    const take = (name, bytes) => {
      if (stopped !== null) return 1;
      if (name === 'session' && into !== null && pending.length === 0) {
        const { view } = into.request;
        const size = Math.min(view.byteLength - into.filled, bytes.length);
        new Uint8Array(view.buffer, view.byteOffset + into.filled, size).set(bytes.subarray(0, size));
        into.filled += size;
        if (size < bytes.length) pending.push(bytes.slice(size));
      } else if (name === 'session') pending.push(bytes.slice());
      else if (name === 'picture') pictures.push(bytes.slice());
      else if (name === 'report') reportText += reportDecoder.decode(bytes, { stream: true });
      else if (name === 'console' && onConsole !== undefined) {
        try {
          onConsole(bytes);
        } catch (error) {
          stopped = { error };
          return 1;
        }
      } else if (texts[name] !== undefined) texts[name].add(bytes);
      return 0;
    };
    let settle;
    const done = new Promise((resolve, reject) => { settle = { resolve, reject }; });
    done.catch(() => {}); // a caller that reads only the session need not wait for it
    let ended = false;
    const onAbort = () => drop(signal.reason);
    const drop = (why) => {
      if (ended) return;
      ended = true;
      if (signal !== undefined) signal.removeEventListener('abort', onAbort);
      pending = [];
      if (job !== 0) runtime._rnd_drop(job);
      where.free();
      settle.reject(why);
    };
    const end = () => {
      ended = true;
      if (signal !== undefined) signal.removeEventListener('abort', onAbort);
      const status = emitting(take, () => runtime._rnd_finish(job));
      where.free();
      if (stopped !== null) {
        settle.reject(stopped.error);
        return;
      }
      const report = JSON.parse(reportText + reportDecoder.decode());
      settle.resolve({
        status,
        finished: report.finished,
        picture: pictures.length > 0 ? joined(pictures) : null,
        geometry: report.picture,
        console: onConsole === undefined ? texts.console.text() : null,
        messages: texts.messages.text(),
      });
    };
    try {
      job = emitting(take, () => where.call('_rnd_start', clock));
    } catch (error) {
      drop(error);
      throw error;
    }
    let more = true;
    let lastTurn = Date.now();
    const aborted = () => signal !== undefined && signal.aborted;
    const session = new ReadableStream({
      type: BYTE_STREAMS ? 'bytes' : undefined,
      async pull(controller) {
        if (Date.now() - lastTurn >= TURN_MS) {
          await aTurn();
          lastTurn = Date.now();
        }
        if (!ended && aborted()) drop(signal.reason);
        if (ended && stopped === null && aborted() && pending.length === 0) {
          controller.error(signal.reason);
          return;
        }
        // A reader of bytes is given what the core writes in its own buffer,
        // which spares a copy.
        const request = BYTE_STREAMS && pending.length === 0 ? controller.byobRequest : null;
        into = request ? { request, filled: 0 } : null;
        const filled = () => into !== null && into.filled > 0;
        // Into a reader's buffer the core writes on while there is room for a
        // whole piece, until the page's turn is due; else one piece a pull.
        const room = () => into !== null && into.request.view.byteLength - into.filled >= PIECE_ROOM &&
          Date.now() - lastTurn < TURN_MS;
        const given = into;
        try {
          while (!ended && pending.length === 0 && (!filled() || room()) && more && stopped === null) {
            more = emitting(take, () => runtime._rnd_step(job, 1)) !== 0;
          }
          if (stopped === null && !ended && !more) end();
        } finally {
          into = null; // whatever happened, the module writes into it no more
        }
        if (stopped !== null) {
          drop(stopped.error);
          controller.error(stopped.error);
          return;
        }
        if (given !== null && given.filled > 0) {
          given.request.respond(given.filled);
          return;
        }
        if (pending.length > 0) controller.enqueue(pending.shift());
        else if (aborted()) controller.error(signal.reason);
        else {
          controller.close();
          // A reader of bytes may still be waiting on its piece.
          if (controller.byobRequest) controller.byobRequest.respond(0);
        }
      },
      cancel(reason) {
        drop(reason === undefined ? new Error('rnd: the session was cancelled') : reason);
      },
    }, { highWaterMark: 0 });
    if (signal !== undefined) signal.addEventListener('abort', onAbort, { once: true });
    return { plan: thePlan, session, done };
  }

  // generate({args, clock, header, onProgress, onSession, onConsole,
  // signal}) resolves to {status, finished, session, picture, geometry,
  // console, messages}: what stream() gives, with rnd.nps read whole into
  // one Blob (null with onSession, which takes each piece of it in order,
  // a Uint8Array of its own); onProgress is called with the part written so
  // far, from 0 to 1. A callback that throws, or the signal, stops the run,
  // and the call rejects with that error (or the signal's reason).
  async function generate(options) {
    const { args, clock, headerBytes, onProgress, onSession, onConsole, signal } = checked(options);
    const { plan: thePlan, session, done } = await stream({ args, clock, header: headerBytes, signal, onConsole });
    const progress = (got) => {
      if (onProgress !== undefined && thePlan.bytes > 0) onProgress(Math.min(1, got / thePlan.bytes));
    };
    let pieces = [];
    try {
      if (onSession === undefined && BYTE_STREAMS) pieces = await gathered(session, progress);
      else await handedOn(session, onSession || ((piece) => pieces.push(piece)), progress);
    } catch (error) {
      session.cancel(error).catch(() => {});
      throw error;
    }
    const result = await done;
    if (signal !== undefined && signal.aborted) throw signal.reason;
    return {
      ...result,
      session: onSession === undefined ? new Blob(pieces, { type: 'application/octet-stream' }) : null,
    };
  }

  // The session read whole into a staging buffer, the core writing straight
  // into it, a megabyte a read; each time it is full its bytes become a Blob
  // of their own, and the buffer is used again. The Blobs are the pieces of
  // the session's one Blob. So the session is held once, beside the buffer,
  // which is kept from run to run: its pages are touched once, not each
  // time, and a browser copies each byte into a Blob once.
  let spareStaging = null;
  async function gathered(session, progress) {
    const reader = session.getReader({ mode: 'byob' });
    const pieces = [];
    let buffer = spareStaging || new ArrayBuffer(GATHERED);
    spareStaging = null;
    let filled = 0;
    let got = 0;
    for (;;) {
      const { value, done: end } = await reader.read(new Uint8Array(buffer, filled,
        Math.min(1 << 20, buffer.byteLength - filled)));
      // The buffer read into comes back with each answer, the last too.
      buffer = value.buffer;
      if (end) break;
      filled += value.length;
      got += value.length;
      progress(got);
      if (buffer.byteLength - filled < PIECE_ROOM) {
        pieces.push(new Blob([new Uint8Array(buffer, 0, filled)]));
        filled = 0;
      }
    }
    if (filled > 0) pieces.push(new Blob([new Uint8Array(buffer, 0, filled)]));
    spareStaging = buffer;
    return pieces;
  }

  // The session read piece by piece, each handed to take.
  async function handedOn(session, take, progress) {
    const reader = session.getReader();
    let got = 0;
    for (;;) {
      const { value, done: end } = await reader.read();
      if (end) break;
      take(value);
      got += value.length;
      progress(got);
    }
  }

  // The arguments and clock of a tone request, checked as generate's are,
  // and its sample rate.
  function checkedTones(options = {}) {
    const { args: checkedArgs, clock: checkedClock } = checked(options);
    const { sampleRate = 44100 } = options;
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
    // The stretches are listed over stretchSeconds (seconds by default): a
    // longer span with few samples or none shows what the schedule does there.
    const { stretchSeconds = seconds } = options;
    if (typeof stretchSeconds !== 'number' || !(stretchSeconds >= 0 && stretchSeconds <= 600)) {
      throw new TypeError('rnd: stretchSeconds must be a number from 0 to 600');
    }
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
        stretches: toneStretches(runtime, list, clock, sampleRate, first, Math.round(stretchSeconds * sampleRate)),
      };
    } finally {
      runtime._free(samplesAt);
    }
  }

  // What each ear hears over those samples, as the core's stretches: [{start,
  // end (seconds from the session's start), left, right (Hz)}], the first
  // STRETCHES_MOST of them.
  const STRETCHES_MOST = 2048;
  function toneStretches(runtime, list, clock, sampleRate, first, frames) {
    const at = runtime._malloc(STRETCHES_MOST * 4 * 8);
    if (at === 0) return [];
    try {
      const found = withArguments(runtime, list, (argumentsAt) =>
        runtime._rnd_tone_stretches(argumentsAt, list.count, clock, sampleRate, first, frames, at, STRETCHES_MOST));
      const numbers = runtime.HEAPF64.slice(at / 8, at / 8 + 4 * Math.max(0, found));
      const stretches = [];
      for (let i = 0; i < numbers.length; i += 4) {
        stretches.push({ start: numbers[i] / sampleRate, end: numbers[i + 1] / sampleRate,
          left: numbers[i + 2], right: numbers[i + 3] });
      }
      return stretches;
    } finally {
      runtime._free(at);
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

  // rnd.wav, the tone track as rnd --wav writes it.

  // The arguments, clock, rate and signal of a wave request, checked as
  // generate's are; the rates are those rnd --wav takes.
  function checkedWave(options = {}) {
    const { args, clock, signal } = checked({ args: options.args, clock: options.clock, signal: options.signal });
    const { sampleRate = 44100 } = options;
    if (!Number.isInteger(sampleRate) || sampleRate < 8000 || sampleRate > 192000) {
      throw new TypeError('rnd: sampleRate must be a whole number from 8000 to 192000');
    }
    return { list: encodedArguments(args), clock, sampleRate, signal };
  }

  // waveSize({args, clock, sampleRate}) resolves to the exact size in bytes
  // of rnd.wav, without making it.
  async function waveSize(options) {
    const { list, clock, sampleRate } = checkedWave(options);
    const runtime = await load();
    const size = withArguments(runtime, list, (at) => runtime._rnd_wave_size(at, list.count, clock, sampleRate));
    if (size < 0) throw noSession();
    return size;
  }

  // wave({args, clock, sampleRate, signal}) resolves, before anything is
  // made, to {bytes, wave}: bytes the exact size of rnd.wav (44100 Hz unless
  // sampleRate says otherwise), wave a ReadableStream of its bytes that the
  // core makes a block of 128 KiB at a time, only as it is read, so that
  // memory stays the same for any length. Cancelling the stream, or the
  // signal, stops it and lets its memory go.
  async function wave(options) {
    const { list, clock, sampleRate, signal } = checkedWave(options);
    if (signal !== undefined && signal.aborted) throw signal.reason;
    const runtime = await load();
    let bytes = -1;
    // The job holds the session it was made from, not the arguments.
    const job = withArguments(runtime, list, (at) => {
      bytes = runtime._rnd_wave_size(at, list.count, clock, sampleRate);
      return bytes < 0 ? 0 : runtime._rnd_wave_start(at, list.count, clock, sampleRate);
    });
    if (job === 0) throw noSession();
    let ended = false;
    const onAbort = () => end();
    const end = () => {
      if (ended) return;
      ended = true;
      if (signal !== undefined) signal.removeEventListener('abort', onAbort);
      runtime._rnd_wave_drop(job);
    };
    let lastTurn = Date.now();
    const stream = new ReadableStream({
      type: BYTE_STREAMS ? 'bytes' : undefined,
      async pull(controller) {
        if (Date.now() - lastTurn >= TURN_MS) {
          await aTurn();
          lastTurn = Date.now();
        }
        if (signal !== undefined && signal.aborted) {
          end();
          controller.error(signal.reason);
          return;
        }
        if (ended) return; // cancelled meanwhile
        let block = null;
        const before = waveOutput;
        waveOutput = (piece) => {
          block = piece.slice();
          return 0;
        };
        let more;
        try {
          more = runtime._rnd_wave_step(job);
        } finally {
          waveOutput = before;
        }
        if (block !== null) controller.enqueue(block);
        if (more === 1) return;
        end();
        if (more !== 0) controller.error(new Error(`rnd: rnd.wav stopped (${more})`));
        else {
          controller.close();
          // A reader of bytes may still be waiting on its piece.
          if (controller.byobRequest) controller.byobRequest.respond(0);
        }
      },
      cancel() {
        end();
      },
    }, { highWaterMark: 0 });
    if (signal !== undefined) signal.addEventListener('abort', onAbort, { once: true });
    return { bytes, wave: stream };
  }

  async function memoryBytes() {
    return (await load()).HEAPU8.length;
  }

  // A default session of a fixed seed, its bytes made as a caller's are.
  async function warmUp() {
    await generate({ args: ['--seed:1766361600'], clock: 0 });
  }

  exports.plan = plan;
  exports.stream = stream;
  exports.generate = generate;
  exports.renderTones = renderTones;
  exports.toneSpan = toneSpan;
  exports.waveSize = waveSize;
  exports.wave = wave;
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
