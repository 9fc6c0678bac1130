// Downloads streamed through the hosted site's service worker, used as a
// person would: the values typed, Generate (or Save), the browser's download
// folder read. A session of 617 MB goes there as it is made, under the name
// typed, with no question first: the bytes of the native rnd (compared by
// their SHA-256, each file read a piece at a time, never held whole), the
// words and the picture of the run exact, the browser's memory grown by less
// than 300 MB. Cancel under way, and the tab's closing, stop the download and
// leave no whole file; rnd.wav and the phone's file are streamed likewise.
// Nothing is asked of any other host, no script error, no
// Content-Security-Policy violation.
//
//   node web/tests/download_test.js build-web/site build/rnd
//
// The engine is RND_BROWSER's (page_harness.js): Chromium by default.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const {
  serve, check, report, start, fill, fillAll, nativeArguments, openFresh, shown, textOf, generate, ENGINE,
} = require('./page_harness.js');

const [siteArgument, programArgument] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);
const root = path.resolve(__dirname, '..', '..');
const exampleHeader = fs.readFileSync(path.join(root, 'examples', 'header.xml'));
const MB = 1000 * 1000;
// The most a case lets the download folder hold: past it, a download that
// should have stopped has not, and the case fails before it fills the disk.
const MOST_WRITTEN = 1500 * MB;

const aSeed = () => String(1000000 + Math.floor(Math.random() * 4000000000));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The SHA-256 and size of a file, and how many times marker is in it, read
// a megabyte at a time.
async function digestOf(file, marker = null) {
  const hash = crypto.createHash('sha256');
  let bytes = 0;
  let count = 0;
  let tail = '';
  for await (const piece of fs.createReadStream(file, { highWaterMark: 1 << 20 })) {
    hash.update(piece);
    bytes += piece.length;
    if (marker !== null) {
      const text = tail + piece.toString('latin1');
      count += text.split(marker).length - 1;
      tail = text.slice(-(marker.length - 1)); // too short to hold a whole marker: none is counted twice
    }
  }
  return { sha256: hash.digest('hex'), bytes, count };
}

// The native rnd's run of args, with the example header, in a folder of its
// own that is removed after: the digests of rnd.nps (with its segments) and
// of rnd.wav (or null), and rnd.svg's bytes (or null).
async function nativeRun(args) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-native-'));
  try {
    fs.writeFileSync(path.join(folder, 'header.xml'), exampleHeader);
    const run = spawnSync(program, args, { cwd: folder, argv0: 'rnd', stdio: ['ignore', 'ignore', 'pipe'] });
    assert.strictEqual(run.status, 0, run.stderr.toString());
    const file = (name) => path.join(folder, name);
    return {
      session: await digestOf(file('rnd.nps'), '<track0_points>'),
      wave: fs.existsSync(file('rnd.wav')) ? await digestOf(file('rnd.wav')) : null,
      picture: fs.existsSync(file('rnd.svg')) ? fs.readFileSync(file('rnd.svg')) : null,
    };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// What the download folder holds: [{name, size}], by name.
const held = (folder) => fs.readdirSync(folder).sort()
  .map((name) => ({ name, size: fs.statSync(path.join(folder, name)).size }));
const total = (folder) => held(folder).reduce((sum, file) => sum + file.size, 0);
const PARTIAL = /\.(crdownload|part|download|wkdownload)$/;

function emptied(folder) {
  for (const name of fs.readdirSync(folder)) fs.rmSync(path.join(folder, name), { force: true });
}

// The download of name once whole: size bytes under its name, no partial
// file beside it. Resolves to its path.
async function downloaded(folder, name, size, timeout = 120000) {
  const file = path.join(folder, name);
  for (const until = Date.now() + timeout; Date.now() < until; await sleep(100)) {
    const files = held(folder);
    if (files.some((one) => one.name === name && one.size === size) && !files.some((one) => PARTIAL.test(one.name))) {
      return file;
    }
    assert.ok(total(folder) <= MOST_WRITTEN, `the download folder holds ${total(folder)} bytes`);
  }
  throw new Error(`${name} was not downloaded whole: ${JSON.stringify(held(folder))}`);
}

// Once the download folder has stopped changing (the same for two seconds):
// what it holds.
async function settled(folder) {
  let last = JSON.stringify(held(folder));
  for (let still = 0, looks = 0; still < 20; ++looks) {
    await sleep(100);
    const now = JSON.stringify(held(folder));
    assert.ok(total(folder) <= MOST_WRITTEN, `the download folder holds ${total(folder)} bytes: ${now}`);
    assert.ok(looks < 600, `the download folder is still changing: ${now}`);
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return held(folder);
}

// What each engine keeps of a download that the page stopped (Cancel, or the
// tab closed), none of it a whole file: Chromium removes its partial file;
// Firefox keeps its partial file (a .part of a name of its own) beside an
// empty file of the name, made as the download began, and lists the download
// as failed; WebKit keeps what it had written, under the name, short of the
// whole (and of the size the answer gave, where it gave one), its download
// ended by the error that ended the answer.
function expectStopped(left, name, whole) {
  assert.deepStrictEqual(left.filter((file) => file.size >= whole), [], 'a whole file');
  if (ENGINE === 'chromium') assert.deepStrictEqual(left, [], 'Chromium\'s partial file is removed');
  else if (ENGINE === 'firefox') {
    assert.strictEqual(left.length, 2, JSON.stringify(left));
    assert.deepStrictEqual(left.find((file) => file.name === name), { name, size: 0 }, JSON.stringify(left));
    assert.ok(left.some((file) => /\.part$/.test(file.name)), JSON.stringify(left));
  } else {
    assert.strictEqual(left.length, 1, JSON.stringify(left));
    assert.strictEqual(left[0].name, name, JSON.stringify(left));
  }
  console.log(`  ${ENGINE} left: ${JSON.stringify(left)}`);
}

// The hosted page opened fresh in a page of its own, its service worker in
// control and active, as it is from a person's second visit on. (WebKit now
// and then leaves the service worker of a page reloaded at once
// "activating" for good, and the page then streams no download; a reload,
// as a person gives a page that does not answer, brings it in, and where a
// reload does not, the stuck registration is dropped and the page opened
// again, as a person clearing the site's data would.) Each case has a page
// of its own: after a download that the page opened, puppeteer over
// WebDriver BiDi never sees Firefox's next load of that page.
async function openServed(newPage, allowed, address) {
  const page = await newPage(allowed);
  // Where the page can write a chosen file (Chromium), a sound file is
  // saved there; without, it is downloaded.
  if (ENGINE !== 'webkit') await page.evaluateOnNewDocument(() => { self.showSaveFilePicker = undefined; });
  await openFresh(page, address);
  const ATTEMPTS = 4;
  for (let attempt = 1; ; ++attempt) {
    try {
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null &&
        navigator.serviceWorker.controller.state === 'activated', { timeout: 20000 });
      return page;
    } catch (error) {
      const state = await page.evaluate(() => navigator.serviceWorker.getRegistrations().then((all) =>
        JSON.stringify(all.map((one) => ['installing', 'waiting', 'active']
          .map((role) => `${role}: ${one[role] === null ? 'none' : one[role].state}`).join(', ')))));
      console.log(`  ${ENGINE}: the service worker is not in control (${state}), attempt ${attempt}`);
      if (attempt >= ATTEMPTS) throw error;
      if (attempt === ATTEMPTS - 1) {
        await page.evaluate(() => navigator.serviceWorker.getRegistrations()
          .then((all) => Promise.all(all.map((one) => one.unregister()))));
      }
      await page.reload({ waitUntil: 'load' });
    }
  }
}

// Runs body(page) on the hosted page, opened as openServed opens it, and
// closes the page after; resolves to what body gives.
async function onServedPage(newPage, allowed, address, body) {
  const page = await openServed(newPage, allowed, address);
  try {
    return await body(page);
  } finally {
    await page.close();
  }
}

// The browser's memory at its most while body runs, less what it was before.
async function growth(browser, body) {
  const before = browser.memory();
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, browser.memory()); }, 50);
  try {
    await body();
  } finally {
    clearInterval(sampler);
  }
  return peak - before;
}

// The pages of an Ogg file, each as it is but for its stream's serial
// number, which Mediabunny draws for each file, and so its checksum.
function oggPages(bytes) {
  const pages = [];
  for (let at = 0; at < bytes.length;) {
    assert.strictEqual(bytes.toString('latin1', at, at + 4), 'OggS', `a page at ${at}`);
    const segments = bytes[at + 26];
    let size = 27 + segments;
    for (let i = 0; i < segments; ++i) size += bytes[at + 27 + i];
    const page = Buffer.from(bytes.subarray(at, at + size));
    page.fill(0, 14, 18);
    page.fill(0, 22, 26);
    pages.push(page);
    at += size;
  }
  return pages;
}

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  // The same site where no service worker is served: rnd.wav and the
  // phone's file are made in memory there, as before.
  const plain = await serve(site, {}, { serviceWorker: false });
  const plainOrigin = `http://127.0.0.1:${plain.address().port}`;
  const browser = await start({ watchNetwork: false });
  const { newPage, downloads } = browser;
  const onSite = [origin + '/', 'data:', 'blob:'];
  const served = (body) => onServedPage(newPage, onSite, origin + '/', body);
  try {
    // WebDriver's first window, kept open: WebKit's page that closes is
    // then a window of its own that closes, as a tab does.
    const first = await newPage(onSite);

    await check('a session of 617 MB goes into the downloads as it is made, under the name typed, with no question: ' +
      'the native bytes, the words and picture exact, the memory flat', () => served(async (page) => {
      // A short one first, so that what is measured is the long one alone,
      // not the start of the worker; and the name is typed in its result.
      await fillAll(page, { seed: aSeed(), minutes: '1' });
      await generate(page);
      await fill(page, 'filename', 'nuit d\'été');
      emptied(downloads);
      const typed = { seed: aSeed(), minutes: '10000', segmin: '1', segmax: '1' };
      await fillAll(page, typed);
      await page.evaluate(() => {
        self.asked = false;
        const question = document.getElementById('size-question');
        new MutationObserver(() => { if (!question.hidden) self.asked = true; }).observe(question, { attributes: true });
      });
      const grown = await growth(browser, () => generate(page, 170000));
      assert.strictEqual(await page.evaluate(() => self.asked), false, 'the size question came');
      assert.strictEqual(await textOf(page, 'message'), '');
      const native = await nativeRun(nativeArguments(typed, typed.seed));
      const name = 'nuit d\'été.nps';
      const file = await downloaded(downloads, name, native.session.bytes);
      const got = await digestOf(file);
      fs.rmSync(file);
      assert.strictEqual(got.sha256, native.session.sha256, `${name} is the native rnd.nps`);
      console.log(`  memory: ${(grown / MB).toFixed(0)} MB more at the most, for a session of ` +
        `${(native.session.bytes / MB).toFixed(0)} MB`);
      assert.ok(grown < 300 * MB, `the browser's memory grew by ${grown} bytes`);
      assert.ok(native.session.bytes > 600 * MB && native.session.bytes < 700 * MB, `${native.session.bytes} bytes`);
      assert.strictEqual(await textOf(page, 'result-words'), `A session of 10000 minutes in ` +
        `${native.session.count} segments, ${Math.round(native.session.bytes / MB)} MB, seed ${typed.seed}: beat ` +
        'frequency 9 to 41 Hz, 1-second segments, carrier 40 Hz + beat frequency × 2. ' +
        `It went to your browser's downloads as ${name}.`);
      assert.strictEqual(await shown(page, 'download'), false, 'no link to download it again');
      const picture = await page.evaluate(async () => Array.from(new Uint8Array(await (await fetch(
        document.getElementById('downloadpicture').href)).arrayBuffer())));
      assert.ok(Buffer.from(picture).equals(native.picture), 'the picture is the native rnd.svg');
    }));

    // Waits until the download folder holds some of a download: one under way.
    const underWay = async () => {
      for (const until = Date.now() + 60000; total(downloads) === 0; await sleep(20)) {
        assert.ok(Date.now() < until, 'nothing of the download reached the download folder');
      }
    };

    // A session of 100000 minutes, 6.2 GB: long under way when it is stopped.
    const longSession = async (on) => {
      await fillAll(on, { seed: aSeed(), minutes: '100000', segmin: '1', segmax: '1' });
      // The line of this session, not of the one before: gigabytes.
      await on.waitForFunction(() => /^\d+ segments; the session file will be [\d.]+ GB \(\d+ bytes\)/.test(
        document.getElementById('estimate').textContent), { timeout: 20000 });
      const bytes = Number(/\((\d+) bytes\)/.exec(await textOf(on, 'estimate'))[1]);
      await on.click('#generate');
      await on.waitForFunction(() => document.getElementById('progress').value > 0.02, { timeout: 60000, polling: 20 });
      await underWay();
      return bytes;
    };

    await check('Cancel while a session streams stops its download and leaves no whole file; the next is made',
      () => served(async (page) => {
      await fillAll(page, { seed: aSeed(), minutes: '2' });
      await generate(page);
      const before = await textOf(page, 'result-words');
      emptied(downloads);
      const bytes = await longSession(page);
      await page.click('#cancel');
      await page.waitForFunction(() => /^Cancelled/.test(document.getElementById('message').textContent),
        { timeout: 20000 });
      assert.strictEqual(await textOf(page, 'message'), 'Cancelled: the download was stopped before the session ' +
        'was whole. The session below is the one made before.');
      assert.strictEqual(await textOf(page, 'result-words'), before, 'the session made before stays');
      expectStopped(await settled(downloads), 'rnd.nps', bytes);
      emptied(downloads);
      const typed = { seed: aSeed(), minutes: '3', segmin: '1', segmax: '5' };
      await fillAll(page, typed);
      await generate(page);
      const native = await nativeRun(nativeArguments(typed, typed.seed));
      const session = await page.evaluate(async () => Array.from(new Uint8Array(await (await fetch(
        document.getElementById('download').href)).arrayBuffer())));
      assert.strictEqual(crypto.createHash('sha256').update(Buffer.from(session)).digest('hex'), native.session.sha256);
    }));

    await check('closing the tab while a session streams stops its download and leaves no whole file', async () => {
      const closing = await openServed(newPage, onSite, origin + '/');
      let closed = false;
      try {
        emptied(downloads);
        const bytes = await longSession(closing);
        await closing.close();
        closed = true;
        expectStopped(await settled(downloads), 'rnd.nps', bytes);
        emptied(downloads);
      } finally {
        if (!closed) await closing.close();
      }
    });

    await check('Save rnd.wav streams it into the downloads: the bytes of rnd --wav, the memory flat',
      () => served(async (page) => {
      const typed = { seed: aSeed(), minutes: '60' }; // 635 MB
      await fillAll(page, typed);
      await generate(page);
      const native = await nativeRun([...nativeArguments(typed, typed.seed), '--wav']);
      await page.waitForSelector('#save-wave', { visible: true, timeout: 20000 });
      assert.strictEqual(await textOf(page, 'tone-save-wave-text'), 'rnd.wav, 16-bit stereo at 44100 Hz, as rnd ' +
        `--wav writes it: ${Math.round(native.wave.bytes / MB)} MB (${native.wave.bytes} bytes).`);
      emptied(downloads);
      const grown = await growth(browser, async () => {
        await page.click('#save-wave');
        await page.waitForFunction(() => document.getElementById('tone-save-cancel').hidden, { timeout: 170000 });
      });
      assert.strictEqual(await textOf(page, 'tone-save-status'),
        `rnd.wav went to your browser's downloads: ${native.wave.bytes} bytes.`);
      const file = await downloaded(downloads, 'rnd.wav', native.wave.bytes);
      const got = await digestOf(file);
      fs.rmSync(file);
      assert.strictEqual(got.sha256, native.wave.sha256, 'rnd.wav is rnd --wav\'s');
      console.log(`  memory: ${(grown / MB).toFixed(0)} MB more at the most, for rnd.wav of ` +
        `${(native.wave.bytes / MB).toFixed(0)} MB`);
      assert.ok(grown < 300 * MB, `the browser's memory grew by ${grown} bytes`);
    }));

    // A save by button of the session shown, cancelled once past fraction of
    // it: its download stops, and no whole file is left.
    const cancelledSave = async (page, button, name, fraction, whole) => {
      emptied(downloads);
      await page.waitForSelector(`#${button}`, { visible: true, timeout: 60000 });
      await page.click(`#${button}`);
      await page.waitForFunction((past) => document.getElementById('tone-save-progress').value > past,
        { timeout: 60000, polling: 20 }, fraction);
      await underWay();
      await page.click('#tone-save-cancel');
      await page.waitForFunction(() => /^Cancelled/.test(document.getElementById('tone-save-status').textContent),
        { timeout: 20000 });
      assert.strictEqual(await textOf(page, 'tone-save-status'),
        `Cancelled: the download of ${name} was stopped before it was whole.`);
      expectStopped(await settled(downloads), name, whole);
      assert.strictEqual(await shown(page, 'tone-save-download'), false, 'nothing offered');
      emptied(downloads);
    };

    await check('Cancel while rnd.wav streams stops its download and leaves no whole file', () => served(async (page) => {
      await fillAll(page, { seed: aSeed(), minutes: '600' }); // 6.4 GB
      await generate(page);
      await page.waitForSelector('#save-wave', { visible: true, timeout: 60000 });
      const whole = Number(/\((\d+) bytes\)/.exec(await textOf(page, 'tone-save-wave-text'))[1]);
      await cancelledSave(page, 'save-wave', 'rnd.wav', 0.02, whole);
    }));

    // The phone's file of a session, made in memory where no service worker
    // is served and streamed on the hosted site: the same pages.
    await check('the phone\'s file streams into the downloads: the same file as the one made in memory', async () => {
      const typed = { seed: aSeed(), minutes: '10' };
      const made = async (on, address) => {
        await on.waitForFunction(() => /^rnd\.\w+ (went to|is made)/.test(
          document.getElementById('tone-save-status').textContent) || /could not|Cancelled/.test(
          document.getElementById('tone-save-status').textContent), { timeout: 170000 });
        const said = /^(rnd\.(opus|m4a)) (?:went to your browser's downloads|is made): (\d+) bytes\.$/
          .exec(await textOf(on, 'tone-save-status'));
        assert.ok(said !== null, `${address}: ${await textOf(on, 'tone-save-status')}`);
        const file = await downloaded(downloads, said[1], Number(said[3]));
        const bytes = fs.readFileSync(file);
        fs.rmSync(file);
        return { name: said[1], bytes };
      };
      const inMemory = await newPage([plainOrigin + '/', 'data:', 'blob:']);
      let reference;
      try {
        if (ENGINE !== 'webkit') await inMemory.evaluateOnNewDocument(() => { self.showSaveFilePicker = undefined; });
        await openFresh(inMemory, plainOrigin + '/');
        await fillAll(inMemory, typed);
        await generate(inMemory);
        emptied(downloads);
        await inMemory.waitForSelector('#save-phone', { visible: true, timeout: 60000 });
        await inMemory.click('#save-phone');
        reference = await made(inMemory, plainOrigin);
        assert.match(await textOf(inMemory, 'tone-save-status'), /is made/, 'made in memory where no service worker is');
      } finally {
        await inMemory.close();
      }
      const streamed = await served(async (page) => {
        await fillAll(page, typed);
        await generate(page);
        emptied(downloads);
        await page.waitForSelector('#save-phone', { visible: true, timeout: 60000 });
        await page.click('#save-phone');
        const file = await made(page, origin);
        assert.match(await textOf(page, 'tone-save-status'), /went to your browser's downloads/);
        return file;
      });
      assert.strictEqual(streamed.name, reference.name);
      // MP4 streams as a fragmented file, in order; Ogg's pages are written in order either way.
      if (streamed.name.endsWith('.opus')) {
        const pages = oggPages(streamed.bytes);
        const expected = oggPages(reference.bytes);
        assert.strictEqual(pages.length, expected.length, 'pages');
        for (const [i, one] of pages.entries()) assert.ok(one.equals(expected[i]), `page ${i}`);
      } else {
        assert.strictEqual(streamed.bytes.toString('latin1', 4, 8), 'ftyp', 'an MP4 file');
        assert.ok(streamed.bytes.includes(Buffer.from('moof')), 'in fragments');
      }
    });

    await check('Cancel while the phone\'s file streams stops its download and leaves no whole file',
      () => served(async (page) => {
        await fillAll(page, { seed: aSeed(), minutes: '600' });
        await generate(page);
        await page.waitForSelector('#save-phone', { visible: true, timeout: 60000 });
        const name = /(rnd\.(?:opus|m4a))/.exec(await textOf(page, 'save-phone'))[1];
        // Its size is known only once it is made: no file of it is whole before then.
        await cancelledSave(page, 'save-phone', name, 0, Infinity);
      }));

    await check('nothing is asked of any other host, no script error, and no CSP violation', () => browser.assertClean());
    await first.close();
  } finally {
    await browser.close();
    server.close();
    plain.close();
    report();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
