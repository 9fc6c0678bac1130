// "Save the tone track" on the page, used as a person would: the values
// typed, Generate, then a click on Save. The saved rnd.wav is compared with
// the native rnd --wav run with arguments this test builds from what it
// typed, into a chosen file and as a download; its size is shown first.
// Cancel leaves nothing, and the next save is whole. The phone's file,
// decoded by the browser's own decodeAudioData, sounds in each sampled
// segment at the left and right frequencies of the native session's points,
// within 1 Hz. Without an audio encoder the page says so and offers rnd.wav.
// rnd.html from its folder saves the same rnd.wav. Nothing is asked of any
// other host, no script error, no Content-Security-Policy violation.
//
//   node web/tests/tone_save_test.js build-web/site build/rnd
//
// The engine is RND_BROWSER's (page_harness.js): Chromium by default.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { runNative } = require('./native.js');
const {
  serve, check, report, start, fill, fillAll, nativeArguments, waitForDownload, openFresh, shown, textOf,
  generate, accessibilityViolations, ENGINE,
} = require('./page_harness.js');

const [siteArgument, programArgument] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);
const root = path.resolve(__dirname, '..', '..');
const exampleHeader = fs.readFileSync(path.join(root, 'examples', 'header.xml'));

// The native rnd.wav (and rnd.nps) of what was typed, with the seed typed.
function nativeWave(typed) {
  const native = runNative(program, [...nativeArguments(typed, typed.seed), '--wav'], exampleHeader);
  assert.strictEqual(native.status, 0, native.messages);
  assert.ok(native.wave !== null, 'rnd wrote no rnd.wav');
  return native;
}

// A seed of this run's own, so that no figure of the project's is what matches.
const aSeed = () => String(1000000 + Math.floor(Math.random() * 4000000000));

// Clicks a button of the section and waits for the save to end (its Cancel gone).
async function save(page, id, timeout = 120000) {
  await page.waitForSelector(`#${id}:not([hidden])`, { timeout: 20000 });
  await page.click(`#${id}`);
  await page.waitForFunction(() => document.getElementById('tone-save-cancel').hidden &&
    /is made|is saved|could not|Cancelled/.test(document.getElementById('tone-save-status').textContent),
  { timeout });
  return textOf(page, 'tone-save-status');
}

// A download of name once it holds size bytes (WebKit writes one in place,
// under its own name, as it comes), or what it holds after 60 s.
async function downloaded(folder, name, size) {
  const file = path.join(folder, name);
  let bytes = await waitForDownload(folder, name);
  for (let i = 0; i < 1200 && bytes.length < size; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    bytes = fs.readFileSync(file);
  }
  return bytes;
}

// The downloads folder emptied, so that the next download is seen as new.
function emptied(folder) {
  for (const name of fs.readdirSync(folder)) fs.rmSync(path.join(folder, name), { force: true });
}

// The segments of a native rnd.nps, each but the last (which has no next
// point to end it): start and end in seconds, left and right in Hz.
function segmentsOf(session) {
  const text = session.toString('latin1');
  const points = Array.from(text.matchAll(/<track0_points>[\s\S]*?<graphpoint>([^<]+)<\/graphpoint>[\s\S]*?<time>([^<]+)<\/time>[\s\S]*?<pitch>([^<]+)<\/pitch>/g),
    (m) => ({ beat: Number(m[1]), minutes: Number(m[2]), carrier: Number(m[3]) }));
  return points.slice(0, -1).map((point, i) => ({
    start: point.minutes * 60, end: points[i + 1].minutes * 60,
    left: point.carrier - point.beat / 2, right: point.carrier + point.beat / 2,
  }));
}

// The phone's file (bytes) decoded by the page's browser at the rate it was
// made at, and measured there: in the middle of each segment, clear of its
// edges, the rising zero crossings of each ear within 1 Hz of its points.
async function expectFrequencies(page, bytes, segments) {
  const measured = await page.evaluate(async (file, parts) => {
    const context = new OfflineAudioContext(2, 1, 48000);
    const decoded = await context.decodeAudioData(new Uint8Array(file).buffer);
    const rate = decoded.sampleRate;
    const hz = (samples, from, to) => {
      let first = -1;
      let last = -1;
      let count = 0;
      for (let n = from + 1; n < to; ++n) {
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
    };
    const left = decoded.getChannelData(0);
    const right = decoded.getChannelData(1);
    return { seconds: decoded.duration, channels: decoded.numberOfChannels, found: parts.map(({ start, end }) => {
      const from = Math.round((start + 0.25) * rate);
      const to = Math.round((end - 0.25) * rate);
      return { left: hz(left, from, to), right: hz(right, from, to) };
    }) };
  }, Array.from(bytes), segments);
  assert.strictEqual(measured.channels, 2, 'two channels');
  assert.ok(Math.abs(measured.seconds - segments[segments.length - 1].end) < 10, `${measured.seconds} s long`);
  assert.ok(segments.length >= 15, `${segments.length} segments`);
  for (const [i, segment] of segments.entries()) {
    for (const ear of ['left', 'right']) {
      const found = measured.found[i][ear];
      assert.ok(found !== null && Math.abs(found - segment[ear]) <= 1,
        `segment ${i}, ${ear} ear: ${found} Hz, the points say ${segment[ear]} Hz`);
    }
  }
}

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await start();
  const { newPage, downloads } = browser;
  const onSite = [origin + '/', 'data:', 'blob:'];
  // What this engine's page has: an audio encoder for the phone's file.
  let encoder = false;
  try {
    // The person's choice in the save dialog, which a headless browser
    // cannot show: a file of the browser's own storage.
    const chosen = await newPage(onSite);
    await chosen.evaluateOnNewDocument(() => {
      self.showSaveFilePicker = async ({ suggestedName }) =>
        (await navigator.storage.getDirectory()).getFileHandle(`chosen-${suggestedName}`, { create: true });
    });
    const chosenFile = (name) => chosen.evaluate(async (file) => {
      const got = await (await (await navigator.storage.getDirectory()).getFileHandle(file)).getFile();
      return Array.from(new Uint8Array(await got.arrayBuffer()));
    }, name).then((bytes) => Buffer.from(bytes));

    await check('Save rnd.wav into a chosen file: its exact size first, then the bytes of rnd --wav', async () => {
      await openFresh(chosen, origin + '/');
      const typed = { seed: aSeed(), minutes: '2', beatmin: '6', beatmax: '19', segmin: '2', segmax: '7',
        carrierbase: '70', carriermult: '3' };
      await fillAll(chosen, typed);
      await generate(chosen);
      const native = nativeWave(typed);
      await chosen.waitForSelector('#save-wave:not([hidden])', { timeout: 20000 });
      assert.match(await textOf(chosen, 'tone-save-wave-text'),
        new RegExp(`^rnd\\.wav, .*: ${native.wave.length.toLocaleString('en')} bytes \\(`));
      const said = await save(chosen, 'save-wave');
      assert.strictEqual(said, `rnd.wav is saved as chosen-rnd.wav: ${native.wave.length.toLocaleString('en')} bytes.`);
      assert.ok((await chosenFile('chosen-rnd.wav')).equals(native.wave), 'the chosen file is rnd --wav');
    }, ['fileSystemAccess']);

    await check('Cancel while rnd.wav is written into a chosen file leaves nothing; the next save is whole', async () => {
      await openFresh(chosen, origin + '/');
      await chosen.evaluate(async () => {
        const folder = await navigator.storage.getDirectory();
        for await (const [name] of folder.entries()) await folder.removeEntry(name);
      });
      // 635 MB of rnd.wav, long under way when Cancel comes, and the most
      // this case can write should Cancel fail.
      await fillAll(chosen, { seed: aSeed(), minutes: '60' });
      await generate(chosen);
      await chosen.waitForSelector('#save-wave:not([hidden])', { timeout: 20000 });
      await chosen.click('#save-wave');
      await chosen.waitForFunction(() => document.getElementById('tone-save-progress').value > 0,
        { timeout: 60000, polling: 20 });
      await chosen.click('#tone-save-cancel');
      await chosen.waitForFunction(() => /^Cancelled/.test(document.getElementById('tone-save-status').textContent),
        { timeout: 20000 });
      const left = await chosen.evaluate(async () => {
        const sizes = [];
        for await (const [name, entry] of (await navigator.storage.getDirectory()).entries()) {
          sizes.push(`${name}: ${(await entry.getFile()).size}`);
        }
        return sizes;
      });
      assert.deepStrictEqual(left.filter((entry) => !/: 0$/.test(entry)), [], `left after Cancel: ${left.join(', ')}`);
      const typed = { seed: aSeed(), minutes: '1' };
      await fillAll(chosen, typed);
      await generate(chosen);
      await chosen.waitForFunction(() => /^rnd\.wav, .*: [\d,]+ bytes/.test(
        document.getElementById('tone-save-wave-text').textContent) &&
        document.getElementById('tone-save-status').textContent === '', { timeout: 20000 });
      await save(chosen, 'save-wave');
      assert.ok((await chosenFile('chosen-rnd.wav')).equals(nativeWave(typed).wave), 'the save after Cancel');
    }, ['fileSystemAccess']);

    await check('the phone\'s file written into a chosen file has the frequencies of each sampled segment', async () => {
      await openFresh(chosen, origin + '/');
      const typed = { seed: aSeed(), minutes: '2', segmin: '3', segmax: '6', beatmin: '20', beatmax: '30' };
      await fillAll(chosen, typed);
      await generate(chosen);
      const said = await save(chosen, 'save-phone');
      const name = /^(rnd\.(opus|m4a)) is saved as chosen-\1\.$/.exec(said);
      assert.ok(name !== null, said);
      await expectFrequencies(chosen, await chosenFile(`chosen-${name[1]}`), segmentsOf(nativeWave(typed).session));
    }, ['fileSystemAccess']);

    // Where the page cannot write a chosen file: made in memory, downloaded.
    const page = await newPage(onSite);
    if (ENGINE !== 'webkit') await page.evaluateOnNewDocument(() => { self.showSaveFilePicker = undefined; });

    await check('Save rnd.wav as a download, under the name typed: the bytes of rnd --wav', async () => {
      await openFresh(page, origin + '/');
      // Two minutes, 21 MB: more than one of the worker's Blobs of 16 MiB.
      const typed = { seed: aSeed(), minutes: '2', segmin: '3', segmax: '5', carrierbase: '120', carriermult: '0' };
      await fillAll(page, typed);
      await generate(page);
      await fill(page, 'filename', 'evening');
      await page.waitForSelector('#save-wave:not([hidden])', { timeout: 20000 });
      assert.deepStrictEqual(await accessibilityViolations(page), [], 'axe-core on the section');
      emptied(downloads);
      const native = nativeWave(typed);
      assert.match(await save(page, 'save-wave'), new RegExp(`^evening\\.wav is made: ${native.wave.length.toLocaleString('en')} bytes\\.$`));
      const got = await downloaded(downloads, 'evening.wav', native.wave.length);
      assert.ok(got.equals(native.wave), `the download is rnd --wav: ${got.length} bytes, not ${native.wave.length}`);
      emptied(downloads);
    });

    // A save by button of a new session of minutes, cancelled once past
    // fraction of it: nothing is downloaded or offered.
    const cancelledSave = async (button, minutes, fraction) => {
      await openFresh(page, origin + '/');
      await fillAll(page, { seed: aSeed(), minutes });
      await generate(page);
      emptied(downloads);
      await page.waitForSelector(`#${button}:not([hidden])`, { timeout: 20000 });
      await page.click(`#${button}`);
      await page.waitForFunction((past) => document.getElementById('tone-save-progress').value > past,
        { timeout: 60000, polling: 20 }, fraction);
      await page.click('#tone-save-cancel');
      await page.waitForFunction(() => /^Cancelled/.test(document.getElementById('tone-save-status').textContent),
        { timeout: 20000 });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.deepStrictEqual(fs.readdirSync(downloads), [], 'nothing downloaded');
      assert.strictEqual(await shown(page, 'tone-save-download'), false, 'nothing offered');
    };

    await check('Cancel while rnd.wav is made in memory leaves nothing; the next save is whole', async () => {
      await cancelledSave('save-wave', '45', 0.01); // 476 MB, the most the page holds
      // The same section again: a short session's rnd.wav.
      const typed = { seed: aSeed(), minutes: '1' };
      await fillAll(page, typed);
      await generate(page);
      await page.waitForFunction(() => document.getElementById('tone-save-status').textContent === '', { timeout: 20000 });
      await save(page, 'save-wave');
      const native = nativeWave(typed);
      assert.ok((await downloaded(downloads, 'rnd.wav', native.wave.length)).equals(native.wave), 'the save after Cancel');
      emptied(downloads);
    });

    await check('a rnd.wav larger than the page holds is not offered: the program\'s command is', async () => {
      await openFresh(page, origin + '/');
      const typed = { seed: aSeed(), minutes: '100' };
      await fillAll(page, typed);
      await generate(page);
      await page.waitForFunction(() => /more than/.test(document.getElementById('tone-save-wave-text').textContent),
        { timeout: 20000 });
      assert.strictEqual(await shown(page, 'save-wave'), false);
      assert.strictEqual(await textOf(page, 'tone-save-command'),
        ['rnd', ...nativeArguments(typed, typed.seed), '--wav'].join(' '));
    });

    await openFresh(page, origin + '/');
    encoder = await page.evaluate(async () => typeof AudioEncoder === 'function' &&
      (await AudioEncoder.isConfigSupported({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 160000 })).supported);
    console.log(`${ENGINE}: ${encoder ? 'has' : 'has no'} Opus AudioEncoder`);

    await check('the phone\'s file, decoded by the browser, has the left and right frequencies of each sampled segment', async () => {
      assert.ok(encoder, 'this browser has an Opus AudioEncoder');
      await openFresh(page, origin + '/');
      const typed = { seed: aSeed(), minutes: '2', segmin: '3', segmax: '6', carrierbase: '80', carriermult: '2' };
      await fillAll(page, typed);
      await generate(page);
      emptied(downloads);
      await page.waitForSelector('#save-phone:not([hidden])', { timeout: 20000 });
      const about = await textOf(page, 'tone-save-phone-text');
      assert.match(about, /^For a phone: rnd\.(opus|m4a), (Opus|AAC) stereo at 160 kbit\/s, .*: about [\d.]+ MB\.$/);
      const name = /rnd\.(opus|m4a)/.exec(about)[0];
      assert.match(await save(page, 'save-phone'), new RegExp(`^${name.replace('.', '\\.')} is made: [\\d,]+ bytes\\.$`));
      const made = Number(/is made: ([\d,]+) bytes/.exec(await textOf(page, 'tone-save-status'))[1].replace(/,/g, ''));
      const file = await downloaded(downloads, name, made);
      assert.strictEqual(file.length, made, 'the size said');
      emptied(downloads);
      await expectFrequencies(page, file, segmentsOf(nativeWave(typed).session));
    });

    await check('Cancel while the phone\'s file is made leaves nothing; the next one is made', async () => {
      assert.ok(encoder, 'this browser has an Opus AudioEncoder');
      await cancelledSave('save-phone', '120', 0); // about 144 MB, made in a minute or so
      await fillAll(page, { seed: aSeed(), minutes: '1' });
      await generate(page);
      await page.waitForFunction(() => document.getElementById('tone-save-status').textContent === '', { timeout: 20000 });
      assert.match(await save(page, 'save-phone'), /^rnd\.(opus|m4a) is made: [\d,]+ bytes\.$/);
      emptied(downloads);
    });

    await check('without an audio encoder the page says so and offers rnd.wav', async () => {
      await openFresh(page, origin + '/');
      // The browser's encoder taken away, as a browser without one is.
      await page.evaluate(() => { self.AudioEncoder = undefined; });
      const typed = { seed: aSeed(), minutes: '1' };
      await fillAll(page, typed);
      await generate(page);
      await page.waitForSelector('#tone-save:not([hidden])', { timeout: 20000 });
      assert.strictEqual(await textOf(page, 'tone-save-phone-text'),
        'For a phone: this browser has no audio encoder for a smaller file. Save rnd.wav instead.');
      assert.strictEqual(await shown(page, 'save-phone'), false, 'no phone button');
      assert.strictEqual(await shown(page, 'save-wave'), true, 'rnd.wav offered');
      assert.match(await textOf(page, 'tone-save-note'), /headphones/);
    });
    await page.close();
    await chosen.close();

    await check('rnd.html from its folder saves the bytes of rnd --wav', async () => {
      const address = 'file://' + path.join(site, 'rnd.html');
      const single = await newPage([address, 'data:', 'blob:']);
      try {
        await openFresh(single, address);
        const typed = { seed: aSeed(), minutes: '1', beatmin: '4', beatmax: '12' };
        await fillAll(single, typed);
        await generate(single);
        emptied(downloads);
        await single.evaluate(() => { self.showSaveFilePicker = undefined; }); // a download, as without File System Access
        await single.waitForSelector('#save-wave:not([hidden])', { timeout: 20000 });
        assert.match(await textOf(single, 'tone-save-note'), /headphones/);
        await save(single, 'save-wave');
        const native = nativeWave(typed);
        assert.ok((await downloaded(downloads, 'rnd.wav', native.wave.length)).equals(native.wave), 'rnd.html\'s rnd.wav');
        emptied(downloads);
        assert.strictEqual(await single.evaluate(() => typeof self.Mediabunny), 'object', 'Mediabunny inside rnd.html');
      } finally {
        await single.close();
      }
    });

    await check('nothing is asked of any other host, no script error, and no CSP violation', () => browser.assertClean());
  } finally {
    await browser.close();
    server.close();
    report();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
