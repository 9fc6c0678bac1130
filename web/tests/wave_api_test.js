// The API's streamed rnd.wav (wave, waveSize in rnd-api.js) against the
// native rnd --wav, byte for byte, read by readers of several kinds; a
// stream cancelled or stopped by its signal, and the one after it; what
// makes no rnd.wav.
//
//   node web/tests/wave_api_test.js build-web/site/rnd-api.js build/rnd
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [script, given] = process.argv.slice(2);
if (!script || !given) {
  console.error('usage: node wave_api_test.js <site rnd-api.js> <native rnd>');
  process.exit(2);
}
const rnd = require(path.resolve(script));
// RND_CORE_BUILD names the core's build to run, 'simd' or 'plain'; without
// it, the engine's own choice.
if (process.env.RND_CORE_BUILD) rnd.chooseBuild(process.env.RND_CORE_BUILD);
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;
const program = path.resolve(given);

// rnd --wav:RATE with args (a seed among them) in a folder of its own.
function native(args, rate) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-wave-api-'));
  try {
    const run = spawnSync(program, [...args, `--wav:${rate}`], { cwd: folder, maxBuffer: 1 << 24, timeout: 60000 });
    assert.strictEqual(run.status, 0, `rnd ${args.join(' ')}: ${run.stderr}`);
    return fs.readFileSync(path.join(folder, 'rnd.wav'));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The stream read whole: by a default reader, or by a BYOB reader in
// pieces of size bytes, each of which but the last it fills whole.
async function readAll(stream, size) {
  const pieces = [];
  if (size === undefined) {
    const reader = stream.getReader();
    for (let r = await reader.read(); !r.done; r = await reader.read()) pieces.push(Buffer.from(r.value));
  } else {
    const reader = stream.getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(size);
    for (;;) {
      const { value, done } = await reader.read(new Uint8Array(buffer));
      if (done) break;
      assert.ok(value.length <= size);
      assert.ok(pieces.length === 0 || pieces[pieces.length - 1].length === size,
        `a piece of ${pieces.length > 0 ? pieces[pieces.length - 1].length : 0} bytes before the last, not ${size}`);
      pieces.push(Buffer.from(value));
      buffer = value.buffer;
    }
  }
  return Buffer.concat(pieces);
}

let passed = 0;
let failed = 0;
async function check(name, run) {
  try {
    await run();
    ++passed;
    console.log(`ok: ${name}`);
  } catch (error) {
    ++failed;
    console.log(`FAILED ${name}: ${error.stack || error}`);
  }
}

async function main() {
  const cases = [
    { args: ['--seed:1', '--minutes:1'], rate: 44100, reader: undefined },
    { args: ['--seed:7', '--minutes:2', '--beatfreq:-20:300', '--carrier:-7:13'], rate: 8000, reader: 1000 },
    { args: ['--seed:3', '--minutes:1', '--seglen:10:20'], rate: 48000, reader: 1 << 20 },
    { args: ['--seed:3', '--minutes:0'], rate: 44100, reader: 7 },
    // Views that end inside a block and take in more than one.
    { args: ['--seed:4', '--minutes:1', '--noise'], rate: 22050, reader: 300000 },
  ];
  for (const { args, rate, reader } of cases) {
    const name = `[${args.join(' ')}] at ${rate} Hz, reader ${reader === undefined ? 'default' : reader}`;
    await check(`the same rnd.wav: ${name}`, async () => {
      const expected = native(args, rate);
      const size = await rnd.waveSize({ args, clock: 0, sampleRate: rate });
      const { bytes, wave } = await rnd.wave({ args, clock: 0, sampleRate: rate });
      assert.strictEqual(size, expected.length, `${name}: waveSize says ${size}`);
      assert.strictEqual(bytes, expected.length, `${name}: wave says ${bytes}`);
      const got = await readAll(wave, reader);
      assert.strictEqual(got.length, expected.length, `${name}: ${got.length} bytes`);
      assert.ok(got.equals(expected), `${name}: the bytes differ`);
    });
  }

  // Cancelled after two blocks, or stopped by its signal: no more, and the
  // next one is whole.
  const args = ['--seed:1', '--minutes:1'];
  await check('cancelled, and stopped, and whole again after them', async () => {
    const whole = native(args, 44100);
    const first = await rnd.wave({ args, clock: 0 });
    const reader = first.wave.getReader();
    await reader.read();
    await reader.read();
    await reader.cancel();
    assert.ok((await reader.read()).done, 'a cancelled rnd.wav goes on');
    const stop = new AbortController();
    const second = await rnd.wave({ args, clock: 0, signal: stop.signal });
    const stopped = second.wave.getReader();
    await stopped.read();
    stop.abort(new Error('stopped here'));
    await assert.rejects(stopped.read(), /stopped here/);
    assert.ok((await readAll((await rnd.wave({ args, clock: 0 })).wave)).equals(whole), 'the rnd.wav after them');
    await assert.rejects(rnd.wave({ args, clock: 0, signal: stop.signal }), /stopped here/);
  });

  // A size beyond what a Number holds exactly (2^53 - 1) is a BigInt, the
  // one rnd --wav says on its console before it writes the file; the program
  // is stopped by a limit of 1 MB on what it may write.
  await check('a size beyond 2^53 bytes, exactly, as a BigInt', async () => {
    const far = ['--seed:1', '--minutes:2147483647', '--seglen:2147483647:2147483647'];
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-wave-api-'));
    let said;
    try {
      said = spawnSync('sh', ['-c', 'ulimit -f 2048; exec "$0" "$@"', program, ...far, '--wav:192000'],
        { cwd: folder, maxBuffer: 1 << 24, timeout: 60000 });
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
    const line = /\nrnd\.wav: (\d+) bytes\n/.exec(said.stdout.toString());
    assert.ok(line !== null, `rnd says no size: ${said.stderr}`);
    const exact = BigInt(line[1]);
    assert.ok(exact > BigInt(Number.MAX_SAFE_INTEGER), `${exact} bytes is a size a Number holds`);
    assert.strictEqual(await rnd.waveSize({ args: far, clock: 0, sampleRate: 192000 }), exact, 'waveSize');
    assert.strictEqual((await rnd.toneSpan({ args: far, clock: 0, sampleRate: 192000 })).waveBytes, exact, 'toneSpan');
    const farWave = await rnd.wave({ args: far, clock: 0, sampleRate: 192000 });
    await farWave.wave.cancel();
    assert.strictEqual(farWave.bytes, exact, 'wave');
  });

  // No session, or a rate rnd --wav does not take.
  await check('none for no session and for rates outside 8000 to 192000', async () => {
    await assert.rejects(rnd.wave({ args: ['--seglen:0:0'], clock: 0 }), RangeError);
    await assert.rejects(rnd.waveSize({ args: ['--seed:abc'], clock: 0 }), RangeError);
    await assert.rejects(rnd.wave({ args, clock: 0, sampleRate: 7999 }), TypeError);
    await assert.rejects(rnd.waveSize({ args, clock: 0, sampleRate: 192001 }), TypeError);
  });
}

main().then(() => {
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}, (error) => {
  console.error(error);
  process.exit(1);
});
