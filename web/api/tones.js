// The tone track, as samples for the player and as the core's stretches.
import { checked, encodedArguments, withArguments, noSessionFor, exactSize } from './calls.js';
import { load } from './module.js';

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

export async function renderTones(options = {}) {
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
  const first = Math.round(start * sampleRate);
  if (!Number.isSafeInteger(first)) {
    throw new RangeError(`rnd: start must be at most ${Math.floor(Number.MAX_SAFE_INTEGER / sampleRate)} seconds at ` +
      `${sampleRate} Hz, so that each sample has a place of its own`);
  }
  const frames = Math.round(seconds * sampleRate);
  const runtime = await load();
  const samplesAt = runtime._malloc(Math.max(1, frames) * 8);
  if (samplesAt === 0) throw new RangeError('rnd: the module has no room for the samples');
  try {
    const heard = withArguments(runtime, list, (argumentsAt) =>
      runtime._rnd_tones(argumentsAt, list.count, clock, sampleRate, first, frames, samplesAt, samplesAt + frames * 4));
    if (heard < 0) throw noSessionFor(heard);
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

// toneSpan({args, clock, sampleRate}) resolves to {seconds, silent, oneEar,
// waveBytes}: how long the tone track is, how much of it has no tone in
// either ear or in one ear only, and the exact size of the rnd.wav that rnd
// --wav writes at that rate (a Number, or a BigInt beyond 2^53 - 1; null at
// a rate rnd.wav does not have), all from one walk of the schedule.
export async function toneSpan(options = {}) {
  const { list, clock, sampleRate } = checkedTones(options);
  const runtime = await load();
  // Four numbers, then the size of rnd.wav as 64 bits.
  const spanAt = runtime._malloc(5 * 8);
  if (spanAt === 0) throw new RangeError('rnd: the module has no room');
  try {
    const status = withArguments(runtime, list, (argumentsAt) =>
      runtime._rnd_tone_span(argumentsAt, list.count, clock, sampleRate, spanAt, spanAt + 4 * 8));
    if (status !== 0) throw noSessionFor(status);
    const [length, silent, oneEar, waveRate] = runtime.HEAPF64.slice(spanAt / 8, spanAt / 8 + 4);
    const waveBytes = new BigUint64Array(runtime.HEAPU8.buffer, spanAt + 4 * 8, 1)[0];
    return { seconds: length / sampleRate, silent: silent / sampleRate, oneEar: oneEar / sampleRate,
      waveBytes: waveRate === 1 ? exactSize(waveBytes) : null };
  } finally {
    runtime._free(spanAt);
  }
}
