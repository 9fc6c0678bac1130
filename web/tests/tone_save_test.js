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
const os = require('os');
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
  await page.waitForSelector(`#${id}`, { visible: true, timeout: 20000 });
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

// Saves with button, then takes the download the page names, whole: it is
// as large as the page says, in the container its name says. Resolves to
// {name, bytes}.
const CONTAINERS = { wav: [0, 'RIFF'], opus: [0, 'OggS'], m4a: [4, 'ftyp'] };
async function madeAndDownloaded(page, folder, button) {
  const status = await save(page, button);
  const said = /^(rnd\.(\w+)) is made: ([\d,]+) bytes\.$/.exec(status);
  assert.ok(said !== null, `${button}: ${status}`);
  const size = Number(said[3].replace(/,/g, ''));
  const bytes = await downloaded(folder, said[1], size);
  assert.strictEqual(bytes.length, size, `${said[1]}: the size said`);
  const [at, magic] = CONTAINERS[said[2]];
  assert.strictEqual(bytes.toString('latin1', at, at + 4), magic, `${said[1]}: its container`);
  return { name: said[1], bytes };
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

// The phone's file (bytes) decoded by the page's browser: its peak within
// 1 dB of rnd.wav's, no sample at full scale, and as long as rnd.wav at the
// phone's rate, 48000 Hz, within a codec's frame (1024 samples at most).
async function expectLevelOfTheWave(page, bytes, typed) {
  const decoded = await page.evaluate(async (file) => {
    const context = new OfflineAudioContext(2, 1, 48000);
    const audio = await context.decodeAudioData(new Uint8Array(file).buffer);
    let peak = 0;
    let full = 0;
    for (let channel = 0; channel < audio.numberOfChannels; ++channel) {
      for (const sample of audio.getChannelData(channel)) {
        peak = Math.max(peak, Math.abs(sample));
        if (Math.abs(sample) >= 1) ++full;
      }
    }
    return { peak, full, frames: audio.length, rate: audio.sampleRate };
  }, Array.from(bytes));
  const native = runNative(program, [...nativeArguments(typed, typed.seed), '--wav:48000'], exampleHeader);
  const wave = native.wave;
  let wavePeak = 0;
  for (let at = 44; at + 1 < wave.length; at += 2) wavePeak = Math.max(wavePeak, Math.abs(wave.readInt16LE(at)));
  const dB = 20 * Math.log10(decoded.peak / (wavePeak / 32768));
  assert.ok(Math.abs(dB) <= 1, `the phone's peak is ${dB.toFixed(2)} dB from rnd.wav's`);
  assert.strictEqual(decoded.full, 0, 'samples at full scale');
  assert.strictEqual(decoded.rate, 48000);
  const waveFrames = (wave.length - 44) / 4;
  assert.ok(Math.abs(decoded.frames - waveFrames) <= 1024, `${decoded.frames} frames decoded, rnd.wav has ${waveFrames}`);
}

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await start();
  const { newPage, downloads } = browser;
  const onSite = [origin + '/', 'data:', 'blob:'];
  const plain = await serve(site, {}, { serviceWorker: false });
  const plainOrigin = `http://127.0.0.1:${plain.address().port}`;
  const onPlain = [plainOrigin + '/', 'data:', 'blob:'];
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
      await chosen.waitForSelector('#save-wave', { visible: true, timeout: 20000 });
      assert.match(await textOf(chosen, 'tone-save-wave-text'),
        new RegExp(`^rnd\\.wav, .*: [\\d.]+ [KMG]B \\(${native.wave.length} bytes\\)\\.$`));
      const said = await save(chosen, 'save-wave');
      assert.strictEqual(said, `rnd.wav is saved as chosen-rnd.wav: ${native.wave.length} bytes.`);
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
      await chosen.waitForSelector('#save-wave', { visible: true, timeout: 20000 });
      await chosen.click('#save-wave');
      await chosen.waitForFunction(() => document.getElementById('tone-save-progress').value > 0,
        { timeout: 60000, polling: 20 });
      await chosen.click('#tone-save-cancel');
      await chosen.waitForFunction(() => /^Cancelled/.test(document.getElementById('tone-save-status').textContent),
        { timeout: 20000 });
      const left = await chosen.evaluate(async () => {
        const sizes = [];
        for await (const [name, entry] of (await navigator.storage.getDirectory()).entries()) {
          // The browser's own file under a write may go while the folder is read: it is not left.
          try {
            sizes.push(`${name}: ${(await entry.getFile()).size}`);
          } catch (error) {
            if (error.name !== 'NotFoundError') throw error;
          }
        }
        return sizes;
      });
      assert.deepStrictEqual(left.filter((entry) => !/: 0$/.test(entry)), [], `left after Cancel: ${left.join(', ')}`);
      const typed = { seed: aSeed(), minutes: '1' };
      await fillAll(chosen, typed);
      await generate(chosen);
      await chosen.waitForFunction(() => /^rnd\.wav, .*: [\d.]+ [KMG]B \(\d+ bytes\)/.test(
        document.getElementById('tone-save-wave-text').textContent) &&
        document.getElementById('tone-save-status').textContent === '', { timeout: 20000 });
      await save(chosen, 'save-wave');
      assert.ok((await chosenFile('chosen-rnd.wav')).equals(nativeWave(typed).wave), 'the save after Cancel');
    }, ['fileSystemAccess']);

    await check('Cancel of the phone\'s file into a chosen file leaves the file as it was', async () => {
      await openFresh(chosen, origin + '/');
      const earlier = 'what the file held before\n'.repeat(40);
      for (const name of ['chosen-rnd.opus', 'chosen-rnd.m4a']) {
        await chosen.evaluate(async (file, text) => {
          const writable = await (await (await navigator.storage.getDirectory()).getFileHandle(file, { create: true }))
            .createWritable();
          await writable.write(text);
          await writable.close();
        }, name, earlier);
      }
      // About 140 MB of Opus, long under way when Cancel comes.
      await fillAll(chosen, { seed: aSeed(), minutes: '120' });
      await generate(chosen);
      await chosen.waitForSelector('#save-phone', { visible: true, timeout: 30000 });
      await chosen.click('#save-phone');
      await chosen.waitForFunction(() => document.getElementById('tone-save-progress').value > 0.02,
        { timeout: 60000, polling: 20 });
      await chosen.click('#tone-save-cancel');
      await chosen.waitForFunction(() => /^Cancelled/.test(document.getElementById('tone-save-status').textContent),
        { timeout: 20000 });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      for (const name of ['chosen-rnd.opus', 'chosen-rnd.m4a']) {
        assert.strictEqual((await chosenFile(name)).toString(), earlier, `${name} after Cancel`);
      }
    }, ['fileSystemAccess']);

    await check('the phone\'s file written into a chosen file has the frequencies of each sampled segment', async () => {
      await openFresh(chosen, origin + '/');
      const typed = { seed: aSeed(), minutes: '2', segmin: '3', segmax: '6', beatmin: '20', beatmax: '30' };
      await fillAll(chosen, typed);
      await generate(chosen);
      const said = await save(chosen, 'save-phone');
      const name = /^(rnd\.(opus|m4a)) is saved as chosen-\1: [\d,]+ bytes\.$/.exec(said);
      assert.ok(name !== null, said);
      await expectFrequencies(chosen, await chosenFile(`chosen-${name[1]}`), segmentsOf(nativeWave(typed).session));
    }, ['fileSystemAccess']);

    // Where the page cannot write a chosen file, nor a service worker stream
    // the download (a host that serves none): made in memory, downloaded.
    // (Where one serves, the download is streamed: download_test.js.)
    const page = await newPage(onPlain);
    if (ENGINE !== 'webkit') await page.evaluateOnNewDocument(() => { self.showSaveFilePicker = undefined; });

    await check('Save rnd.wav as a download, under the name typed: the bytes of rnd --wav', async () => {
      await openFresh(page, plainOrigin + '/');
      // Two minutes, 21 MB: more than one of the worker's Blobs of 16 MiB.
      const typed = { seed: aSeed(), minutes: '2', segmin: '3', segmax: '5', carrierbase: '120', carriermult: '0' };
      await fillAll(page, typed);
      await generate(page);
      await fill(page, 'filename', 'evening');
      await page.waitForSelector('#save-wave', { visible: true, timeout: 20000 });
      assert.deepStrictEqual(await accessibilityViolations(page), [], 'axe-core on the section');
      emptied(downloads);
      const native = nativeWave(typed);
      assert.match(await save(page, 'save-wave'), new RegExp(`^evening\\.wav is made: ${native.wave.length} bytes\\.$`));
      const got = await downloaded(downloads, 'evening.wav', native.wave.length);
      assert.ok(got.equals(native.wave), `the download is rnd --wav: ${got.length} bytes, not ${native.wave.length}`);
      emptied(downloads);
    });

    // A save by button of a new session of minutes, cancelled once past
    // fraction of it: nothing is downloaded or offered.
    const cancelledSave = async (button, minutes, fraction) => {
      await openFresh(page, plainOrigin + '/');
      await fillAll(page, { seed: aSeed(), minutes });
      await generate(page);
      emptied(downloads);
      await page.waitForSelector(`#${button}`, { visible: true, timeout: 20000 });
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

    await check('with soft noise chosen, the saved rnd.wav is rnd --wav --noise, byte for byte, and the command says so', async () => {
      await openFresh(page, plainOrigin + '/');
      const typed = { seed: aSeed(), minutes: '1', beatmin: '5', beatmax: '15' };
      await fillAll(page, typed);
      await generate(page);
      await page.waitForSelector('#noise', { visible: true, timeout: 20000 });
      await page.click('#noise');
      await page.$eval('#noise-level', (select) => {
        select.value = '15';
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
      emptied(downloads);
      await save(page, 'save-wave');
      const native = runNative(program, [...nativeArguments(typed, typed.seed), '--wav', '--noise:15'], exampleHeader);
      assert.strictEqual(native.status, 0, native.messages);
      const got = await downloaded(downloads, 'rnd.wav', native.wave.length);
      assert.ok(got.equals(native.wave), 'the download is rnd --wav --noise:15');
      assert.ok(!got.equals(nativeWave(typed).wave), 'and not the plain rnd --wav');
      emptied(downloads);
      // The choice stays for the next session; one too long to hold shows the program's command with it.
      const long = { ...typed, seed: aSeed(), minutes: '100' };
      await fillAll(page, long);
      await generate(page);
      await page.waitForFunction(() => /more than/.test(document.getElementById('tone-save-wave-text').textContent),
        { timeout: 20000 });
      assert.strictEqual(await textOf(page, 'tone-save-command'),
        ['rnd', ...nativeArguments(long, long.seed), '--wav', '--noise:15'].join(' '));
      await page.click('#noise'); // and off again, for the cases after this one
    });

    await check('a rnd.wav larger than the page holds is not offered: the program\'s command is', async () => {
      await openFresh(page, plainOrigin + '/');
      const typed = { seed: aSeed(), minutes: '100' };
      await fillAll(page, typed);
      await generate(page);
      await page.waitForFunction(() => /more than/.test(document.getElementById('tone-save-wave-text').textContent),
        { timeout: 20000 });
      assert.strictEqual(await shown(page, 'save-wave'), false);
      assert.strictEqual(await textOf(page, 'tone-save-command'),
        ['rnd', ...nativeArguments(typed, typed.seed), '--wav'].join(' '));
    });

    await openFresh(page, plainOrigin + '/');
    encoder = await page.evaluate(async () => typeof AudioEncoder === 'function' &&
      (await AudioEncoder.isConfigSupported({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 160000 })).supported);
    console.log(`${ENGINE}: ${encoder ? 'has' : 'has no'} Opus AudioEncoder`);

    await check('one worker makes the session, plays it, and saves rnd.wav and the phone\'s file', async () => {
      const counted = await newPage(onPlain);
      try {
        await counted.evaluateOnNewDocument(() => {
          self.workersMade = 0;
          const Made = Worker;
          self.Worker = class extends Made {
            constructor(...given) {
              super(...given);
              ++self.workersMade;
            }
          };
          self.showSaveFilePicker = undefined; // made in memory and downloaded
        });
        await openFresh(counted, plainOrigin + '/');
        const typed = { seed: aSeed(), minutes: '1' };
        await fillAll(counted, typed);
        await generate(counted);
        await counted.waitForSelector('#listen', { visible: true, timeout: 20000 });
        await counted.click('#listen');
        // Playing, or, in a browser with no sound device, said to be silent.
        await counted.waitForFunction(() => document.getElementById('listen').textContent === 'Pause' ||
          !document.getElementById('player-problem').hidden, { timeout: 10000 });
        await new Promise((resolve) => setTimeout(resolve, 1500));
        await counted.click('#listen');
        // Each download waited for, so that none lands in the next case's folder.
        const made = async (button) => {
          await madeAndDownloaded(counted, downloads, button);
          emptied(downloads);
        };
        await made('save-wave');
        if (encoder) {
          await counted.waitForSelector('#save-phone', { visible: true, timeout: 20000 });
          await made('save-phone');
        }
        assert.strictEqual(await counted.evaluate(() => self.workersMade), 1, 'workers the page made');
      } finally {
        await counted.close();
      }
    }, ['preload']);

    await check('a phone\'s file larger than the page holds is not offered, nor made in memory', async () => {
      assert.ok(encoder, 'this browser has an Opus AudioEncoder');
      await openFresh(page, plainOrigin + '/');
      await fillAll(page, { seed: aSeed(), minutes: '600' });
      await generate(page);
      await page.waitForFunction(() => /no audio encoder|would be about/.test(
        document.getElementById('tone-save-phone-text').textContent), { timeout: 60000 });
      const about = await textOf(page, 'tone-save-phone-text');
      assert.match(about, /would be about [\d.]+ [MG]B: more than the 500 MB this browser can hold/);
      assert.strictEqual(await shown(page, 'save-phone'), false, 'no phone button');
    });


    await check('the phone\'s file, decoded by the browser, has the left and right frequencies of each sampled segment', async () => {
      assert.ok(encoder, 'this browser has an Opus AudioEncoder');
      await openFresh(page, plainOrigin + '/');
      const typed = { seed: aSeed(), minutes: '2', segmin: '3', segmax: '6', carrierbase: '80', carriermult: '2' };
      await fillAll(page, typed);
      await generate(page);
      emptied(downloads);
      await page.waitForSelector('#save-phone', { visible: true, timeout: 20000 });
      const about = await textOf(page, 'tone-save-phone-text');
      const said = /^For a phone: (rnd\.(?:opus|m4a)), (?:Opus|AAC) stereo made by this browser's own encoder, at (\d+) kbit\/s as measured on the session's start: about [\d.]+ (?:MB|KB)\.$/.exec(about);
      assert.ok(said !== null, about);
      const name = said[1];
      assert.match(await save(page, 'save-phone'), new RegExp(`^${name.replace('.', '\\.')} is made: [\\d,]+ bytes\\.$`));
      const made = Number(/is made: ([\d,]+) bytes/.exec(await textOf(page, 'tone-save-status'))[1].replace(/,/g, ''));
      const file = await downloaded(downloads, name, made);
      assert.strictEqual(file.length, made, 'the size said');
      emptied(downloads);
      const native = nativeWave(typed);
      // The size said first, from the bit rate said, within 5 % of the file made.
      const seconds = (native.wave.length - 44) / 4 / 44100;
      const estimate = (Number(said[2]) * 1000 * seconds) / 8;
      assert.ok(Math.abs(made - estimate) <= 0.05 * estimate, `${made} bytes made, ${Math.round(estimate)} said`);
      await expectFrequencies(page, file, segmentsOf(native.session));
      await expectLevelOfTheWave(page, file, typed);
    });

    await check('Cancel while the phone\'s file is made leaves nothing; the next one is made', async () => {
      assert.ok(encoder, 'this browser has an Opus AudioEncoder');
      await cancelledSave('save-phone', '120', 0); // about 144 MB, made in a minute or so
      await fillAll(page, { seed: aSeed(), minutes: '1' });
      await generate(page);
      await page.waitForFunction(() => document.getElementById('tone-save-status').textContent === '', { timeout: 20000 });
      await madeAndDownloaded(page, downloads, 'save-phone');
      emptied(downloads);
    });

    await check('without an audio encoder the page says so and offers rnd.wav', async () => {
      // The site again, its worker's encoder taken away, as a browser without one has none.
      const without = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-no-encoder-'));
      fs.cpSync(site, without, { recursive: true });
      const worker = path.join(without, 'worker', 'worker.js');
      fs.writeFileSync(worker, `self.AudioEncoder = undefined;\n${fs.readFileSync(worker, 'utf8')}`);
      const bare = await serve(without);
      const bareOrigin = `http://127.0.0.1:${bare.address().port}`;
      const plain = await newPage([bareOrigin + '/', 'data:', 'blob:']);
      try {
        await openFresh(plain, bareOrigin + '/');
        const typed = { seed: aSeed(), minutes: '1' };
        await fillAll(plain, typed);
        await generate(plain);
        await plain.waitForFunction(() => /no audio encoder/.test(document.getElementById('tone-save-phone-text').textContent),
          { timeout: 20000 });
        assert.strictEqual(await textOf(plain, 'tone-save-phone-text'),
          'For a phone: this browser has no audio encoder for a smaller file. Save rnd.wav instead.');
        assert.strictEqual(await shown(plain, 'save-phone'), false, 'no phone button');
        assert.strictEqual(await shown(plain, 'save-wave'), true, 'rnd.wav offered');
        assert.match(await textOf(plain, 'tone-save-note'), /headphones/);
      } finally {
        await plain.close();
        bare.close();
        fs.rmSync(without, { recursive: true, force: true });
      }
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
        await single.waitForSelector('#save-wave', { visible: true, timeout: 20000 });
        assert.match(await textOf(single, 'tone-save-note'), /headphones/);
        await save(single, 'save-wave');
        const native = nativeWave(typed);
        assert.ok((await downloaded(downloads, 'rnd.wav', native.wave.length)).equals(native.wave), 'rnd.html\'s rnd.wav');
        emptied(downloads);
        // Mediabunny is inside rnd.html: the phone's file is made there too.
        if (encoder) {
          await single.waitForSelector('#save-phone', { visible: true, timeout: 20000 });
          await madeAndDownloaded(single, downloads, 'save-phone');
          emptied(downloads);
        }
      } finally {
        await single.close();
      }
    });

    await check('nothing is asked of any other host, no script error, and no CSP violation', () => browser.assertClean());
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
