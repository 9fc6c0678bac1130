// The web module's figures, as ratios measured in one run, side by side with
// the native rnd on the same machine, in headless Chromium:
//
// - the long session (3000 minutes of 1-second segments, 185 MB, with the
//   example header), with and without --plot, made through the API on a
//   page and in the page's worker (warm), against rnd writing the same
//   session to a new file, and replacing the one it wrote before; each
//   round times the four one after the other;
// - the first call of the API on a page that has been idle for half a
//   second after loading, against the same call warm (the default session);
// - the first run of a new worker, started as the page starts it, against a
//   worker that answers at once plus the warm call;
// - the plan of the long session, asked of the worker; the browser's own
//   floor for a session held in memory (one new Blob of as many bytes, from
//   pieces filled before the clock starts) with the long session's ratio to
//   it; Generate on the page itself, from the click to the result with its
//   download link; how soon a run being read stops after an abort from a
//   timer; and what URL.createObjectURL costs for the session's Blob from
//   the worker, at once and a second later, against a Blob made on the
//   page; the floor of saving to a file (as many bytes written into a file
//   through createWritable) and the page's run into a file against it;
// - the module's size, gzipped, and its memory after the long session.
//
//   node bench/web_bench.js build-web/site build-release/rnd [before-site]
//
// ROUNDS (7 by default) sets the rounds of each; PARTS=first times only the
// first runs, PARTS=long all but them. With a second site (an earlier
// build), the first runs are timed for both, one after the other, in every
// round. Needs puppeteer-core (npm ci in web/) and Chromium, as the browser
// tests.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { spawnSync } = require('child_process');
const { serve, launchChromium, blankPage, median, ms, BARE_WORKER } = require('./browser.js');

const site = path.resolve(process.argv[2]);
const program = path.resolve(process.argv[3]);
const before = process.argv[4] ? path.resolve(process.argv[4]) : null;
const rounds = Number(process.env.ROUNDS || 7);
const parts = process.env.PARTS || 'long,first';
const SEED = '--seed:1766361600';
const LONG = [SEED, '--minutes:3000', '--seglen:1:1'];
const SHORT = [SEED];
const header = fs.readFileSync(path.join(__dirname, '..', 'examples', 'header.xml'));

// The native program writing the session into a folder that holds the
// header, its console to /dev/null; milliseconds. With fresh, the files of
// the run before are removed first, outside the time, so that the run writes
// new ones, as the page makes a new Blob; without, the run replaces them, as
// a second run in the same folder does, and the system's freeing of an
// earlier 185 MB rnd.nps is in its time.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-bench-'));
fs.writeFileSync(path.join(folder, 'header.xml'), header);
function nativeMilliseconds(args, fresh = true) {
  if (fresh) {
    for (const name of ['rnd.nps', 'rnd.svg']) fs.rmSync(path.join(folder, name), { force: true });
  }
  const start = process.hrtime.bigint();
  const run = spawnSync(program, args, { cwd: folder, stdio: ['ignore', 'ignore', 'inherit'] });
  const time = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`rnd ${args.join(' ')} ended with ${run.status}`);
  return time;
}

// Opens the site's blank page with the API and the page's runner on it
// (self.rnd, self.rndPage.Runner), or with page, the page itself, and
// waits until it has been idle for half a second.
async function openIdle(browser, url, { page: whole = false } = {}) {
  const page = whole ? await browser.newPage() : await blankPage(browser, url);
  if (whole) await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(async (loadApi) => {
    if (loadApi) {
      self.rnd = await import('/rnd-api.js');
      self.rndPage = { Runner: (await import('/worker/runner.js')).Runner };
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }, !whole);
  return page;
}

// In the page: one call of the API, and one run in a worker started by the
// page's own runner; milliseconds.
const inPage = {
  async call(args, header) {
    const start = performance.now();
    const result = await self.rnd.generate({ args, clock: 0, header: new Uint8Array(header) });
    const time = performance.now() - start;
    if (!result.finished) throw new Error(result.messages);
    return time;
  },
  async workerRun(runner, args, header) {
    const start = performance.now();
    const run = await runner.run({ args, clock: 0, header: new Uint8Array(header), file: null }, () => {});
    const time = performance.now() - start;
    if (!run.result.finished) throw new Error(run.result.messages);
    return time;
  },
  // The browser's own floor of a session held in memory: one Blob of the
  // same number of bytes, from pieces filled before the clock starts.
  async blobFloor(bytes) {
    const piece = 128 * 1024;
    const pieces = [];
    for (let at = 0; at < bytes; at += piece) pieces.push(new Uint8Array(Math.min(piece, bytes - at)).fill(65));
    const start = performance.now();
    const blob = new Blob(pieces);
    const time = performance.now() - start;
    if (blob.size !== bytes) throw new Error('the floor\'s Blob');
    return time;
  },
  // The browser's own floor of saving to a file: the same number of bytes,
  // from pieces filled before the clock starts, into a file of the origin's
  // own storage (the handle a headless browser can have in place of one a
  // person chose) through createWritable, as the page writes a chosen file;
  // and the page's "Choose where to save…" run into such a file.
  async fileFloor(bytes) {
    const folder = await navigator.storage.getDirectory();
    const handle = await folder.getFileHandle('bench-floor.bin', { create: true });
    const piece = 1024 * 1024;
    const pieces = [];
    for (let at = 0; at < bytes; at += piece) pieces.push(new Uint8Array(Math.min(piece, bytes - at)).fill(65));
    const start = performance.now();
    const writable = await handle.createWritable();
    for (const chunk of pieces) await writable.write(chunk);
    await writable.close();
    const time = performance.now() - start;
    const size = (await handle.getFile()).size;
    await folder.removeEntry('bench-floor.bin');
    if (size !== bytes) throw new Error('the floor\'s file');
    return time;
  },
  async workerRunToFile(runner, args, header) {
    const folder = await navigator.storage.getDirectory();
    const handle = await folder.getFileHandle('bench-session.nps', { create: true });
    const start = performance.now();
    const run = await runner.run({ args, clock: 0, header: new Uint8Array(header), file: null }, () => {}, handle);
    const time = performance.now() - start;
    const size = (await handle.getFile()).size;
    await folder.removeEntry('bench-session.nps');
    if (!run.result.finished || size !== run.savedBytes) throw new Error('the session saved to a file');
    return time;
  },
  async plan(runner, args, header) {
    const start = performance.now();
    const plan = await runner.plan({ args, clock: 0, header: new Uint8Array(header) });
    const time = performance.now() - start;
    return { time, bytes: plan.bytes };
  },
  // How long a run being read takes to stop after an abort from a timer.
  async abortLatency(args) {
    const stop = new AbortController();
    const { session } = await self.rnd.stream({ args, clock: 0, signal: stop.signal });
    let aborted = 0;
    setTimeout(() => { aborted = performance.now(); stop.abort(new Error('stop')); }, 300);
    const reader = session.getReader();
    try {
      for (;;) if ((await reader.read()).done) throw new Error('the run ended before the abort');
    } catch (error) {
      if (aborted === 0) throw error;
    }
    return performance.now() - aborted;
  },
  // URL.createObjectURL of the session the worker hands back, at once and
  // again a second later, and of a Blob of as many bytes made on the page
  // from pieces; milliseconds.
  async objectUrl(runner, args, header) {
    const run = await runner.run({ args, clock: 0, header: new Uint8Array(header), file: null }, () => {});
    const timed = (blob) => {
      const start = performance.now();
      const address = URL.createObjectURL(blob);
      const time = performance.now() - start;
      URL.revokeObjectURL(address);
      return time;
    };
    const atOnce = timed(run.session);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const later = timed(run.session);
    const pieces = [];
    for (let at = 0; at < run.session.size; at += 1 << 24) {
      pieces.push(new Uint8Array(Math.min(1 << 24, run.session.size - at)).fill(65));
    }
    const onPage = timed(new Blob(pieces));
    return { atOnce, later, onPage };
  },
  async bareWorker(name) {
    const start = performance.now();
    const worker = new Worker(name);
    await new Promise((resolve) => {
      worker.onmessage = resolve;
      worker.postMessage({ id: 1 });
    });
    const time = performance.now() - start;
    worker.terminate();
    return time;
  },
};
const defineHelpers = (page) => page.evaluate(`self.benchHelpers = {${Object.entries(inPage)
  .map(([name, body]) => `${name}: ${body.toString().replace(/^async \w+/, 'async function')}`).join(',\n')}}`);

(async () => {
  const { server, url } = await serve(site);
  const chromium = await launchChromium();
  const { browser } = chromium;
  const headerBytes = Array.from(header);

  const module = fs.readFileSync(path.join(site, 'rnd-api.js'));
  const wasm = path.join(site, 'rnd-api.wasm');
  console.log(`rnd-api.js: ${module.length} bytes, ${zlib.gzipSync(module, { level: 9 }).length} gzipped` +
    (fs.existsSync(wasm) ? `; rnd-api.wasm: ${fs.statSync(wasm).size} bytes, ` +
      `${zlib.gzipSync(fs.readFileSync(wasm), { level: 9 }).length} gzipped` : ''));
  console.log(`Chromium ${(await browser.version()).replace(/^\D*/, '')}; medians of ${rounds} rounds`);
  if (parts.includes('long')) await longSession(browser, url, headerBytes);
  if (parts.includes('first')) await firstRuns(browser, url, headerBytes);
  await chromium.close();
  server.close();
  fs.rmSync(folder, { recursive: true, force: true });
})().catch((error) => {
  console.error(error);
  process.exit(1);
});

// The long session: native, on the page, in the page's worker, in turn;
// then the rest of the figures of a long session.
async function longSession(browser, url, headerBytes) {
  const page = await openIdle(browser, url);
  await defineHelpers(page);
  await page.evaluate(() => { self.benchRunner = new self.rndPage.Runner(); });
  console.log('\n| long session (185 MB) | rnd, new file | rnd, over the last | on the page | ' +
    'page / rnd | in the worker, warm | worker / rnd | page / rnd over the last | worker / rnd over the last |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  let longOnPage = 0;
  let longInWorker = 0;
  for (const plot of [false, true]) {
    const sessionArgs = plot ? [...LONG, '--plot'] : LONG;
    // A first round of each, not counted: the warm figures.
    nativeMilliseconds(sessionArgs);
    await page.evaluate((a, h) => self.benchHelpers.call(a, h), sessionArgs, headerBytes);
    await page.evaluate((a, h) => self.benchHelpers.workerRun(self.benchRunner, a, h), sessionArgs, headerBytes);
    const times = { native: [], replacing: [], page: [], worker: [] };
    for (let i = 0; i < rounds; ++i) {
      times.native.push(nativeMilliseconds(sessionArgs));
      times.replacing.push(nativeMilliseconds(sessionArgs, false));
      times.page.push(await page.evaluate((a, h) => self.benchHelpers.call(a, h), sessionArgs, headerBytes));
      times.worker.push(await page.evaluate((a, h) => self.benchHelpers.workerRun(self.benchRunner, a, h),
        sessionArgs, headerBytes));
    }
    const [native, replacing, onPage, inWorker] =
      [median(times.native), median(times.replacing), median(times.page), median(times.worker)];
    if (!plot) [longOnPage, longInWorker] = [onPage, inWorker];
    console.log(`| ${plot ? 'with --plot' : 'without --plot'} | ${ms(native)} | ${ms(replacing)} | ` +
      `${ms(onPage)} | ${(onPage / native).toFixed(2)} | ${ms(inWorker)} | ${(inWorker / native).toFixed(2)} | ` +
      `${(onPage / replacing).toFixed(2)} | ${(inWorker / replacing).toFixed(2)} |`);
  }
  // The plan in the worker, the browser's floor, and an abort's latency.
  const plans = [];
  let planned = 0;
  for (let i = 0; i < rounds + 1; ++i) {
    const { time, bytes } = await page.evaluate((a, h) => self.benchHelpers.plan(self.benchRunner, a, h), LONG, headerBytes);
    if (i > 0) plans.push(time);
    planned = bytes;
  }
  const floors = [];
  for (let i = 0; i < rounds; ++i) floors.push(await page.evaluate((b) => self.benchHelpers.blobFloor(b), planned));
  const aborts = [];
  for (let i = 0; i < rounds; ++i) {
    aborts.push(await page.evaluate((a) => self.benchHelpers.abortLatency(a), ['--minutes:30000', '--seglen:1:1']));
  }
  console.log(`\nthe plan of the long session in the worker (asked and answered): ${ms(median(plans))}`);
  console.log(`one new Blob of its ${planned} bytes from 128 KiB pieces (the floor): ${ms(median(floors))}; ` +
    `the long session on the page / the floor: ${(longOnPage / median(floors)).toFixed(2)}, ` +
    `in the worker / the floor: ${(longInWorker / median(floors)).toFixed(2)}`);
  console.log(`a run being read stops after an abort from a timer in: ${ms(median(aborts))}`);
  // Generate on the page itself, as a person has it: the long session's
  // fields filled in, Generate clicked, until the result shows with its
  // download link; a first round, not counted, warms the worker.
  const shown = await openIdle(browser, url, { page: true });
  await shown.evaluate(() => {
    for (const [id, value] of [['minutes', '3000'], ['segmin', '1'], ['segmax', '1']]) {
      const input = document.getElementById(id);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }
  });
  const clicks = [];
  for (let i = 0; i <= rounds; ++i) {
    const time = await shown.evaluate(() => new Promise((resolve, reject) => {
      const link = document.getElementById('download');
      const before = link.href;
      const start = performance.now();
      const look = () => {
        if (link.href !== before && link.href.startsWith('blob:') && !document.getElementById('result').hidden) {
          resolve(performance.now() - start);
        } else if (performance.now() - start > 60000) reject(new Error('no result after a minute'));
        else setTimeout(look, 1);
      };
      document.getElementById('generate').click();
      setTimeout(look, 1);
    }));
    if (i > 0) clicks.push(time);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  await shown.close();
  console.log(`Generate on the page, the long session, click to result: ${ms(median(clicks))}, ` +
    `${(median(clicks) / median(floors)).toFixed(2)} times the floor`);
  // Saving straight to a file against the browser's floor of writing one,
  // one after the other in each round.
  const toFile = { floor: [], page: [] };
  await page.evaluate((a, h) => self.benchHelpers.workerRunToFile(self.benchRunner, a, h), LONG, headerBytes);
  for (let i = 0; i < rounds; ++i) {
    toFile.floor.push(await page.evaluate((b) => self.benchHelpers.fileFloor(b), planned));
    toFile.page.push(await page.evaluate((a, h) => self.benchHelpers.workerRunToFile(self.benchRunner, a, h),
      LONG, headerBytes));
  }
  console.log(`its ${planned} bytes written into a file through createWritable (the floor of a file): ` +
    `${ms(median(toFile.floor))}; the page's "Choose where to save…" run into such a file: ` +
    `${ms(median(toFile.page))}, ${(median(toFile.page) / median(toFile.floor)).toFixed(2)} times the floor`);
  const urls = { atOnce: [], later: [], onPage: [] };
  for (let i = 0; i < rounds; ++i) {
    const figures = await page.evaluate((a, h) => self.benchHelpers.objectUrl(self.benchRunner, a, h), LONG, headerBytes);
    for (const [name, value] of Object.entries(figures)) urls[name].push(value);
  }
  console.log(`URL.createObjectURL of the long session's Blob from the worker: ${ms(median(urls.atOnce))} at once, ` +
    `${ms(median(urls.later))} a second later; of a Blob of as many bytes made on the page: ${ms(median(urls.onPage))}`);
  const memory = await page.evaluate(() => self.rnd.memoryBytes());
  console.log(`\nthe module's memory after the long session: ${(memory / 1048576).toFixed(1)} MiB`);
  await page.close();

}

// First runs, the default session: each round a newly opened page, idle for
// half a second, its first call and then the same call warm; a new
// worker's first run (its runner's first, which compiles the core in the
// worker), a bare worker, and the warm run in that worker; then the next
// worker's first run, as after a Cancel, which the runner hands the core
// that the first compiled. With a site before, both in turn each round.
async function firstRuns(browser, url, headerBytes) {
  const sites = [{ name: 'after', url }];
  if (before !== null) {
    const served = await serve(before);
    sites.push({ name: 'before', url: served.url, server: served.server });
  }
  const names = ['call', 'warmCall', 'worker', 'bare', 'warmWorker', 'next', 'callRatio', 'workerRatio', 'nextRatio'];
  for (const one of sites) one.first = Object.fromEntries(names.map((name) => [name, []]));
  for (let i = 0; i < rounds; ++i) {
    for (const one of sites) {
      const idle = await openIdle(browser, one.url);
      await defineHelpers(idle);
      const figures = await idle.evaluate(async (a, h, bare) => {
        const helpers = self.benchHelpers;
        const call = await helpers.call(a, h);
        const warm = [];
        for (let j = 0; j < 5; ++j) warm.push(await helpers.call(a, h));
        const bareTimes = [];
        for (let j = 0; j < 3; ++j) bareTimes.push(await helpers.bareWorker(bare));
        const runner = new self.rndPage.Runner();
        const worker = await helpers.workerRun(runner, a, h);
        const warmWorker = [];
        for (let j = 0; j < 5; ++j) warmWorker.push(await helpers.workerRun(runner, a, h));
        // The worker gone, as a Cancel leaves it; the next is handed the core.
        for (let j = 0; j < 50 && runner.compiled === null; ++j) await new Promise((resolve) => setTimeout(resolve, 10));
        runner.worker.terminate();
        runner.worker = null;
        await new Promise((resolve) => setTimeout(resolve, 100));
        const next = await helpers.workerRun(runner, a, h);
        if (runner.worker) runner.worker.terminate();
        const least = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];
        return { call, warmCall: least(warm), worker, bare: least(bareTimes), warmWorker: least(warmWorker), next };
      }, SHORT, headerBytes, BARE_WORKER);
      for (const [name, value] of Object.entries(figures)) one.first[name].push(value);
      one.first.callRatio.push(figures.call / figures.warmCall);
      one.first.workerRatio.push(figures.worker / (figures.bare + figures.warmWorker));
      one.first.nextRatio.push(figures.next / (figures.bare + figures.warmWorker));
      await idle.close();
    }
  }
  console.log('\n| first runs (default session) | site | first | warm | bare worker | ratio |');
  console.log('|---|---|---|---|---|---|');
  for (const { name, first } of sites) {
    console.log(`| the API's first call on a page idle for 0.5 s; first / warm | ${name} | ${ms(median(first.call))} | ` +
      `${ms(median(first.warmCall))} | | ${median(first.callRatio).toFixed(2)} |`);
    console.log(`| a new worker's first run, started by the page's runner; first / (bare + warm) | ${name} | ` +
      `${ms(median(first.worker))} | ${ms(median(first.warmWorker))} | ${ms(median(first.bare))} | ` +
      `${median(first.workerRatio).toFixed(2)} |`);
    console.log(`| the next worker's first run, handed the core; first / (bare + warm) | ${name} | ` +
      `${ms(median(first.next))} | ${ms(median(first.warmWorker))} | ${ms(median(first.bare))} | ` +
      `${median(first.nextRatio).toFixed(2)} |`);
  }
  for (const one of sites) if (one.server) one.server.close();
}
