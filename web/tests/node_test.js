// The web module under Node.js against the native rnd: for each case, the
// same status, rnd.nps, rnd.svg, console text and messages, byte for byte.
//
//   node web/tests/node_test.js build-web/site/rnd-api.js build/rnd
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { runNative, afterBanner } = require('./native.js');

const [apiPath, programPath] = process.argv.slice(2);
const program = path.resolve(programPath);
const rnd = require(path.resolve(apiPath));
const { generate, plan, stream, memoryBytes, compiledModule, useModule, coreBuild, chooseBuild } = rnd;
// RND_CORE_BUILD names the core's build to run, 'simd' or 'plain'; without
// it, the engine's own choice, which for Node.js (whose engine has SIMD) is
// 'simd'.
const build = process.env.RND_CORE_BUILD || null;
if (build !== null) chooseBuild(build);
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;
const root = path.resolve(__dirname, '..', '..');

const text = (value) => Buffer.from(value, 'latin1');
const headers = {
  none: null,
  empty: text(''),
  example: fs.readFileSync(path.join(root, 'examples', 'header.xml')),
  golden: fs.readFileSync(path.join(root, 'tests', 'golden', 'header.xml')),
  'LF only': text('<npsession>\n<SessionOptions>\n'),
  'CR LF': text('<npsession>\r\n<SessionOptions>\r\n'),
  'lone CR and no last line end': text('<npsession>\r<SessionOptions>'),
  'Ctrl-Z': text('<npsession>\n<Session\x1aOptions>\n'),
  'long line': text('<npsession>' + 'x'.repeat(5000) + '\n<SessionOptions>\n'),
  'UTF-16': Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from('<npsession>\n', 'utf16le')]),
  'UTF-8 with its mark': Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), text('<npsession>\n')]),
  'UTF-32': Buffer.from([0xFF, 0xFE, 0, 0, 0x3C, 0, 0, 0]),
  'not text': Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D]),
};
// What the core's plan must find each header to be.
const headerKinds = {
  none: 'none', empty: 'empty', 'UTF-16': 'utf-16', 'UTF-32': 'utf-32', 'not text': 'not-text',
};

const cases = [
  { args: [], header: 'example' },
  { args: ['--minutes:3'], header: 'none' },
  { args: ['--minutes:2', '--plot'], header: 'golden' },
  { args: ['--seed:0', '--minutes:5', '--plot'], header: 'example' },
  { args: ['--seed:2147483648', '--minutes:5', '--plot'], header: 'example' },
  { args: ['--seed:4294967295', '--minutes:5'], header: 'LF only' },
  { args: ['--seed:18446744073709551615', '--minutes:20', '--beatfreq:-1000:1000', '--seglen:10:200',
    '--carrier:-100000:-1000', '--plot'], header: 'CR LF' },
  { args: ['--seed:7', '--beatfreq:-20:300', '--carrier:-7:13', '--minutes:4'], header: 'lone CR and no last line end' },
  { args: ['--seed:8', '--minutes:45xyz', '--beatfreq:12', '--carrier:abc'], header: 'Ctrl-Z' },
  { args: ['--seed:9', '--minutes:0', '--plot'], header: 'long line' },
  { args: ['--seed:9', '--minutes:-5', '--seglen:0:0'], header: 'empty' },
  { args: ['-h'], header: 'example' },
  { args: ['--MINUTES:5'], header: 'none' },
  { args: ['--minutes:5', '--plot', '/?'], header: 'golden' },
  { args: ['--seglen:0:0', '--plot'], header: 'example' },
  { args: ['--seglen:1:0'], header: 'none' },
  { args: ['--seglen:-9:8'], header: 'example' },
  { args: ['--minutes:99999999999'], header: 'example' },
  { args: ['--beatfreq:9:300000000'], header: 'none' },
  { args: ['--minutes:100000000'], header: 'example' },
  { args: ['--seed:abc', '--plot'], header: 'example' },
  { args: ['--seed:жé'], header: 'none' },
  { args: ['--seed:3', '--minutes:2', '--plot'], header: 'UTF-16' },
  { args: ['--seed:3', '--minutes:2'], header: 'UTF-8 with its mark' },
  { args: ['--minute:45'], header: 'example' },
  { args: ['--help'], header: 'none' },
  { args: ['--minutes:' + '9'.repeat(200)], header: 'none' },
  { args: ['--seed:3', '--minutes:2'], header: 'UTF-32' },
  { args: ['--seed:3', '--minutes:2'], header: 'not text' },
  { args: ['--seed:1766361600', '--minutes:3000', '--seglen:1:1', '--plot'], header: 'example' },
  // --noise changes only rnd.wav: a run reads it, refuses a level it does
  // not take, and writes the same rnd.nps and rnd.svg as without it.
  { args: ['--seed:3', '--minutes:2', '--noise', '--plot'], header: 'example' },
  { args: ['--seed:3', '--minutes:2', '--noise:40'], header: 'none' },
  { args: ['--seed:3', '--minutes:2', '--noise:41', '--plot'], header: 'example' },
  { args: ['--noise:6x'], header: 'none' },
];

// How often a piece of text stands in bytes.
function occurrences(bytes, piece) {
  let count = 0;
  for (let at = bytes.indexOf(piece); at >= 0; at = bytes.indexOf(piece, at + 1)) ++count;
  return count;
}

(async () => {
  let passed = 0;
  let failed = 0;
  for (const { args, header } of cases) {
    const label = `[${args.join(' ') || 'no arguments'}] with header ${header}`;
    const native = runNative(program, args, headers[header]);
    const web = await generate({ args, clock: native.second, header: headers[header] });
    try {
      assert.strictEqual(web.status, native.status, 'status');
      assert.ok(Buffer.from(await web.session.arrayBuffer()).equals(native.session), 'rnd.nps');
      // Finished: the file the native program left ends as a whole session does.
      const whole = native.session !== null && native.session.toString('latin1').endsWith('</npsession>\r\n');
      assert.strictEqual(web.finished, whole, 'finished');
      assert.strictEqual(web.picture === null, native.picture === null, 'whether rnd.svg was made');
      if (native.picture !== null) assert.ok(Buffer.from(web.picture).equals(native.picture), 'rnd.svg');
      assert.strictEqual(afterBanner(web.console), afterBanner(native.console), 'console text');
      assert.strictEqual(web.messages, native.messages, 'messages');
      // The plan, made without writing anything, says what the run did.
      const planned = await plan({ args, clock: native.second, header: headers[header] });
      assert.strictEqual(planned.status, native.status, 'the plan\'s status');
      assert.strictEqual(planned.bytes, native.session === null ? 0 : native.session.length, 'the plan\'s bytes');
      const segments = native.session === null ? 0 : occurrences(native.session, '<track0_points>');
      assert.strictEqual(planned.segments, segments, 'the plan\'s segments');
      assert.strictEqual(planned.header.kind, headerKinds[header] || 'text', 'the header\'s kind');
      if (native.status === 2) assert.ok(native.messages.endsWith(planned.refusal.message), 'the refusal\'s message');
      else assert.strictEqual(planned.refusal, null, 'no refusal');
      if (native.status === 0 && !args.includes('--seed:abc')) {
        const seed = args.find((arg) => arg.startsWith('--seed:'));
        assert.strictEqual(planned.seed, seed ? seed.slice(7) : String(native.second), 'the seed');
      }
      ++passed;
    } catch (error) {
      ++failed;
      console.log(`FAILED ${label}: ${error.message}`);
    }
  }
  // The API as its callers meet it: wrong types, callbacks that throw, a
  // signal, the session in pieces, a header too large, a worker thread
  // handed the compiled module, and nothing of the host process taken over.
  const api = async (name, body) => {
    try {
      await body();
      ++passed;
    } catch (error) {
      ++failed;
      console.log(`FAILED ${name}: ${error.stack || error}`);
    }
  };
  const listeners = () => ['unhandledRejection', 'uncaughtException', 'exit']
    .map((event) => process.listenerCount(event));
  const listenersBefore = listeners();
  const reference = runNative(program, ['--seed:77', '--minutes:3', '--plot'], headers.example);
  const sameAsNative = async (web) => {
    assert.strictEqual(web.status, 0);
    assert.strictEqual(web.finished, true);
    assert.ok(web.session instanceof Blob, 'rnd.nps as a Blob');
    assert.strictEqual(web.session.type, 'application/octet-stream', 'the Blob\'s type');
    assert.ok(Buffer.from(await web.session.arrayBuffer()).equals(reference.session), 'rnd.nps');
    assert.ok(Buffer.from(web.picture).equals(reference.picture), 'rnd.svg');
  };
  const run = (extra = {}) => generate({ args: ['--seed:77', '--minutes:3', '--plot'], clock: 0,
    header: headers.example, ...extra });

  await api('wrong types and values out of range are refused with an error that names the parameter', async () => {
    const posing = (prototype) => Object.create(prototype);
    const rows = [
      ['args a string', { args: '--minutes:3' }, TypeError, /args/],
      ['args a number among strings', { args: [3] }, TypeError, /args/],
      ['args an object', { args: { minutes: 3 } }, TypeError, /args/],
      ['args with a hole', { args: [, '--minutes:3'] }, TypeError, /args\[0\]/], // eslint-disable-line no-sparse-arrays
      ['args all holes', { args: new Array(3) }, TypeError, /args\[0\]/],
      ['clock NaN', { clock: NaN }, TypeError, /clock/],
      ['clock a string', { clock: '5' }, TypeError, /clock/],
      ['clock infinite', { clock: Infinity }, TypeError, /clock/],
      ['clock 2^63', { clock: 2 ** 63 }, RangeError, /clock/],
      ['clock 1e30', { clock: 1e30 }, RangeError, /clock/],
      ['clock below -2^63', { clock: -(2 ** 64) }, RangeError, /clock/],
      ['header a string', { header: '<npsession>' }, TypeError, /header/],
      ['header an array', { header: [60, 110] }, TypeError, /header/],
      ['header posing as a Uint8Array', { header: posing(Uint8Array.prototype) }, TypeError, /header/],
      ['header posing as an ArrayBuffer', { header: posing(ArrayBuffer.prototype) }, TypeError, /header/],
      ['header a Uint16Array', { header: new Uint16Array(4) }, TypeError, /header/],
      ['onProgress a string', { onProgress: 'yes' }, TypeError, /onProgress/],
      ['onSession an object', { onSession: {} }, TypeError, /onSession/],
      ['signal an object', { signal: {} }, TypeError, /signal/],
    ];
    for (const [label, options, type, names] of rows) {
      for (const call of [generate, plan, stream]) {
        await assert.rejects(call({ args: [], clock: 0, header: null, ...options }),
          (error) => error instanceof type && names.test(error.message), `${call.name}: ${label}`);
      }
    }
  });

  // Each callback that throws, many times over, in sessions long enough to
  // be read in several pieces (about 2.7 MB each, which a call leaves
  // mostly unwritten); the module's memory after them is what it was.
  const throwers = [
    { callback: 'onProgress', calls: 300 },
    { callback: 'onSession', calls: 100 },
    { callback: 'onConsole', calls: 30 },
  ];
  await api('callbacks that throw leave the module as it was, and the next run exact', async () => {
    const memory = await memoryBytes();
    for (const { callback, calls } of throwers) {
      for (let i = 0; i < calls; ++i) {
        const thrown = new RangeError(`${callback} ${i}`);
        await assert.rejects(generate({ args: ['--seed:90', '--minutes:90', '--seglen:1:3', '--plot'], clock: 0,
          [callback]: () => { throw thrown; } }), (error) => error === thrown, `${callback}, call ${i}`);
      }
      assert.strictEqual(await memoryBytes(), memory, `the module's memory after ${calls} calls whose ${callback} throws`);
    }
    await sameAsNative(await run());
  });

  // An abort fired from inside each callback: from onConsole while the core
  // is stepping the run (the console of a long session comes in pieces as it
  // is written) and while it finishes it (a short session's comes at the
  // end, after the picture).
  const aborters = [
    { callback: 'onProgress', args: ['--seed:90', '--minutes:90', '--seglen:1:3', '--plot'] },
    { callback: 'onSession', args: ['--seed:90', '--minutes:90', '--seglen:1:3', '--plot'] },
    { callback: 'onConsole', args: ['--seed:90', '--minutes:3000', '--seglen:1:1', '--plot'], when: 'stepping' },
    { callback: 'onConsole', args: ['--seed:90', '--minutes:90', '--seglen:1:3', '--plot'], when: 'finishing' },
  ];
  await api('an abort from inside any callback rejects with the signal\'s reason, and the next run is exact', async () => {
    const memory = await memoryBytes();
    for (const { callback, args, when } of aborters) {
      const label = `${callback}${when ? ` while the core is ${when}` : ''}`;
      for (let i = 0; i < 5; ++i) {
        const stop = new AbortController();
        const reason = new Error(`${label}, call ${i}`);
        const calls = [];
        await assert.rejects(generate({ args, clock: 0, signal: stop.signal, [callback]: () => {
          calls.push(callback);
          stop.abort(reason);
        } }), (error) => error === reason, label);
        assert.strictEqual(calls.length, 1, `${label}: called again after the abort`);
      }
      assert.strictEqual(await memoryBytes(), memory, `the module's memory after aborts from ${label}`);
      await sameAsNative(await run());
    }
    // The session's reader cancelled from inside onConsole while the core steps.
    const reason = new Error('read no more');
    let reader = null;
    const { session, done } = await stream({ args: ['--seed:90', '--minutes:3000', '--seglen:1:1', '--plot'],
      clock: 0, onConsole: () => { reader.cancel(reason); } });
    reader = session.getReader();
    await assert.rejects((async () => {
      for (let r = await reader.read(); !r.done; r = await reader.read());
      await done;
    })(), (error) => error === reason, 'cancelled from onConsole');
    assert.strictEqual(await memoryBytes(), memory, 'the module\'s memory after a cancel from onConsole');
    await sameAsNative(await run());
  });

  await api('the session in pieces is the session', async () => {
    const pieces = [];
    const web = await run({ onSession: (piece) => pieces.push(Buffer.from(piece)) });
    assert.strictEqual(web.session, null);
    assert.ok(Buffer.concat(pieces).equals(reference.session));
  });

  await api('a header over the limit is refused in words that name it, and the next run works', async () => {
    await assert.rejects(run({ header: new Uint8Array(256 * 1024 * 1024 + 1) }),
      (error) => error instanceof RangeError && /268435456/.test(error.message));
    await sameAsNative(await run({ header: new Uint8Array(headers.example).buffer }));
  });

  await api('after a 256 MiB header, planned or cancelled, the module\'s memory is back at its usual size', async () => {
    const usual = await memoryBytes();
    const header = new Uint8Array(256 * 1024 * 1024).fill(0x20);
    const planned = await plan({ args: ['--minutes:1'], clock: 0, header });
    assert.ok(planned.bytes > header.length, 'the header is in the plan');
    assert.strictEqual(await memoryBytes(), usual, 'after the plan');
    const { session, done } = await stream({ args: ['--minutes:1'], clock: 0, header });
    await session.cancel(new Error('not wanted'));
    await assert.rejects(done, /not wanted/);
    assert.strictEqual(await memoryBytes(), usual, 'after a run cancelled');
    await sameAsNative(await run());
  });

  await api('the core is the build asked for, or with SIMD where the engine has it, and stays so', async () => {
    assert.strictEqual(coreBuild(), build || 'simd');
    assert.throws(() => chooseBuild('plain'), /loaded already/);
    assert.strictEqual(coreBuild(), build || 'simd');
  });

  await api('a worker thread handed the compiled module runs on it and makes the native bytes', async () => {
    assert.throws(() => useModule(new Uint8Array(8)), TypeError);
    const { Worker } = require('worker_threads');
    const worker = new Worker(`
      const { parentPort, workerData } = require('worker_threads');
      const api = require(workerData.api);
      parentPort.once('message', async ({ module, options }) => {
        api.useModule(module);
        const web = await api.generate(options);
        parentPort.postMessage({ same: (await api.compiledModule()) === module, status: web.status,
          session: new Uint8Array(await web.session.arrayBuffer()), picture: web.picture });
      });`, { eval: true, workerData: { api: path.resolve(apiPath) } });
    try {
      const answer = new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
        setTimeout(() => reject(new Error('no answer from the worker thread')), 60000).unref();
      });
      worker.postMessage({ module: await compiledModule(),
        options: { args: ['--seed:77', '--minutes:3', '--plot'], clock: 0, header: headers.example } });
      const web = await answer;
      assert.strictEqual(web.same, true, 'the module handed is the one used');
      assert.strictEqual(web.status, 0);
      assert.ok(Buffer.from(web.session).equals(reference.session), 'rnd.nps');
      assert.ok(Buffer.from(web.picture).equals(reference.picture), 'rnd.svg');
    } finally {
      await worker.terminate();
    }
  });

  await api('a header handed elsewhere is refused in words that name it', async () => {
    const buffer = new ArrayBuffer(8);
    const view = new Uint8Array(buffer);
    structuredClone(buffer, { transfer: [buffer] });
    for (const header of [buffer, view]) {
      await assert.rejects(generate({ args: [], clock: 0, header }),
        (error) => error instanceof TypeError && /header/.test(error.message));
    }
    await sameAsNative(await run());
  });

  // rnd.wav is made by wave() at its sampleRate alone: --wav in args is
  // refused alike by every call, whatever else the arguments say.
  await api('--wav in args is refused by every call with a RangeError that names it', async () => {
    const calls = {
      plan: (args) => plan({ args, clock: 0 }),
      stream: (args) => stream({ args, clock: 0 }),
      generate: (args) => generate({ args, clock: 0 }),
      renderTones: (args) => rnd.renderTones({ args, clock: 0, seconds: 1 }),
      toneSpan: (args) => rnd.toneSpan({ args, clock: 0 }),
      waveSize: (args) => rnd.waveSize({ args, clock: 0 }),
      wave: (args) => rnd.wave({ args, clock: 0 }),
      waveSamples: (args) => rnd.waveSamples({ args, clock: 0, frames: 10 }),
    };
    for (const args of [['--wav'], ['--seed:5', '--minutes:1', '--wav:8000'], ['--wav:48000', '--plot', '--noise'],
      ['--seglen:0:0', '--wav'], ['--wav:7'], ['--minutes:1', '--wav:fast']]) {
      for (const [name, call] of Object.entries(calls)) {
        await assert.rejects(call(args), (error) => error instanceof RangeError && /--wav/.test(error.message),
          `${name} [${args.join(' ')}]`);
      }
    }
    const memory = await memoryBytes();
    await sameAsNative(await run());
    assert.strictEqual(await memoryBytes(), memory);
  });

  // --plot asks a run for rnd.svg, as the program's; the tone track and
  // rnd.wav are the same with it and without it.
  await api('--plot in args is taken by every call', async () => {
    const args = ['--seed:77', '--minutes:3'];
    assert.strictEqual((await plan({ args: [...args, '--plot'], clock: 0 })).picture, true);
    assert.strictEqual((await plan({ args, clock: 0 })).picture, false);
    assert.strictEqual((await generate({ args, clock: 0 })).picture, null);
    for (const call of ['waveSize', 'toneSpan']) {
      assert.deepStrictEqual(await rnd[call]({ args: [...args, '--plot'], clock: 0 }), await rnd[call]({ args, clock: 0 }), call);
    }
    const tones = async (given) => (await rnd.renderTones({ args: given, clock: 0, start: 30, seconds: 1 })).left;
    assert.deepStrictEqual(await tones([...args, '--plot']), await tones(args), 'renderTones');
  });

  await api('a clock is read as its whole seconds towards zero', async () => {
    // A negative second is seeded from as 64 bits hold it, 2^64 less its size.
    const rows = [[0.5, '0'], [-0.5, '0'], [1.9, '1'], [-1.5, '18446744073709551615'],
      [9223372036854774784, '9223372036854774784'], [-(2 ** 63), '9223372036854775808'],
      [9.21e18, '9210000000000000000']];
    for (const [clock, seed] of rows) {
      assert.strictEqual((await plan({ args: [], clock, header: null })).seed, seed, `clock ${clock}`);
    }
  });

  await api('the options must be an object, and say so', async () => {
    for (const call of [() => generate(null), () => plan(null), () => stream(7)]) {
      await assert.rejects(call(), (error) => error instanceof TypeError && /options/.test(error.message));
    }
  });

  // Read with a reader of bytes in pieces of one size, all of it.
  const readInPieces = async (session, size) => {
    const reader = session.getReader({ mode: 'byob' });
    const parts = [];
    for (;;) {
      const { value, done } = await reader.read(new Uint8Array(size));
      if (done) break;
      assert.ok(value.length <= size && value.length > 0, `a piece of ${value.length} bytes`);
      parts.push(Buffer.from(value));
    }
    return Buffer.concat(parts);
  };
  await api('the session pulled in pieces of 1, 7, 4096 and 1048576 bytes is the session', async () => {
    for (const [size, minutes] of [[1, 1], [7, 3], [4096, 30], [1048576, 300]]) {
      const args = ['--seed:31', `--minutes:${minutes}`, '--plot'];
      const native = runNative(program, args, headers.golden);
      const { plan: planned, session, done } = await stream({ args, clock: 0, header: headers.golden });
      assert.strictEqual(planned.bytes, native.session.length, `the plan of ${minutes} minutes`);
      assert.ok((await readInPieces(session, size)).equals(native.session), `rnd.nps in pieces of ${size}`);
      const result = await done;
      assert.strictEqual(result.status, 0);
      assert.ok(Buffer.from(result.picture).equals(native.picture), 'rnd.svg');
      assert.strictEqual(afterBanner(result.console), afterBanner(native.console), 'the console');
    }
  });

  await api('a timer\'s abort stops a 30000-minute session being read as fast as it can be', async () => {
    const stop = new AbortController();
    // 1.8 GB, which takes seconds to make.
    const { plan: planned, session, done } = await stream({ args: ['--minutes:30000', '--seglen:1:1'], clock: 0,
      signal: stop.signal });
    const timer = setTimeout(() => stop.abort(new Error('time is up')), 100);
    const reader = session.getReader();
    let read = 0;
    try {
      await assert.rejects((async () => {
        for (;;) {
          const { value, done: end } = await reader.read();
          if (end) return;
          read += value.length;
        }
      })(), /time is up/);
    } finally {
      clearTimeout(timer);
    }
    await assert.rejects(done, /time is up/);
    assert.ok(read > 0 && read < planned.bytes, `${read} of ${planned.bytes} bytes read before the abort`);
    await sameAsNative(await run());
  });

  await api('a reader that does not read holds the core, and the module\'s memory stays as it was', async () => {
    const memory = await memoryBytes();
    let consoleBytes = 0;
    const { session, done } = await stream({ args: ['--minutes:3000', '--seglen:1:1'], clock: 0,
      onConsole: (piece) => { consoleBytes += piece.length; } });
    const reader = session.getReader();
    await reader.read();
    const held = consoleBytes;
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.strictEqual(consoleBytes, held, 'the core wrote on while nothing was read');
    // Read on slowly to the end: the module's memory does not grow.
    for (let pieces = 1; ; ++pieces) {
      const { done: end } = await reader.read();
      if (end) break;
      if (pieces % 100 === 0) await new Promise((resolve) => setTimeout(resolve, 1));
    }
    assert.strictEqual((await done).status, 0);
    assert.strictEqual(await memoryBytes(), memory);
  });

  await api('a session cancelled by its reader ends, and the next run is exact', async () => {
    const { session, done } = await stream({ args: ['--minutes:3000'], clock: 0 });
    const reader = session.getReader();
    await reader.read();
    await reader.cancel(new Error('enough'));
    await assert.rejects(done, /enough/);
    await sameAsNative(await run());
  });

  // The module's memory made small, in a worker thread, whose module is
  // its own and new: it may not grow past what it holds at first. A header
  // that takes nearly all the room there is leaves none for the plan; the
  // largest one whose plan is made leaves none for the run. Either way the
  // run ends as the program's does when its memory runs out (the manual's
  // status 7, main.cc's message), and a plan that runs out rejects with a
  // RangeError of the same message and status, with nothing said on the
  // console; the next call, its memory free to grow again, is exact.
  const outOfMemoryIn = (stage) => {
    const { Worker } = require('worker_threads');
    const worker = new Worker(`
      const { parentPort, workerData: { api: apiPath, stage, options, header } } = require('worker_threads');
      const grow = WebAssembly.Memory.prototype.grow;
      let limit = Infinity;
      WebAssembly.Memory.prototype.grow = function limited(pages) {
        if (this.buffer.byteLength + pages * 65536 > limit) throw new RangeError('no more memory here');
        return grow.call(this, pages);
      };
      const said = [];
      console.warn = console.error = (...parts) => said.push(parts.join(' '));
      const api = require(apiPath);
      const noRoom = (error) => { if (!/no room for a header/.test(error.message)) throw error; return null; };
      (async () => {
        limit = await api.memoryBytes();
        let planned = null;
        let result = null;
        // The largest header there is room for, to 64 KiB: for the plan, or for the run.
        for (let size = limit; result === null && size > 0; size -= 64 * 1024) {
          const bytes = new Uint8Array(size).fill(0x20);
          planned = await api.plan({ ...options, header: bytes }).then(() => 'made', (error) =>
            (/no room for a header/.test(error.message) ? null
              : { name: error.name, message: error.message, status: error.status }));
          if (planned === null || (stage === 'run' && planned !== 'made')) continue;
          result = await api.generate({ ...options, header: bytes }).catch(noRoom);
        }
        limit = Infinity;
        const next = await api.generate({ ...options, header });
        parentPort.postMessage({ said, planned, result: result && { status: result.status, finished: result.finished,
          picture: result.picture, messages: result.messages },
          next: { status: next.status, session: new Uint8Array(await next.session.arrayBuffer()), picture: next.picture } });
      })().catch((failure) => parentPort.postMessage({ failure: String(failure.stack || failure) }));`,
    { eval: true, workerData: { api: path.resolve(apiPath), stage, header: headers.example,
      options: { args: ['--seed:77', '--minutes:3', '--plot'], clock: 0 } } });
    return new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
      setTimeout(() => reject(new Error('no answer from the worker thread')), 120000).unref();
    }).finally(() => worker.terminate());
  };
  const stages = [
    { stage: 'plan', planned: { name: 'RangeError', message: 'rnd: out of memory', status: 7 } },
    { stage: 'run', planned: 'made' },
  ];
  for (const { stage, planned } of stages) {
    await api(`a run that runs out of the module's memory in its ${stage} ends with status 7 and the program's message`, async () => {
      const answer = await outOfMemoryIn(stage);
      assert.strictEqual(answer.failure, undefined);
      assert.ok(answer.result !== null, 'no header had room');
      assert.deepStrictEqual(answer.planned, planned, 'the plan');
      assert.deepStrictEqual(answer.result, { status: 7, finished: false, picture: null, messages: 'rnd: out of memory\n' });
      assert.deepStrictEqual(answer.said, [], 'said on the console');
      assert.strictEqual(answer.next.status, 0, 'the next run');
      assert.ok(Buffer.from(answer.next.session).equals(reference.session), 'the next rnd.nps');
      assert.ok(Buffer.from(answer.next.picture).equals(reference.picture), 'the next rnd.svg');
    });
  }

  await api('no handler of the host process is taken over', async () => {
    assert.deepStrictEqual(listeners(), listenersBefore);
  });

  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
})();
