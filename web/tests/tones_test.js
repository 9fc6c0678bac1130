// renderTones under Node.js against the session's own points: for each
// session of a table, generate() makes rnd.nps and its console lines, and
// the tone track rendered for the same arguments and clock must sound, in
// each segment the points describe, at the carrier less half the beat in the
// left ear and plus half in the right, within 0.5 Hz; no step between two
// samples may be larger than a sine of that frequency can make, at the edges
// of silence too; where a frequency is below 20 Hz or at or above half the
// sample rate, that ear is silent; and a start in the middle gives the samples of a start at the
// beginning.
//
//   node web/tests/tones_test.js build-web/site/rnd-api.js
'use strict';
const assert = require('assert');
const path = require('path');

const { generate, renderTones, toneSpan } = require(path.resolve(process.argv[2]));
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;

// The segments as rnd.nps and the console give them: each point record of
// the tone track (start in minutes, beat, carrier) and the progress line's
// length in seconds.
async function segmentsOf(run) {
  const text = await run.session.text();
  const points = Array.from(text.matchAll(/<track0_points>[\s\S]*?<graphpoint>([^<]+)<\/graphpoint>[\s\S]*?<time>([^<]+)<\/time>[\s\S]*?<pitch>([^<]+)<\/pitch>/g),
    (m) => ({ beat: Number(m[1]), minutes: Number(m[2]), carrier: Number(m[3]) }));
  const lengths = run.console.split('\n').slice(5).filter((line) => line.trim() !== '').map((line) => Number(line.trim().split(/\s+/)[2]));
  assert.strictEqual(points.length, lengths.length, 'a progress line for each point');
  return points.map((point, i) => ({
    start: point.minutes * 60,
    end: i + 1 < points.length ? points[i + 1].minutes * 60 : point.minutes * 60 + lengths[i],
    left: point.carrier - point.beat / 2,
    right: point.carrier + point.beat / 2,
  }));
}

const heard = (hz, rate) => hz >= 20 && hz < rate / 2;

// The frequency from rising zero crossings placed between their samples.
function crossingHz(samples, from, to, rate) {
  let first = -1;
  let last = -1;
  let count = 0;
  for (let n = Math.max(1, from); n < to; ++n) {
    const a = samples[n - 1];
    const b = samples[n];
    if (a < 0 && b >= 0) {
      const at = n - 1 + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++count;
    }
  }
  return count < 3 ? null : ((count - 1) / (last - first)) * rate;
}

// The whole track, rendered in pieces of piece seconds one after another.
async function track(args, clock, rate, seconds, piece) {
  const frames = Math.round(seconds * rate);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let at = 0; at < frames; at += Math.round(piece * rate)) {
    const part = await renderTones({ args, clock, start: at / rate, seconds: Math.min(piece, (frames - at) / rate), sampleRate: rate });
    left.set(part.left.subarray(0, frames - at), at);
    right.set(part.right.subarray(0, frames - at), at);
  }
  return { left, right };
}

// The samples of the last half cycle of a tone of hz, the most it runs on
// into silence to reach its zero.
const tailOf = (hz, rate) => Math.ceil(rate / (2 * hz)) + 1;

function checkEar(name, samples, segments, ear, rate) {
  const margin = Math.ceil(rate * 0.002); // the start times are written to a microsecond of a minute
  let silentSeen = 0;
  for (const [i, segment] of segments.entries()) {
    const from = Math.round(segment.start * rate) + margin;
    const to = Math.round(segment.end * rate) - margin;
    if (to <= from) continue;
    const hz = segment[ear];
    if (!heard(hz, rate)) {
      const before = i > 0 && heard(segments[i - 1][ear], rate) ? tailOf(segments[i - 1][ear], rate) : 0;
      for (let n = from + before; n < to; ++n) assert.strictEqual(samples[n], 0, `${name}: ${ear} ear silent in segment ${i} (${hz} Hz), sample ${n}`);
      silentSeen += to - from;
      continue;
    }
    const found = crossingHz(samples, from, to, rate);
    assert.ok(found !== null && Math.abs(found - hz) <= 0.5, `${name}: ${ear} ear at ${found} Hz in segment ${i}, not ${hz}`);
  }
  return silentSeen;
}

// No step between two samples larger than the sine of the highest frequency
// heard around it can make, silence and its edges included: a tone begins at
// its zero and runs on to its zero when silence follows.
function checkSteps(name, samples, segments, ear, rate) {
  const margin = Math.ceil(rate * 0.002);
  const hzOf = (i) => (i >= 0 && i < segments.length && heard(segments[i][ear], rate) ? segments[i][ear] : 0);
  let i = 0;
  for (let n = 1; n < samples.length; ++n) {
    while (i < segments.length - 1 && Math.round(segments[i].end * rate) <= n) ++i;
    const near = n - Math.round(segments[i].start * rate) < margin || Math.round(segments[i].end * rate) - n < margin;
    const highest = Math.max(hzOf(i), hzOf(i - 1), near ? hzOf(i + 1) : 0);
    const limit = 2 * Math.sin((Math.PI * highest) / rate) + 1e-6;
    const step = Math.abs(samples[n] - samples[n - 1]);
    if (step > limit) assert.fail(`${name}: a step of ${step} in the ${ear} ear at sample ${n}, segment ${i} (at most ${limit})`);
  }
}

const cases = [
  { name: 'default', args: ['--seed:1766361600'], rate: 22050, piece: 60 },
  { name: '1-second segments', args: ['--seed:5', '--minutes:3', '--seglen:1:1'], rate: 44100, piece: 7.3 },
  { name: 'a constant 200 Hz carrier', args: ['--seed:6', '--minutes:2', '--carrier:200:0', '--seglen:3:8'], rate: 48000, piece: 30 },
  { name: 'a multiplier of 0, the left ear partly below 20 Hz', args: ['--seed:7', '--minutes:2', '--carrier:30:0'], rate: 44100, piece: 20, silent: true },
  { name: 'beats out of hearing: the left ear below 0 Hz', args: ['--seed:8', '--minutes:1', '--beatfreq:100:200', '--carrier:20:0'], rate: 44100, piece: 20, silent: true },
  { name: 'carriers out of hearing: at or above half the sample rate', args: ['--seed:9', '--minutes:1', '--carrier:11000:10', '--beatfreq:1:20'], rate: 22050, piece: 20, silent: true },
  { name: 'no clock seed: the clock', args: ['--minutes:1', '--beatfreq:4:8', '--carrier:150:3'], clock: 1234567890, rate: 16000, piece: 11 },
];

async function runCase(row) {
  const clock = row.clock === undefined ? 0 : row.clock;
  const run = await generate({ args: row.args, clock, header: null });
  assert.strictEqual(run.status, 0, 'the session is made');
  const segments = await segmentsOf(run);
  const seconds = segments[segments.length - 1].end;
  const span = await toneSpan({ args: row.args, clock, sampleRate: row.rate });
  assert.ok(Math.abs(span.seconds - seconds) < 0.01, `the length: ${span.seconds} s, the points say ${seconds} s`);
  const { left, right } = await track(row.args, clock, row.rate, seconds + 1, row.piece);
  const silent = checkEar(row.name, left, segments, 'left', row.rate) + checkEar(row.name, right, segments, 'right', row.rate);
  checkSteps(row.name, left, segments, 'left', row.rate);
  checkSteps(row.name, right, segments, 'right', row.rate);
  if (row.silent) assert.ok(silent > 0, 'some of it is silent');
  let silentBoth = 0;
  let oneEar = 0;
  for (const s of segments) {
    const ears = (heard(s.left, row.rate) ? 1 : 0) + (heard(s.right, row.rate) ? 1 : 0);
    if (ears === 0) silentBoth += s.end - s.start;
    if (ears === 1) oneEar += s.end - s.start;
  }
  assert.ok(Math.abs(span.silent - silentBoth) < 0.01 && Math.abs(span.oneEar - oneEar) < 0.01,
    `silence: ${JSON.stringify(span)}, the points say ${silentBoth} s silent and ${oneEar} s in one ear`);
  const end = Math.round(seconds * row.rate) + Math.ceil(row.rate * 0.002) + tailOf(20, row.rate);
  for (let n = end; n < left.length; ++n) assert.ok(left[n] === 0 && right[n] === 0, `silence after the end, sample ${n}`);
  // A start in the middle, off any sample of a piece, gives the same samples.
  const start = Math.round(seconds * row.rate * 0.4321);
  const middle = await renderTones({ args: row.args, clock, start: start / row.rate, seconds: 2.5, sampleRate: row.rate });
  for (let i = 0; i < middle.left.length; ++i) {
    if (middle.left[i] !== left[start + i] || middle.right[i] !== right[start + i]) {
      assert.fail(`a start at sample ${start} differs at sample ${start + i}`);
    }
  }
}

async function runRefusals() {
  for (const args of [['--seglen:0:0'], ['--minute:4'], ['--seed:abc']]) {
    await assert.rejects(renderTones({ args, clock: 0, seconds: 1 }), RangeError, args.join(' '));
  }
  for (const bad of [{ seconds: -1 }, { seconds: 1, start: -2 }, { seconds: 1, sampleRate: 44100.5 }, { seconds: 601 }, { seconds: 1, args: 'x' }]) {
    await assert.rejects(renderTones({ args: [], clock: 0, ...bad }), TypeError, JSON.stringify(bad));
  }
}

// Starts far past the session, for renderTones (in seconds) and for
// rnd.wav's samples (in frames): silence at once up to the last place a
// number counts exactly (2^53 - 1 samples), a RangeError that names start
// beyond it. Each runs in a worker thread of its own, so that a call that
// never settles, or holds its thread, fails by its time limit.
const LAST = Number.MAX_SAFE_INTEGER;
const farStarts = [
  { call: 'renderTones', start: 1e11, answer: 'silence' },
  { call: 'renderTones', start: Math.floor(LAST / 44100), answer: 'silence' },
  { call: 'renderTones', start: 2.1e14, answer: 'RangeError' },
  { call: 'renderTones', start: 1e300, answer: 'RangeError' },
  { call: 'waveSamples', start: LAST - 10, answer: 'silence' },
  { call: 'waveSamples', start: 2 ** 63, answer: 'RangeError' },
  { call: 'waveSamples', start: 1e300, answer: 'RangeError' },
];
const FAR_LIMIT_MS = 30000;

function farStartAnswer({ call, start }) {
  const { Worker } = require('worker_threads');
  const worker = new Worker(`
    const { parentPort, workerData: { api, call, start } } = require('worker_threads');
    const rnd = require(api);
    const options = { args: ['--seed:1', '--minutes:1'], clock: 0, start,
      ...(call === 'renderTones' ? { seconds: 1 } : { frames: 44100 }) };
    rnd[call](options).then((got) => {
      const zeros = got.left.every((x) => x === 0) && got.right.every((x) => x === 0);
      parentPort.postMessage({ within: call === 'renderTones' ? got.heard : got.frames, zeros, length: got.left.length });
    }, (error) => parentPort.postMessage({ error: error.name, message: error.message }));`,
  { eval: true, workerData: { api: path.resolve(process.argv[2]), call, start } });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no answer in ${FAR_LIMIT_MS} ms`)), FAR_LIMIT_MS);
    worker.once('message', (answer) => { clearTimeout(timer); resolve(answer); });
    worker.once('error', (error) => { clearTimeout(timer); reject(error); });
  }).finally(() => worker.terminate());
}

async function runFarStarts() {
  for (const row of farStarts) {
    const name = `${row.call} from ${row.start}`;
    const got = await farStartAnswer(row);
    if (row.answer === 'silence') {
      assert.deepStrictEqual(got, { within: 0, zeros: true, length: 44100 }, name);
    } else {
      assert.strictEqual(got.error, 'RangeError', `${name}: ${JSON.stringify(got)}`);
      assert.match(got.message, /start/, name);
    }
  }
}

(async () => {
  let passed = 0;
  let failed = 0;
  const limit = setTimeout(() => { console.log('FAILED: no end after 300 s'); process.exit(1); }, 300000);
  const others = [{ name: 'refusals', run: runRefusals }, { name: 'starts far past the session', run: runFarStarts }];
  for (const row of [...cases, ...others]) {
    try {
      await (row.run ? row.run() : runCase(row));
      ++passed;
      console.log(`ok: ${row.name}`);
    } catch (error) {
      ++failed;
      console.log(`FAILED: ${row.name}: ${error.message}`);
    }
  }
  clearTimeout(limit);
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
})();
