// rnd.wav and the phone's file in headless Chromium, each beside its floor,
// timed in turn in every round:
//
// - the API's wave() of the default 30-minute session on the page, read
//   whole by a reader of 1 MiB views as the page reads it, against the
//   native rnd --wav of the same session writing its files into a new
//   folder (os.tmpdir());
// - rnd.wav saved by the page's runner in memory (a Blob from the worker),
//   against one new Blob of as many bytes from 128 KiB pieces filled before
//   the clock starts;
// - rnd.wav saved by the runner into a file (of the origin's own storage,
//   the handle a headless browser can have in place of one a person chose),
//   against as many bytes written into such a file through createWritable
//   in 1 MiB pieces;
// - the phone's file of a PHONE_MINUTES session (5 by default) made by the
//   runner, against the browser's AudioEncoder alone, with the same
//   settings, on the same samples in the same pieces (rnd.wav's at 48000 Hz,
//   made before the clock starts), its packets counted and dropped.
//
// With a second site (an earlier build), each figure is timed for both, one
// after the other, in every round.
//
//   node bench/wave_web_bench.js build-web/site build-release/rnd [before-site]
//
// ROUNDS (5 by default) sets the rounds; ONLY, a regular expression, times
// only the rows whose names it matches. Needs puppeteer-core (npm ci in
// web/) and Chromium, as the browser tests.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { serve, launchChromium, blankPage, median, ms } = require('./browser.js');

const [siteArgument, programArgument, beforeArgument] = process.argv.slice(2);
if (!siteArgument || !programArgument) {
  console.error('usage: node bench/wave_web_bench.js <site> <native rnd> [<site before>]');
  process.exit(2);
}
const program = path.resolve(programArgument);
const rounds = Number(process.env.ROUNDS || 5);
const phoneMinutes = Number(process.env.PHONE_MINUTES || 5);
const SEED = '--seed:1766361600';
const SESSION = [SEED];
const PHONE_SESSION = [SEED, `--minutes:${phoneMinutes}`];

// The native rnd --wav into a folder of its own, emptied before each run
// outside the time, so that every run writes new files; milliseconds.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-wave-bench-'));
fs.copyFileSync(path.join(__dirname, '..', 'examples', 'header.xml'), path.join(folder, 'header.xml'));
function nativeWave(args) {
  for (const name of ['rnd.nps', 'rnd.wav']) fs.rmSync(path.join(folder, name), { force: true });
  const start = process.hrtime.bigint();
  const run = spawnSync(program, [...args, '--wav'], { cwd: folder, stdio: ['ignore', 'ignore', 'inherit'] });
  const time = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`rnd ${args.join(' ')} --wav ended with ${run.status}`);
  return { time, bytes: fs.statSync(path.join(folder, 'rnd.wav')).size };
}

// In the page: each returns milliseconds, and what it checks by.
const inPage = {
  async setUp() {
    self.benchApi = await import('/rnd-api.js');
    const { Runner } = await import('/worker/runner.js');
    self.benchRunner = new Runner();
    // The worker started, and its module made, outside every time.
    await self.benchRunner.sound({ args: ['--minutes:1'], clock: 0, header: null });
  },
  // The API's wave() read whole into 1 MiB views, again and again.
  async apiWave(args) {
    const start = performance.now();
    const { wave } = await self.benchApi.wave({ args, clock: 0 });
    const reader = wave.getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(1 << 20);
    let bytes = 0;
    let reads = 0;
    for (;;) {
      const { value, done } = await reader.read(new Uint8Array(buffer));
      if (done) break;
      bytes += value.length;
      reads += 1;
      buffer = value.buffer;
    }
    return { time: performance.now() - start, bytes, reads };
  },
  async saveInMemory(args) {
    const start = performance.now();
    let { file } = await self.benchRunner.saveWave({ args, clock: 0, header: null }, () => {});
    const time = performance.now() - start;
    const bytes = file.size;
    // The file let go, here and in the worker (ended, and a new one readied
    // for the next), so that what the browser holds does not grow from one
    // round to the next.
    file = null;
    self.benchRunner.worker.terminate();
    self.benchRunner.worker = null;
    await self.benchHelpers.settle();
    await self.benchRunner.sound({ args: ['--minutes:1'], clock: 0, header: null });
    return { time, bytes };
  },
  // The garbage collected, and a moment for the browser to let go of what it
  // held for it.
  async settle() {
    if (typeof self.gc === 'function') self.gc();
    await new Promise((resolve) => setTimeout(resolve, 200));
  },
  async blobFloor(bytes) {
    const piece = 128 * 1024;
    const pieces = [];
    for (let at = 0; at < bytes; at += piece) pieces.push(new Uint8Array(Math.min(piece, bytes - at)).fill(65));
    const start = performance.now();
    let blob = new Blob(pieces);
    const time = performance.now() - start;
    const size = blob.size;
    blob = null;
    await self.benchHelpers.settle();
    return { time, bytes: size };
  },
  async saveToFile(args) {
    const folder = await navigator.storage.getDirectory();
    const handle = await folder.getFileHandle('bench-rnd.wav', { create: true });
    const start = performance.now();
    await self.benchRunner.saveWave({ args, clock: 0, header: null }, () => {}, handle);
    const time = performance.now() - start;
    const bytes = (await handle.getFile()).size;
    await folder.removeEntry('bench-rnd.wav');
    return { time, bytes };
  },
  async fileFloor(bytes) {
    const folder = await navigator.storage.getDirectory();
    const handle = await folder.getFileHandle('bench-floor.bin', { create: true });
    const piece = 1 << 20;
    const pieces = [];
    for (let at = 0; at < bytes; at += piece) pieces.push(new Uint8Array(Math.min(piece, bytes - at)).fill(65));
    const start = performance.now();
    const writable = await handle.createWritable();
    for (const chunk of pieces) await writable.write(chunk);
    await writable.close();
    const time = performance.now() - start;
    const size = (await handle.getFile()).size;
    await folder.removeEntry('bench-floor.bin');
    return { time, bytes: size, writes: pieces.length };
  },
  async savePhone(args) {
    const start = performance.now();
    const { file } = await self.benchRunner.savePhone({ args, clock: 0, header: null }, () => {});
    return { time: performance.now() - start, bytes: file.size };
  },
  // The encoder alone: the samples of rnd.wav at 48000 Hz, made first, in
  // pieces of the frames a 128 KiB block holds, encoded with the settings
  // the page takes (the first codec it finds, constant where it can be).
  async encoderFloor(args) {
    const rate = 48000;
    const { codec } = await self.benchRunner.phone({ args, clock: 0, header: null });
    const config = { codec: codec.codec, sampleRate: rate, numberOfChannels: 2, bitrate: 160000,
      ...(codec.constant ? { bitrateMode: 'constant' } : {}) };
    // The file's frames: its size less the 44 bytes of a RIFF header, 4 bytes a frame.
    const total = ((await self.benchApi.waveSize({ args, clock: 0, sampleRate: rate })) - 44) / 4;
    const piece = 32768;
    const pieces = [];
    for (let at = 0; at < total;) {
      const frames = Math.min(30 * rate, total - at);
      const { left, right } = await self.benchApi.waveSamples({ args, clock: 0, sampleRate: rate, start: at, frames });
      for (let from = 0; from < frames; from += piece) {
        const count = Math.min(piece, frames - from);
        const planar = new Float32Array(2 * count);
        planar.set(left.subarray(from, from + count), 0);
        planar.set(right.subarray(from, from + count), count);
        pieces.push({ planar, count, timestamp: Math.round(((at + from) / rate) * 1e6) });
      }
      at += frames;
    }
    let bytes = 0;
    let failure = null;
    const start = performance.now();
    const encoder = new AudioEncoder({ output: (chunk) => { bytes += chunk.byteLength; }, error: (e) => { failure = e; } });
    encoder.configure(config);
    for (const { planar, count, timestamp } of pieces) {
      const data = new AudioData({ format: 'f32-planar', sampleRate: rate, numberOfFrames: count, numberOfChannels: 2,
        timestamp, data: planar });
      encoder.encode(data);
      data.close();
      while (encoder.encodeQueueSize > 1) await new Promise((resolve) => encoder.addEventListener('dequeue', resolve, { once: true }));
    }
    await encoder.flush();
    encoder.close();
    if (failure !== null) throw failure;
    return { time: performance.now() - start, bytes, codec: codec.name };
  },
};
const defineHelpers = (page) => page.evaluate(`self.benchHelpers = {${Object.entries(inPage)
  .map(([name, body]) => `${name}: ${body.toString().replace(/^async \w+/, 'async function')}`).join(',\n')}}`);

(async () => {
  const sites = [{ name: 'after', folder: siteArgument }];
  if (beforeArgument) sites.push({ name: 'before', folder: beforeArgument });
  const chromium = await launchChromium(['--js-flags=--expose-gc']);
  const { browser } = chromium;
  for (const site of sites) {
    const served = await serve(site.folder);
    site.server = served.server;
    site.page = await blankPage(browser, served.url);
    await defineHelpers(site.page);
    await site.page.evaluate(() => self.benchHelpers.setUp());
  }
  const call = (site, name, ...values) => site.page.evaluate((n, v) => self.benchHelpers[n](...v), name, values);
  console.log(`Chromium ${(await browser.version()).replace(/^\D*/, '')}; medians of ${rounds} rounds, ` +
    `each figure timed for ${sites.map((site) => site.name).join(' and ')} in turn`);

  // Each row: a figure and its floor, timed one after the other.
  const rows = [
    { name: 'the API\'s wave(), 30 minutes, 1 MiB reads', goal: 3, floorName: 'native rnd --wav',
      figure: (site) => call(site, 'apiWave', SESSION), floor: () => nativeWave(SESSION) },
    { name: 'rnd.wav saved in memory', goal: 2, floorName: 'one new Blob',
      figure: (site) => call(site, 'saveInMemory', SESSION), floor: (site, bytes) => call(site, 'blobFloor', bytes) },
    { name: 'rnd.wav saved into a file', goal: 1.3, floorName: 'createWritable, 1 MiB writes',
      figure: (site) => call(site, 'saveToFile', SESSION), floor: (site, bytes) => call(site, 'fileFloor', bytes) },
    { name: `the phone's file, ${phoneMinutes} minutes`, goal: 1.3, floorName: 'the encoder alone',
      figure: (site) => call(site, 'savePhone', PHONE_SESSION), floor: (site) => call(site, 'encoderFloor', PHONE_SESSION) },
  ];
  console.log('\n| | site | figure | floor | figure / floor | goal |');
  console.log('|---|---|---|---|---|---|');
  const only = new RegExp(process.env.ONLY || '');
  for (const row of rows.filter(({ name }) => only.test(name))) {
    const times = new Map(sites.map((site) => [site, { figure: [], floor: [], ratio: [], extra: '' }]));
    for (let round = 0; round <= rounds; ++round) {
      for (const site of sites) {
        const figure = await row.figure(site);
        const floor = await row.floor(site, figure.bytes);
        if (round === 0) continue; // a first round, not counted, warms each
        const kept = times.get(site);
        kept.figure.push(figure.time);
        kept.floor.push(floor.time);
        kept.ratio.push(figure.time / floor.time);
        kept.extra = [figure.reads !== undefined ? `${figure.reads} reads` : '',
          `${figure.bytes} bytes`, floor.codec || ''].filter(Boolean).join(', ');
      }
    }
    for (const site of sites) {
      const kept = times.get(site);
      console.log(`| ${row.name} (${kept.extra}) | ${site.name} | ${ms(median(kept.figure))} | ` +
        `${row.floorName}: ${ms(median(kept.floor))} | ${median(kept.ratio).toFixed(2)} | ${row.goal} |`);
    }
  }
  for (const site of sites) site.server.close();
  await chromium.close();
  fs.rmSync(folder, { recursive: true, force: true });
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
