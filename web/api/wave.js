// rnd.wav, the tone track as rnd --wav writes it.
import {
  TURN_MS, aTurn, BYTE_STREAMS, checked, encodedArguments, withArguments, noSessionFor, exactSize,
} from './calls.js';
import { load, emitting } from './module.js';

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

// The exact size of rnd.wav, as exactSize() gives it, or the error of
// arguments that make none.
function sizeIn(runtime, list, clock, sampleRate) {
  const sizeAt = runtime._malloc(8);
  if (sizeAt === 0) throw new RangeError('rnd: the module has no room');
  try {
    const status = withArguments(runtime, list, (at) =>
      runtime._rnd_wave_size(at, list.count, clock, sampleRate, sizeAt));
    if (status !== 0) throw noSessionFor(status);
    return exactSize(new BigUint64Array(runtime.HEAPU8.buffer, sizeAt, 1)[0]);
  } finally {
    runtime._free(sizeAt);
  }
}

// waveSize({args, clock, sampleRate}) resolves to the exact size in bytes
// of rnd.wav, without making it: a Number, or a BigInt beyond 2^53 - 1.
export async function waveSize(options) {
  const { list, clock, sampleRate } = checkedWave(options);
  return sizeIn(await load(), list, clock, sampleRate);
}

// wave({args, clock, sampleRate, signal}) resolves, before anything is
// made, to {bytes, wave}: bytes the exact size of rnd.wav (44100 Hz unless
// sampleRate says otherwise), wave a ReadableStream of its bytes that the
// core makes a block of 128 KiB at a time, only as it is read, so that
// memory stays the same for any length. A reader of bytes (BYOB) has each
// view it hands filled whole, but for the file's last; a default reader
// has a block a read. Cancelling the stream, or the signal, stops it and
// lets its memory go.
export async function wave(options) {
  const { list, clock, sampleRate, signal } = checkedWave(options);
  if (signal !== undefined && signal.aborted) throw signal.reason;
  const runtime = await load();
  // The job holds the session it was made from, not the arguments, and
  // says the size of its file.
  const sizeAt = runtime._malloc(8);
  if (sizeAt === 0) throw new RangeError('rnd: the module has no room');
  let job;
  let bytes;
  try {
    job = withArguments(runtime, list, (at) => runtime._rnd_wave_start(at, list.count, clock, sampleRate, sizeAt));
    if (job !== 0) bytes = exactSize(new BigUint64Array(runtime.HEAPU8.buffer, sizeAt, 1)[0]);
  } finally {
    runtime._free(sizeAt);
  }
  if (job === 0) {
    sizeIn(runtime, list, clock, sampleRate); // no session: it throws what says why
    throw noSessionFor(-1);
  }
  let ended = false;
  const onAbort = () => end();
  const end = () => {
    if (ended) return;
    ended = true;
    if (signal !== undefined) signal.removeEventListener('abort', onAbort);
    runtime._rnd_wave_drop(job);
  };
  let made = 1; // what the core's last step said: 1 while more is to come, 0 at the end, else its error
  let pending = null; // bytes made and not yet handed on, which a view had no room for
  // The core's next block, each of its bytes to put(piece), a view of the
  // module's memory that is valid only during the call.
  const step = (put) => {
    made = emitting((stream, piece) => {
      put(piece);
      return 0;
    }, () => runtime._rnd_wave_step(job));
  };
  // Fills view from its start with what is pending and then with the
  // core's blocks, copied from the module's memory straight into it;
  // returns how many bytes it holds.
  const fill = (view) => {
    let filled = 0;
    const put = (piece) => {
      const taken = Math.min(piece.length, view.length - filled);
      view.set(taken === piece.length ? piece : piece.subarray(0, taken), filled);
      filled += taken;
      if (taken < piece.length) pending = piece.slice(taken);
    };
    if (pending !== null) {
      const piece = pending;
      pending = null;
      put(piece);
    }
    while (filled < view.length && made === 1) step(put);
    return filled;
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
      try {
        const request = controller.byobRequest;
        if (request) {
          const filled = fill(request.view);
          if (filled > 0) request.respond(filled);
        } else if (pending !== null) {
          controller.enqueue(pending);
          pending = null;
        } else {
          let block = null;
          step((piece) => { block = piece.slice(); });
          if (block !== null) controller.enqueue(block);
        }
      } catch (error) {
        // Out of memory: the job stays as it was in the module let go.
        ended = true;
        if (signal !== undefined) signal.removeEventListener('abort', onAbort);
        controller.error(error);
        return;
      }
      if (made === 1 || pending !== null) return;
      end();
      if (made !== 0) controller.error(new Error(`rnd: rnd.wav stopped (${made})`));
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

// waveSamples({args, clock, sampleRate, start, frames}) resolves to the
// samples rnd.wav at sampleRate holds (8000 to 192000 Hz, 44100 by default)
// over frames frames (at most 30 seconds of them) from frame start on:
// {left, right, frames}, two Float32Arrays of the 16-bit samples as the
// file has them (each divided by 32768), and how many of the frames lie
// within the file (after its end the samples are 0). A stretch depends only
// on its place, so stretches asked for one after another join as one.
export async function waveSamples(options = {}) {
  const { list, clock, sampleRate } = checkedWave(options);
  const { start = 0, frames } = options;
  if (!Number.isInteger(start) || start < 0) throw new TypeError('rnd: start must be a whole number of frames, 0 or more');
  if (!Number.isSafeInteger(start)) {
    throw new RangeError(`rnd: start must be at most ${Number.MAX_SAFE_INTEGER} frames, so that each has a place of its own`);
  }
  if (!Number.isInteger(frames) || frames < 0 || frames > 30 * sampleRate) {
    throw new TypeError('rnd: frames must be a whole number from 0 to 30 seconds of frames');
  }
  const runtime = await load();
  const at = runtime._malloc(Math.max(1, frames) * 4);
  if (at === 0) throw new RangeError('rnd: the module has no room for the samples');
  try {
    const within = withArguments(runtime, list, (argumentsAt) =>
      runtime._rnd_wave_samples(argumentsAt, list.count, clock, sampleRate, start, frames, at, 1));
    if (within < 0) throw noSessionFor(within);
    const samples = runtime.HEAP16.subarray(at / 2, at / 2 + 2 * frames);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
      left[i] = samples[i] / 32768;
      right[i] = samples[frames + i] / 32768;
    }
    return { left, right, frames: within };
  } finally {
    runtime._free(at);
  }
}
