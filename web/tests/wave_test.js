// rnd.wav from the module (rnd_wave in web/module/wave_web.cc) against the native
// rnd --wav, byte for byte, for a table of settings, sample rates and
// lengths; rnd_wave_size against the file's size and the line that gives
// it; the sessions that make no rnd.wav; and a caller that stops it.
//
//   node web/tests/wave_test.js build-web/web/linked/rnd-core.js build/rnd
//   node web/tests/wave_test.js build-web/web/linked/rnd-core-simd.js build/rnd
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;

const [script, given] = process.argv.slice(2);
const program = given && path.resolve(given);
if (!script || !given) {
  console.error('usage: node wave_test.js <linked rnd-api.js> <native rnd>');
  process.exit(2);
}

// The module's factory from its linked script: the script as Node.js would
// run it, but with a module object of its own, so that the API after the
// factory (which takes the script's exports) leaves the factory to be had.
function moduleFactory(file) {
  const code = fs.readFileSync(file, 'utf8');
  const own = { exports: {} };
  const run = new Function('module', 'exports', 'require', '__dirname', '__filename', 'process',
    `${code}\nreturn createRndModule;`);
  return run(own, own.exports, require, path.dirname(file), file, process);
}

// The program's arguments as the module takes them: NUL-terminated, one
// after the other, the program's name first.
function argumentBytes(args) {
  return Buffer.concat(['rnd', ...args].map((text) => Buffer.from(`${text}\0`, 'utf8')));
}

// rnd --wav:RATE with args in a folder of its own, the second it started in
// kept (it is made again when the second changed while it ran).
function native(args, rate) {
  for (let attempt = 1; ; ++attempt) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-wave-'));
    try {
      const before = Math.floor(Date.now() / 1000);
      const run = spawnSync(program, [...args, `--wav:${rate}`], { cwd: folder, maxBuffer: 1 << 30 });
      if (Math.floor(Date.now() / 1000) !== before && attempt < 5) continue;
      const file = path.join(folder, 'rnd.wav');
      return {
        status: run.status,
        console: run.stdout.toString(),
        wave: fs.existsSync(file) ? fs.readFileSync(file) : null,
        second: before,
      };
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  }
}

async function main() {
  let received = null; // what the module's rnd.wav is compared with as it comes
  // The module's WebAssembly beside its script, instantiated as rnd-api.js
  // instantiates it.
  const wasm = fs.readFileSync(script.replace(/\.js$/, '.wasm'));
  const runtime = await moduleFactory(script)({
    rndOutput: () => 0,
    rndWave: (bytes) => received(bytes),
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(wasm, imports).then((made) => receive(made.instance));
      return {};
    },
  });
  // The module's rnd.wav of args at rate, on clock: its status, its size
  // beforehand, and its blocks handed to take.
  const moduleWave = (args, clock, rate, take) => {
    const bytes = argumentBytes(args);
    const at = runtime._malloc(bytes.length);
    const sizeAt = runtime._malloc(8);
    try {
      runtime.HEAPU8.set(bytes, at);
      // The size exactly, into sizeAt; -1 for none.
      const sized = runtime._rnd_wave_size(at, args.length + 1, clock, rate, sizeAt);
      const size = sized === 0 ? Number(new BigUint64Array(runtime.HEAPU8.buffer, sizeAt, 1)[0]) : sized;
      received = take;
      const status = runtime._rnd_wave(at, args.length + 1, clock, rate);
      return { size, status };
    } finally {
      received = null;
      runtime._free(sizeAt);
      runtime._free(at);
    }
  };

  const cases = [
    { args: ['--seed:1', '--minutes:1'], rate: 44100 },
    { args: ['--seed:1766361600', '--minutes:2'], rate: 8000 },
    { args: ['--seed:9', '--minutes:1', '--beatfreq:-20:300', '--carrier:-7:13'], rate: 22050 },
    { args: ['--seed:5', '--minutes:3', '--seglen:10:20', '--carrier:200:0'], rate: 192000 },
    { args: ['--seed:3', '--minutes:2', '--seglen:-3:8', '--beatfreq:4:12'], rate: 48000 },
    { args: ['--minutes:0'], rate: 44100 },
    { args: ['--minutes:1'], rate: 96000 }, // seeded by the clock
    { args: ['--seed:1', '--minutes:1', '--noise'], rate: 44100 },
    { args: ['--seed:9', '--minutes:1', '--noise:0', '--beatfreq:-20:300', '--carrier:-7:13'], rate: 22050 },
    { args: ['--seed:5', '--minutes:2', '--noise:40', '--seglen:10:20', '--carrier:200:0'], rate: 192000 },
    { args: ['--minutes:1', '--noise:12', '--seglen:-3:8'], rate: 8000 }, // seeded by the clock
  ];
  for (const { args, rate } of cases) {
    const name = `[${args.join(' ')}] at ${rate} Hz`;
    const expected = native(args, rate);
    assert.strictEqual(expected.status, 0, `${name}: rnd ends with ${expected.status}`);
    assert.ok(expected.wave !== null, `${name}: rnd wrote no rnd.wav`);
    let offset = 0;
    const { size, status } = moduleWave(args, expected.second, rate, (bytes) => {
      const part = expected.wave.subarray(offset, offset + bytes.length);
      if (Buffer.compare(part, bytes) !== 0) assert.fail(`${name}: the module's rnd.wav differs in the block at ${offset}`);
      offset += bytes.length;
      return 0;
    });
    assert.strictEqual(status, 0, `${name}: rnd_wave gives ${status}`);
    assert.strictEqual(offset, expected.wave.length, `${name}: the module made ${offset} bytes, rnd ${expected.wave.length}`);
    assert.strictEqual(size, expected.wave.length, `${name}: rnd_wave_size says ${size}`);
    assert.ok(expected.console.includes(`\nrnd.wav: ${expected.wave.length} bytes\n`), `${name}: rnd's console gives another size`);
    console.log(`same   ${name}: ${offset} bytes`);
  }

  // No session, or no rate of rnd.wav's: no rnd.wav, and no size.
  for (const { args, rate } of [
    { args: ['--seglen:0:0'], rate: 44100 },
    { args: ['--minutes:x', '-h'], rate: 44100 },
    { args: ['--seed:abc'], rate: 44100 },
    { args: ['--minutes:1'], rate: 7999 },
    { args: ['--minutes:1'], rate: 192001 },
    { args: ['--noise:41'], rate: 44100 },
    { args: ['--minutes:1', '--noise:6x'], rate: 44100 },
  ]) {
    const name = `[${args.join(' ')}] at ${rate} Hz`;
    let blocks = 0;
    const { size, status } = moduleWave(args, 0, rate, () => {
      blocks += 1;
      return 0;
    });
    assert.deepStrictEqual([size, status, blocks], [-1, -1, 0], `${name}: size ${size}, status ${status}, ${blocks} blocks`);
    console.log(`none   ${name}`);
  }

  // A caller that stops after the second block gets no more, and a status
  // that says so; the next rnd.wav is whole again.
  const stopAfter = 2;
  let blocks = 0;
  const stopped = moduleWave(['--seed:1', '--minutes:1'], 0, 44100, () => {
    blocks += 1;
    return blocks >= stopAfter ? 1 : 0;
  });
  assert.ok(stopped.status > 0, `a stopped rnd.wav gives ${stopped.status}`);
  assert.strictEqual(blocks, 2, `a stopped rnd.wav went on for ${blocks} blocks`);
  let total = 0;
  const again = moduleWave(['--seed:1', '--minutes:1'], 0, 44100, (bytes) => {
    total += bytes.length;
    return 0;
  });
  assert.deepStrictEqual([again.status, total], [0, again.size], 'the run after a stopped one');
  console.log('stopped after 2 blocks, and whole again after it');
}

main().then(() => {
  console.log('every case passed');
  process.exitCode = 0;
}, (error) => {
  console.error(error);
  process.exit(1);
});
