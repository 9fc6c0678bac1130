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
// pieces of size bytes.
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
      pieces.push(Buffer.from(value));
      buffer = value.buffer;
    }
  }
  return Buffer.concat(pieces);
}

async function main() {
  const cases = [
    { args: ['--seed:1', '--minutes:1'], rate: 44100, reader: undefined },
    { args: ['--seed:7', '--minutes:2', '--beatfreq:-20:300', '--carrier:-7:13'], rate: 8000, reader: 1000 },
    { args: ['--seed:3', '--minutes:1', '--seglen:10:20'], rate: 48000, reader: 1 << 20 },
    { args: ['--seed:3', '--minutes:0'], rate: 44100, reader: 7 },
  ];
  for (const { args, rate, reader } of cases) {
    const name = `[${args.join(' ')}] at ${rate} Hz, reader ${reader === undefined ? 'default' : reader}`;
    const expected = native(args, rate);
    const size = await rnd.waveSize({ args, clock: 0, sampleRate: rate });
    const { bytes, wave } = await rnd.wave({ args, clock: 0, sampleRate: rate });
    assert.strictEqual(size, expected.length, `${name}: waveSize says ${size}`);
    assert.strictEqual(bytes, expected.length, `${name}: wave says ${bytes}`);
    const got = await readAll(wave, reader);
    assert.strictEqual(got.length, expected.length, `${name}: ${got.length} bytes`);
    assert.ok(got.equals(expected), `${name}: the bytes differ`);
    console.log(`same   ${name}: ${got.length} bytes`);
  }

  // Cancelled after two blocks, or stopped by its signal: no more, and the
  // next one is whole.
  const args = ['--seed:1', '--minutes:1'];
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
  console.log('cancelled, and stopped, and whole again after them');

  // No session, or a rate rnd --wav does not take.
  await assert.rejects(rnd.wave({ args: ['--seglen:0:0'], clock: 0 }), RangeError);
  await assert.rejects(rnd.waveSize({ args: ['--seed:abc'], clock: 0 }), RangeError);
  await assert.rejects(rnd.wave({ args, clock: 0, sampleRate: 7999 }), TypeError);
  await assert.rejects(rnd.waveSize({ args, clock: 0, sampleRate: 192001 }), TypeError);
  console.log('none   for no session and for rates outside 8000 to 192000');
}

main().then(() => {
  console.log('every case passed');
  process.exitCode = 0;
}, (error) => {
  console.error(error);
  process.exit(1);
});
