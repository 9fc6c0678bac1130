// What the calls into the module share: the options checked, the arguments
// and the header put into the module's memory, the plan read back, and the
// turns a long call gives the event loop.
import { emitting, letGoIfGrown } from './module.js';

// The most header bytes a run takes: the module's memory must hold them
// beside the run itself.
const HEADER_LIMIT = 256 * 1024 * 1024;

// How often a run gives the event loop a turn, at the least: so that a
// click, a timer and an AbortSignal are seen while it runs.
export const TURN_MS = 15;

// A turn of the event loop, as soon as the platform gives one.
export const aTurn = typeof setImmediate === 'function' ? () => new Promise((resolve) => setImmediate(resolve))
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
export const BYTE_STREAMS = (() => {
  try {
    new ReadableStream({ type: 'bytes' }); // eslint-disable-line no-new
    return true;
  } catch (error) {
    return false;
  }
})();

// UTF-8 text that comes in pieces, a character perhaps split between two.
export function textBuilder() {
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

export function joined(chunks) {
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
export function encodedArguments(args) {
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

// What a value truly is, by the slots the platform gives it, not by its
// prototype, which any object can borrow: a Uint8Array (of this realm or
// another, a Node.js Buffer among them), an ArrayBuffer, or neither.
const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
const slot = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
const typedArrayName = slot(typedArray, Symbol.toStringTag);
const viewBuffer = slot(typedArray, 'buffer');
const viewOffset = slot(typedArray, 'byteOffset');
const viewLength = slot(typedArray, 'byteLength');
const bufferLength = slot(ArrayBuffer.prototype, 'byteLength');
function bytesKind(value) {
  if (typedArrayName.call(value) === 'Uint8Array') return 'Uint8Array';
  try {
    bufferLength.call(value);
    return 'ArrayBuffer';
  } catch (error) {
    return null;
  }
}

// The header's bytes as a view of their own, or a TypeError that names it.
function headerView(header) {
  const kind = bytesKind(header);
  if (kind === null) throw new TypeError('rnd: header must be a Uint8Array, an ArrayBuffer or null');
  const buffer = kind === 'Uint8Array' ? viewBuffer.call(header) : header;
  const length = kind === 'Uint8Array' ? viewLength.call(header) : bufferLength.call(header);
  if (length === 0 && detached(buffer)) {
    throw new TypeError('rnd: header is a buffer that was handed elsewhere (detached)');
  }
  return new Uint8Array(buffer, kind === 'Uint8Array' ? viewOffset.call(header) : 0, length);
}

// The whole seconds a clock stands for must be a POSIX time, as 64 bits hold it.
const CLOCK_LIMIT = 2 ** 63;

// The options as generate takes them, or a TypeError that names the one
// that is wrong (a RangeError for a clock out of range).
export function checked(options = {}) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('rnd: the options must be an object, such as {args: []}');
  }
  const { args = [], clock = Date.now() / 1000, header = null, onProgress, onSession, onConsole, signal } = options;
  if (!Array.isArray(args)) throw new TypeError('rnd: args must be an array of strings');
  // Every place, a hole too, which holds no string.
  for (let i = 0; i < args.length; ++i) {
    if (typeof args[i] !== 'string') throw new TypeError(`rnd: args must be an array of strings; args[${i}] is not one`);
  }
  if (typeof clock !== 'number' || !Number.isFinite(clock)) {
    throw new TypeError('rnd: clock must be a finite number');
  }
  if (!(clock >= -CLOCK_LIMIT && clock < CLOCK_LIMIT)) {
    throw new RangeError(`rnd: clock must be a POSIX time that 64 bits hold, from -${CLOCK_LIMIT} to below ${CLOCK_LIMIT}`);
  }
  const headerBytes = header === null ? null : headerView(header);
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

// The arguments and the header copied into the module's memory, for as
// long as a run or a plan needs them; free() gives them back.
export function placed(runtime, list, headerBytes) {
  const argumentsAt = runtime._malloc(list.bytes.length);
  const headerAt = headerBytes === null ? 0 : runtime._malloc(Math.max(1, headerBytes.length));
  const free = () => {
    if (argumentsAt !== 0) runtime._free(argumentsAt);
    if (headerAt !== 0) runtime._free(headerAt);
    letGoIfGrown(runtime);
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

// Calls body with the arguments alone copied into the module, then frees them.
export function withArguments(runtime, list, body) {
  const at = runtime._malloc(list.bytes.length);
  if (at === 0) throw new RangeError('rnd: the module has no room for the arguments');
  try {
    runtime.HEAPU8.set(list.bytes, at);
    return body(at);
  } finally {
    runtime._free(at);
  }
}

// The plan of the run placed at where, as the core gives it; arguments that
// hold --wav are refused.
export function planIn(runtime, where, clock) {
  const decoder = new TextDecoder();
  let text = '';
  emitting((stream, bytes) => {
    if (stream === 'plan') text += decoder.decode(bytes, { stream: true });
    return 0;
  }, () => where.call('_rnd_plan', clock));
  const planned = JSON.parse(text + decoder.decode());
  if (planned.wave) throw waveAsked();
  delete planned.wave;
  if (typeof planned.bytes === 'string') planned.bytes = exactSize(BigInt(planned.bytes));
  return planned;
}

export function noSession() {
  return new RangeError('rnd: these arguments make no session; generate() gives the program\'s message');
}

// rnd.wav is made by wave() alone, at the rate it is given, so that every
// call reads the same arguments the same way: none takes --wav in them.
export function waveAsked() {
  return new RangeError('rnd: args hold --wav, which no call takes: wave() makes rnd.wav, at its sampleRate');
}

// The error for what the core's entries answer, below 0, for arguments that
// give them no session: -2 where they hold --wav, else -1 (module_arguments.h).
export function noSessionFor(answer) {
  return answer === -2 ? waveAsked() : noSession();
}

// A size as the core gives it, a BigInt: as a Number where one holds it
// exactly (up to 2^53 - 1), else as the BigInt.
export function exactSize(size) {
  return size <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(size) : size;
}
