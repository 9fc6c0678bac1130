// The page as a person on a laptop or a phone meets it: the first screen
// explains and holds Generate; the safety note names the band typed; a
// shared link says so; numbers are shown as numbers, one way; a refusal says
// the range a person means and leaves the seed alone, once for the fields it
// concerns; a wrong value is said on leaving its field, and nothing moves
// under Generate as notes and the size line come and go; a session that
// would be empty, silent or too fast for the strobe is warned of before
// Generate and made all the same; the size question gives a way on; saving
// says where a download goes, and every button follows the name typed; a
// header that is not text is said to be copied; the form as typed survives a
// reload, the seed only if kept, and Reset puts it back; a phone's swipes
// scroll and only a tap seeks, and a close-up's labels are read; at 1280 × 800
// the whole picture is in view with the player's Listen, on a dark panel in
// the dark scheme. Every session made is compared with the native rnd run
// with what was typed.
//
//   node web/tests/people_test.js build-web/site build/rnd
//
// The engine is RND_BROWSER's (page_harness.js): Chromium by default.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { runNative } = require('./native.js');
const {
  serve, check, report, start, fill, fillAll, nativeArguments, openFresh, shown, textOf, generate, heldSession,
  accessibilityViolations, cannot, waitForDownload,
} = require('./page_harness.js');

const [siteArgument, programArgument] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);
const exampleHeader = fs.readFileSync(path.resolve(__dirname, '..', '..', 'examples', 'header.xml'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The same session as the native program makes it for what was typed.
async function assertNative(page, typed, header = exampleHeader) {
  const native = runNative(program, nativeArguments(typed, typed.seed), header);
  assert.ok((await heldSession(page)).equals(native.session), `rnd.nps for ${JSON.stringify(typed)}`);
  return native;
}

// The text shown, its white space as a person reads it.
const said = async (page, id) => (await textOf(page, id)).replace(/\s+/g, ' ').trim();

// Where the element is on the screen.
const boxOf = (page, selector) => page.$eval(selector, (element) => element.getBoundingClientRect().toJSON());

// The picture's panels as the program draws them, from its rnd.svg.
function panelsOf(svg) {
  const size = /<svg[^>]*\swidth="([\d.]+)"/.exec(svg);
  const rect = /<rect x="([\d.]+)" y="([\d.]+)" width="(\d+)" height="([\d.]+)"/.exec(svg);
  return { width: Number(size[1]), left: Number(rect[1]), axis: Number(rect[3]) };
}

// What the screen shows inside box (in the window's CSS pixels): its mean
// brightness (0 to 255), and the share of its pixels that are light (above
// 160), such as light text. From a screenshot of the window, as every engine
// takes one.
async function brightness(page, box) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-shot-')), 'window.png');
  await page.screenshot({ path: file });
  const data = fs.readFileSync(file).toString('base64');
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  return page.evaluate(async (data, box) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const scale = image.width / innerWidth;
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(box.width * scale);
    canvas.height = Math.round(box.height * scale);
    const context = canvas.getContext('2d');
    context.drawImage(image, box.x * scale, box.y * scale, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    let light = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const value = (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3;
      sum += value;
      if (value > 160) ++light;
    }
    return { mean: sum / (pixels.length / 4), light: light / (pixels.length / 4) };
  }, data, box);
}

// A finger on the screen through CDP: from (x, y) by (dx, dy) in steps, then up.
async function swipe(cdp, x, y, dx, dy) {
  const point = (fx, fy) => [{ x: Math.round(fx), y: Math.round(fy), id: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(x, y) });
  const steps = 12;
  for (let i = 1; i <= steps; ++i) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(x + (dx * i) / steps, y + (dy * i) / steps) });
    await sleep(16);
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await sleep(400);
}

async function tap(cdp, x, y) {
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: Math.round(x), y: Math.round(y), id: 1 }] });
  await sleep(50);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await sleep(400);
}

// The player's position as seconds, from the time it shows.
async function heardSeconds(page) {
  const [heard] = (await textOf(page, 'player-time')).split(' of ');
  return heard.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
}

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  // The same site where no service worker is served: a session too long to
  // hold is asked about there (where one serves, it is streamed into the
  // downloads: download_test.js).
  const plain = await serve(site, {}, { serviceWorker: false });
  const plainOrigin = `http://127.0.0.1:${plain.address().port}`;
  const browser = await start();
  const { newPage, downloads } = browser;
  const onSite = [origin + '/', 'data:', 'blob:'];
  try {
    const page = await newPage(onSite);

    await check('at 1280 × 800 the first screen explains each setting, Generate is on it, and the safety note names the band typed', async () => {
      await openFresh(page, origin + '/');
      assert.match(await page.$eval('header .lead', (lead) => lead.textContent.trim()),
        /^Make a new randomised session for your player/);
      for (const id of ['beat-help', 'segment-help', 'carrier-help', 'seed-help', 'header-help']) {
        assert.ok(await shown(page, id), `${id} is shown`);
        assert.ok(!(await page.$eval(`#${id}`, (help) => help.querySelector('code') !== null)), `${id} in plain words`);
      }
      const button = await boxOf(page, '#generate');
      assert.ok(button.top >= 0 && button.bottom <= 800, `Generate at ${button.top} to ${button.bottom}`);
      await page.waitForFunction(() => /flashes 9 to 41 times a second, inside the range/.test(
        document.getElementById('safety').textContent), { timeout: 5000 });
      const typed = { beatmin: '4', beatmax: '12', minutes: '3', seed: '31' };
      await fillAll(page, typed);
      await page.waitForFunction(() => /flashes 4 to 12 times a second/.test(document.getElementById('safety').textContent),
        { timeout: 5000 });
      await fill(page, 'beatmin', '1');
      await page.waitForFunction(() => /flashes 1 to 12 times a second, partly inside/.test(
        document.getElementById('safety').textContent), { timeout: 5000 });
      await fill(page, 'beatmin', '4');
      await generate(page);
      await assertNative(page, typed);
      assert.deepStrictEqual(await accessibilityViolations(page), []);
      // The program's own lines open, their box reached by keyboard too.
      await page.click('details summary');
      assert.ok(await shown(page, 'summary'));
      assert.deepStrictEqual(await accessibilityViolations(page), []);
    });

    await check('a page opened from a link says it holds a shared session, and Generate makes that session again', async () => {
      await openFresh(page, origin + '/');
      assert.ok(!(await shown(page, 'shared-note')), 'no note on a page opened plainly');
      const linked = await newPage(onSite);
      try {
        await linked.goto(`${origin}/#minutes=3&beatfreq=4:12&seglen=2:6&carrier=50:3&seed=77`, { waitUntil: 'load' });
        assert.ok(await shown(linked, 'shared-note'));
        assert.match(await said(linked, 'shared-note'), /settings of a shared session: press Generate to make it again/);
        await generate(linked);
        await assertNative(linked, { minutes: '3', beatmin: '4', beatmax: '12', segmin: '2', segmax: '6',
          carrierbase: '50', carriermult: '3', seed: '77' });
        assert.ok(!(await shown(linked, 'shared-note')), 'gone once it is made again');
        // A reload of the session made here is not a shared one.
        await linked.reload({ waitUntil: 'load' });
        assert.strictEqual(await linked.$eval('#minutes', (input) => input.value), '3');
        assert.ok(!(await shown(linked, 'shared-note')), 'no note after a reload of one\'s own session');
      } finally {
        await linked.close();
      }
    });

    const numbers = [
      { typed: { minutes: '+20', seed: '5' }, says: 'A session of 20 minutes' },
      { typed: { minutes: '020', seed: '5' }, says: 'A session of 20 minutes' },
      { typed: { minutes: '2', beatmin: '+04', beatmax: '012', seed: '5' }, says: 'beat frequency 4 to 12 Hz' },
      { typed: { minutes: '+20', segmin: '1', segmax: '01', seed: '+0042' }, says: 'seed 42: beat frequency 9 to 41 Hz, 1-second segments,' },
    ];
    for (const row of numbers) {
      await check(`what was typed as ${JSON.stringify(row.typed)} is shown back as a number, one way: the picture's, the command's and the link's`, async () => {
        await openFresh(page, origin + '/');
        await fillAll(page, row.typed);
        await generate(page);
        const words = await textOf(page, 'result-words');
        assert.ok(words.includes(row.says), `"${row.says}" in "${words}"`);
        const native = await assertNative(page, row.typed);
        // The count of segments as the program's picture writes it, and its own line of the command.
        const svg = native.picture.toString();
        const count = /<text[^>]*>(\d+) segments;/.exec(svg)[1];
        assert.ok(words.includes(` in ${count} segments, `), `${count} segments in "${words}"`);
        const title = /<text[^>]*font-weight="bold">([^<]*)</.exec(svg)[1];
        assert.strictEqual(await page.$eval('#command', (field) => field.value), `${title} --plot`);
        const link = await page.$eval('#link', (field) => field.value);
        const [, seed] = /^rnd --seed:(\d+) --minutes:(-?\d+)/.exec(title);
        assert.ok(link.endsWith(`&seed=${seed}`) && !link.includes('+'), link);
      });
    }

    const refused = [
      { typed: { beatmax: '300000000' }, at: 'beatmax', first: /from 1 to 100 Hz/, second: /214748364/ },
      { typed: { minutes: '2147483648' }, at: 'minutes', first: /from 1 to 600/, second: /2147483647/ },
    ];
    for (const row of refused) {
      await check(`a refusal (${JSON.stringify(row.typed)}) says the range a person means first, and the seed field stays`, async () => {
        await openFresh(page, origin + '/');
        await fillAll(page, row.typed);
        const seed = await page.$eval('#seed', (field) => field.value);
        await generate(page);
        const [first, second] = (await textOf(page, `${row.at}-error`)).split('\n');
        assert.match(first, row.first);
        assert.doesNotMatch(first, /2147483|214748364/, 'no program limit on the first line');
        assert.match(second, row.second);
        assert.strictEqual(await page.$eval('#seed', (field) => field.value), seed, 'the seed field as it was');
      });
    }

    const warned = [
      { label: 'no minutes', typed: { minutes: '0', seed: '8' }, at: 'minutes', says: /^With 0 minutes the session is empty\.$/ },
      // The ears at 1 ∓ 41 / 2 Hz: the left one below 0.
      { label: 'a carrier below hearing', typed: { carrierbase: '1', carriermult: '0', minutes: '1', seed: '8' }, at: 'carrierbase', says: /^Lowest tone below 0 Hz: silent there\.$/ },
      // The right ear at 30000 + 41 × 2 + 41 / 2 Hz.
      { label: 'a carrier above hearing', typed: { carrierbase: '30000', minutes: '1', seed: '8' }, at: 'carrierbase', says: /^Highest tone 30102\.5 Hz: too high to hear\.$/ },
      { label: 'beats faster than a strobe', typed: { beatmax: '90', minutes: '1', seed: '8' }, at: 'beatmax', says: /^Above 60 Hz the strobe cannot follow\.$/ },
    ];
    for (const row of warned) {
      await check(`${row.label}: a note at the field before Generate, and the session is still made`, async () => {
        await openFresh(page, origin + '/');
        assert.strictEqual(await page.$$eval('.field-note:not([hidden])', (notes) => notes.length), 0, 'no note for the defaults');
        await fillAll(page, row.typed);
        await page.waitForFunction((id) => {
          const note = document.getElementById(`${id}-note`);
          return note !== null && !note.hidden;
        }, { timeout: 20000 }, row.at);
        assert.match(await textOf(page, `${row.at}-note`), row.says);
        assert.ok((await page.$eval(`#${row.at}`, (input) => input.getAttribute('aria-describedby'))).includes(`${row.at}-note`));
        await generate(page);
        assert.ok(await shown(page, 'result'), 'made');
        await assertNative(page, row.typed);
      });
    }

    await check('saving: where a download goes, a name with a folder is told so, and the button follows the field', async () => {
      // A page of its own: Chromium lets a page download as its own CDP session allows (page_harness.js).
      const page = await newPage(onSite);
      await openFresh(page, origin + '/');
      await fillAll(page, { minutes: '1', seed: '9' });
      await generate(page);
      assert.match(await said(page, 'download-help'), /browser's download folder.*Ask where to save/);
      await fill(page, 'filename', 'C:\\Users\\me\\Sessions\\x');
      assert.match(await said(page, 'filename-error'), /without a folder.*chosen in the Save dialog/);
      const label = await textOf(page, 'download');
      assert.doesNotMatch(label, /\.nps/, 'the button names no file while the name cannot be used');
      await page.click('#download');
      await sleep(500);
      assert.deepStrictEqual(fs.readdirSync(downloads).filter((name) => name.includes('Users')), [], 'nothing saved');
      await fill(page, 'filename', 'evening');
      assert.strictEqual(await textOf(page, 'download'), 'Download evening.nps');
      await page.click('#download');
      const native = runNative(program, nativeArguments({ minutes: '1' }, '9'), exampleHeader);
      assert.ok((await waitForDownload(downloads, 'evening.nps')).equals(native.session));
      await page.close();
    });

    await check('the Save dialog is offered by that name, and the file name field follows the file chosen', async () => {
      const saving = await newPage(onSite);
      await saving.evaluateOnNewDocument(() => {
        self.showSaveFilePicker = async () =>
          (await navigator.storage.getDirectory()).getFileHandle('picked here.nps', { create: true });
      });
      try {
        await openFresh(saving, origin + '/');
        assert.match(await said(saving, 'tofile-choice'), /^Choose where to save… \(a Save dialog opens/);
        await fillAll(saving, { minutes: '1', seed: '10' });
        await saving.click('#tofile');
        await generate(saving);
        assert.strictEqual(await saving.$eval('#filename', (field) => field.value), 'picked here.nps');
        assert.strictEqual(await textOf(saving, 'downloadpicture'), 'Download picked here.svg');
      } finally {
        await saving.close();
      }
    }, ['fileSystemAccess']);

    await check('a header that is not text is said to be copied, and the form as typed, header too, survives a reload until Reset', async () => {
      await openFresh(page, origin + '/');
      const png = Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 0x49, 0x48, 0x44, 0x52]);
      const file = path.join(downloads, 'photo.png');
      fs.writeFileSync(file, png);
      await (await page.$('#headerfile')).uploadFile(file);
      await page.waitForFunction(() => /not text/.test(document.getElementById('header-warning').textContent), { timeout: 5000 });
      const typed = { minutes: '2', beatmin: '5', seed: '11' };
      await fillAll(page, typed);
      await page.reload({ waitUntil: 'load' });
      for (const [id, value] of Object.entries(typed)) {
        assert.strictEqual(await page.$eval(`#${id}`, (input) => input.value), value, `${id} after a reload`);
      }
      assert.strictEqual(await page.$eval('input[name=header]:checked', (radio) => radio.value), 'file');
      // The file field itself names the file used, put back by the page (or by Firefox), and no
      // note beside it says otherwise.
      const restored = await page.$eval('#headerfile', (input) => (input.files[0] ? input.files[0].name : ''));
      assert.strictEqual(restored, 'photo.png');
      assert.ok(!(await shown(page, 'header-kept')), 'no second word on it');
      await generate(page);
      assert.match(await textOf(page, 'result-warning'), /Its first \d+ bytes were copied as the header although it is not text/);
      const native = runNative(program, nativeArguments(typed, typed.seed), png);
      assert.ok((await heldSession(page)).equals(native.session), 'rnd.nps with the PNG in front, as the program makes it');
      await page.click('#reset-form');
      await page.reload({ waitUntil: 'load' });
      assert.strictEqual(await page.$eval('#minutes', (input) => input.value), '30');
      // The seed typed is gone: the field holds the next session's, drawn.
      assert.match(await page.$eval('#seed', (input) => input.value), /^\d+$/);
      assert.notStrictEqual(await page.$eval('#seed', (input) => input.value), typed.seed);
      assert.strictEqual(await page.$eval('#keepseed', (box) => box.checked), false);
      assert.strictEqual(await page.$eval('input[name=header]:checked', (radio) => radio.value), 'example');
    });

    // A phone where the engine can be one; else a window of a phone's size.
    const phoneView = cannot('touch') ? { width: 390, height: 844 }
      : { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
    const topOf = (page, id) => page.$eval(`#${id}`, (element) => element.getBoundingClientRect().top + scrollY);

    await check('on a phone a wrong value is said at its field once it is left, a note comes as the value changes, and neither the size line nor a note moves Generate', async () => {
      const phone = await newPage(onSite, phoneView);
      try {
        await openFresh(phone, origin + '/');
        await phone.waitForFunction(() => /segments; the session file will be/.test(
          document.getElementById('estimate').textContent), { timeout: 20000 });
        const [generateAt, sizeRoom] = [await topOf(phone, 'generate'), (await boxOf(phone, '#estimate')).height];
        await fill(phone, 'minutes', 'abc');
        await sleep(500);
        assert.ok(!(await shown(phone, 'minutes-error')), 'nothing is said while it is typed');
        await phone.keyboard.press('Tab');
        await phone.waitForFunction(() => !document.getElementById('minutes-error').hidden, { timeout: 5000 });
        assert.strictEqual(await said(phone, 'minutes-error'), 'Minutes: enter a whole number of minutes, such as 30.');
        assert.strictEqual(await phone.evaluate(() => document.activeElement.id), 'seed', 'the focus went on');
        assert.strictEqual(await phone.$eval('#minutes', (input) => input.getAttribute('aria-invalid')), 'true');
        await phone.waitForFunction(() => document.getElementById('estimate').textContent === '', { timeout: 5000 });
        const near = (a, b) => Math.abs(a - b) < 0.5;
        assert.ok(near((await boxOf(phone, '#estimate')).height, sizeRoom), 'the size line keeps its room');
        // Mended, the message goes; the note of what was typed comes in the room kept for it.
        await fill(phone, 'minutes', '0');
        await phone.waitForFunction(() => !document.getElementById('minutes-note').hidden, { timeout: 20000 });
        assert.ok(!(await shown(phone, 'minutes-error')), 'the message is gone');
        assert.strictEqual(await said(phone, 'minutes-note'), 'With 0 minutes the session is empty.');
        assert.ok(near(await topOf(phone, 'generate'), generateAt), 'Generate where it was, with a note');
        await fillAll(phone, { carrierbase: '1', carriermult: '0', seed: '21' });
        // The note of the values as they end, not of a field filled on the way (a base of 1 with a multiplier of 2).
        await phone.waitForFunction(() => !document.getElementById('carrierbase-note').hidden &&
          document.getElementById('carrierbase-note').textContent.includes('below 0 Hz'), { timeout: 20000 });
        assert.strictEqual(await said(phone, 'carrierbase-note'), 'Lowest tone below 0 Hz: silent there.');
        assert.ok(near(await topOf(phone, 'generate'), generateAt), 'and with two');
        // The size line of a very long session fits the room too.
        await fillAll(phone, { minutes: '100000', segmax: '1' });
        await phone.waitForFunction(() => / GB \(\d+ bytes\)\.$/.test(document.getElementById('estimate').textContent),
          { timeout: 20000 });
        assert.ok(near((await boxOf(phone, '#estimate')).height, sizeRoom), 'the size line of 6 GB in its room');
        assert.ok(near(await topOf(phone, 'generate'), generateAt), 'and Generate where it was');
        await fill(phone, 'minutes', '0');
        await generate(phone);
        await assertNative(phone, { minutes: '0', segmax: '1', carrierbase: '1', carriermult: '0', seed: '21' });
      } finally {
        await phone.close();
      }
    });

    await check('on a phone Generate clicked straight from a wrong field is clicked, and the field says why', async () => {
      const phone = await newPage(onSite, phoneView);
      try {
        await openFresh(phone, origin + '/');
        await fill(phone, 'minutes', 'abc');
        await phone.click('#generate');
        await phone.waitForFunction(() => document.activeElement.id === 'minutes', { timeout: 5000 });
        assert.strictEqual(await said(phone, 'minutes-error'), 'Minutes: enter a whole number of minutes, such as 30.');
        assert.ok(!(await shown(phone, 'result')), 'nothing is made');
      } finally {
        await phone.close();
      }
    });

    await check('a refusal of both segment lengths is said once for the two, as the program says it, and is said on leaving the field', async () => {
      const phone = await newPage(onSite, phoneView);
      try {
        await openFresh(phone, origin + '/');
        await fillAll(phone, { segmin: '0', segmax: '0' });
        await generate(phone);
        const native = runNative(program, nativeArguments({ segmin: '0', segmax: '0' }, '1'), exampleHeader);
        const words = await textOf(phone, 'segmin-error');
        assert.ok(words.endsWith(`\n${native.messages.trim()}`), `the program's own line below: ${words}`);
        assert.match(words, /^Segment length: with these lengths the session would never end/);
        assert.ok(!(await shown(phone, 'segmax-error')), 'not said again at the longest');
        for (const id of ['segmin', 'segmax']) {
          assert.strictEqual(await phone.$eval(`#${id}`, (input) => input.getAttribute('aria-invalid')), 'true', id);
          assert.strictEqual(await phone.$eval(`#${id}`, (input) => input.getAttribute('aria-errormessage')), 'segmin-error', id);
        }
        assert.strictEqual(await phone.$$eval('.field-error:not([hidden])', (shownErrors) => shownErrors.length), 1);
        // Mended, it goes as the plan of the new values comes.
        await fill(phone, 'segmax', '5');
        await phone.waitForFunction(() => document.getElementById('segmin-error').hidden, { timeout: 20000 });
        // A refusal of the core is said on leaving the field too, before any Generate.
        const refused = runNative(program, nativeArguments({ segmin: '-9' }, '1'), exampleHeader);
        await fill(phone, 'segmin', '-9');
        await phone.keyboard.press('Tab');
        // What was said of "-" as it was typed stays until the plan of -9 comes.
        await phone.waitForFunction((line) => {
          const error = document.getElementById('segmin-error');
          return !error.hidden && error.textContent.endsWith(`\n${line}`);
        }, { timeout: 20000 }, refused.messages.trim());
        assert.ok((await textOf(phone, 'segmin-error')).endsWith(`\n${refused.messages.trim()}`));
        assert.ok(!(await shown(phone, 'result')), 'nothing is made');
        assert.deepStrictEqual(await accessibilityViolations(phone), []);
      } finally {
        await phone.close();
      }
    });

    await check('a reload after Generate keeps the settings but not the seed, unless it was kept; the next session is another', async () => {
      await openFresh(page, origin + '/');
      await fill(page, 'minutes', '2');
      const seed = await page.$eval('#seed', (input) => input.value);
      await generate(page);
      assert.ok((await textOf(page, 'result-words')).includes(`seed ${seed}`));
      await page.reload({ waitUntil: 'load' });
      assert.strictEqual(await page.$eval('#minutes', (input) => input.value), '2');
      assert.strictEqual(await page.$eval('#keepseed', (box) => box.checked), false, 'the seed is not kept');
      assert.ok(!(await shown(page, 'shared-note')), 'no note: the session was made here');
      const next = await page.$eval('#seed', (input) => input.value);
      assert.notStrictEqual(next, seed, 'the seed field holds the next session\'s');
      await generate(page);
      assert.ok((await textOf(page, 'result-words')).includes(`seed ${next}`));
      await assertNative(page, { minutes: '2', seed: next });
      // A seed kept stays kept.
      await page.click('#keepseed');
      await generate(page);
      await page.reload({ waitUntil: 'load' });
      assert.strictEqual(await page.$eval('#keepseed', (box) => box.checked), true, 'kept');
      const kept = await page.$eval('#seed', (input) => input.value);
      await generate(page);
      assert.ok((await textOf(page, 'result-words')).includes(`seed ${kept}`));
    });

    await check('a very long session where the page cannot write a file: the command with a Copy button, where the program is, and a way back to the settings', async () => {
      const page = await newPage([plainOrigin + '/', 'data:', 'blob:']);
      // A browser that cannot write a file chosen: as Firefox and WebKit are.
      await page.evaluateOnNewDocument(() => { self.showSaveFilePicker = undefined; });
      try {
        await openFresh(page, plainOrigin + '/');
        const typed = { minutes: '100000', seed: '5151' };
        await fillAll(page, typed);
        await page.click('#generate');
        await page.waitForSelector('#size-question:not([hidden])', { timeout: 20000 });
        assert.match(await said(page, 'size-question-text'), /^This session will be 2\.1 GB: more than the 500 MB this browser can hold\. Make it with the program instead/);
        assert.ok(!(await shown(page, 'size-yes')), 'no file can be chosen here');
        assert.strictEqual(await page.$eval('#size-question-command', (field) => field.value),
          `rnd ${nativeArguments(typed, typed.seed).join(' ')}`);
        const where = await said(page, 'size-question-where');
        for (const words of ['holds the example header as header.xml', 'rnd.exe in the Windows zip',
          'bin/rnd in the tarball', '/usr/bin/rnd from the .deb']) {
          assert.ok(where.includes(words), `"${words}" in "${where}"`);
        }
        await page.click('#size-copy');
        await page.waitForFunction(() => document.getElementById('size-copy').textContent === 'Copied', { timeout: 10000 });
        assert.strictEqual(await textOf(page, 'size-no'), 'Change the settings');
        await page.click('#size-no');
        assert.ok(!(await shown(page, 'size-question')));
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'minutes', 'back at the minutes');
        await page.keyboard.type('3');
        await generate(page);
        await assertNative(page, { minutes: '3', seed: '5151' });
        assert.deepStrictEqual(await accessibilityViolations(page), []);
      } finally {
        await page.close();
      }
    });

    await check('on a phone the file name follows what is typed on every button, a long one wraps, and a close-up\'s labels are 12 px or more', async () => {
      const phone = await newPage(onSite, phoneView);
      try {
        await openFresh(phone, origin + '/');
        // More segments than the picture's axis has room for (some 1200 for its 940 units): a
        // close-up comes; and a rnd.wav that every browser holds.
        const typed = { minutes: '30', segmax: '2', seed: '15' };
        await fillAll(phone, typed);
        await generate(phone);
        await phone.waitForFunction(() => !document.getElementById('tone-save').hidden &&
          document.getElementById('detail-caption').textContent !== '', { timeout: 30000 });
        await assertNative(phone, typed);
        const labels = await phone.$$eval('#detail-picture text', (texts) =>
          texts.map((text) => parseFloat(getComputedStyle(text).fontSize) * text.getScreenCTM().a));
        assert.ok(labels.length >= 4 && labels.every((size) => size >= 12), `the close-up's labels at ${labels} px`);
        const windowWidth = await phone.evaluate(() => innerWidth);
        assert.ok((await boxOf(phone, '#detail-picture')).right <= windowWidth, 'the close-up is on the screen');
        await fill(phone, 'filename', 'CON');
        assert.match(await said(phone, 'filename-error'), /Windows keeps “CON” for a device/);
        assert.strictEqual(await textOf(phone, 'download'), 'Download the session');
        assert.strictEqual(await textOf(phone, 'save-wave'), 'Save the tone track', 'no file named while none can be');
        await phone.click('#save-wave');
        assert.strictEqual(await phone.evaluate(() => document.activeElement.id), 'filename', 'back at the name');
        await fill(phone, 'filename', 'x'.repeat(100));
        await sleep(300);
        const width = await phone.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= Math.max(390, windowWidth), `the page is ${width} px wide`);
        assert.strictEqual(await textOf(phone, 'save-wave'), `Save ${'x'.repeat(100)}.wav`);
        await fill(phone, 'filename', 'evening');
        assert.strictEqual(await textOf(phone, 'download'), 'Download evening.nps');
        assert.strictEqual(await textOf(phone, 'save-wave'), 'Save evening.wav');
      } finally {
        await phone.close();
      }
    });

    await check('on a phone a vertical swipe over the picture scrolls the page, a sideways one the picture, a tap seeks, and the playhead drags', async () => {
      const phone = await newPage(onSite, { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
      try {
        await openFresh(phone, origin + '/');
        const typed = { minutes: '20', seed: '12' };
        await fillAll(phone, typed);
        await generate(phone);
        await phone.waitForFunction(() => !document.getElementById('player').hidden, { timeout: 20000 });
        const native = await assertNative(phone, typed);
        const generateBox = await boxOf(phone, '#generate');
        const pictureBox = await boxOf(phone, '#picture-box');
        assert.ok(generateBox.bottom <= pictureBox.top, 'Generate comes before the picture');
        await phone.evaluate(() => window.scrollTo(0, document.getElementById('picture-box').offsetTop - 100));
        await sleep(300);
        const cdp = await phone.createCDPSession();
        const box = await boxOf(phone, '#picture');
        const scrollY = await phone.evaluate(() => window.scrollY);
        await swipe(cdp, 200, 500, 0, -250);
        assert.ok((await phone.evaluate(() => window.scrollY)) > scrollY + 100, 'the page scrolled');
        assert.strictEqual(await heardSeconds(phone), 0, 'the position stays');
        const picture = await boxOf(phone, '#picture');
        const y = Math.max(picture.top + 50, 80);
        await swipe(cdp, 300, y, -200, 0);
        const scrolled = await phone.$eval('#picture-box', (element) => element.scrollLeft);
        assert.ok(scrolled > 100, `the picture scrolled by ${scrolled}`);
        assert.strictEqual(await heardSeconds(phone), 0, 'the position stays');
        // A tap goes to the time under it, on the picture's time axis as the program draws it.
        const now = await boxOf(phone, '#picture');
        const panels = panelsOf(native.picture.toString());
        const scale = now.width / panels.width;
        const x = 200;
        const expected = (((x - now.left) / scale - panels.left) / panels.axis) * 1200;
        await tap(cdp, x, y);
        const heard = await heardSeconds(phone);
        assert.ok(Math.abs(heard - expected) <= 3, `at ${heard} s after a tap at ${expected} s (${box.width} px wide)`);
        // A finger on the playhead drags it, sideways, without scrolling the picture.
        const scrolledBefore = await phone.$eval('#picture-box', (element) => element.scrollLeft);
        await swipe(cdp, x, y, 60, 0);
        const dragged = (((x + 60 - now.left) / scale - panels.left) / panels.axis) * 1200;
        const afterDrag = await heardSeconds(phone);
        assert.ok(Math.abs(afterDrag - dragged) <= 3, `at ${afterDrag} s after a drag of the playhead to ${dragged} s`);
        assert.strictEqual(await phone.$eval('#picture-box', (element) => element.scrollLeft), scrolledBefore,
          'the picture stays where it was');
      } finally {
        await phone.close();
      }
    }, ['touch', 'cdp']);

    await check('at 1280 × 800 the player stays in view below the whole picture, which is on a dark panel in the dark scheme', async () => {
      // That size again: MiniBrowser's window may have been made smaller for a phone's meanwhile.
      await page.setViewport({ width: 1280, height: 800 });
      await openFresh(page, origin + '/');
      await fillAll(page, { minutes: '5', seed: '13' });
      await generate(page);
      await page.waitForFunction(() => !document.getElementById('player').hidden, { timeout: 20000 });
      await page.$eval('#picture-box', (element) => element.scrollIntoView({ block: 'start' }));
      await sleep(300);
      assert.ok(!(await shown(page, 'detail')), 'no closer look at a short session, whose picture can be read');
      const listen = await boxOf(page, '#listen');
      assert.ok(listen.top >= 0 && listen.bottom <= 800, `Listen at ${listen.top} to ${listen.bottom}`);
      const picture = await boxOf(page, '#picture');
      assert.ok(picture.top >= -1 && picture.top < 100, `the picture at ${picture.top}`);
      // The player covers none of it: its lower panel and its minutes are above the player.
      const player = await boxOf(page, '#player');
      assert.ok(picture.bottom <= player.top + 1, `the picture to ${picture.bottom}, the player from ${player.top}`);
      const panel = { x: picture.left, y: Math.max(0, picture.top), width: picture.width, height: 300 };
      assert.ok((await brightness(page, panel)).mean > 180, 'a light picture on a light page');
      if (cannot('colorSchemeSwitch')) return;
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
      await sleep(300);
      const dark = await brightness(page, panel);
      assert.ok(dark.mean < 90, `a dark panel on a dark page: ${dark.mean}`);
      // Its text is light on it, to be read: the title and the line below it, at the top.
      const title = await brightness(page, { ...panel, height: (60 * picture.width) / panelsOf(
        await page.evaluate(async () => (await fetch(document.getElementById('downloadpicture').href)).text())).width });
      assert.ok(title.light > 0.01, `light text on it: ${title.light}`);
      assert.deepStrictEqual(await accessibilityViolations(page), []);
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    });

    await check('a 3000-minute session: a closer look around the playhead, with the native segments\' beats', async () => {
      await openFresh(page, origin + '/');
      const typed = { minutes: '3000', seed: '14' };
      await fillAll(page, typed);
      await generate(page, 120000);
      await page.waitForFunction(() => !document.getElementById('player').hidden &&
        document.getElementById('detail-caption').textContent !== '', { timeout: 30000 });
      const native = runNative(program, nativeArguments(typed, typed.seed), exampleHeader);
      const held = await page.evaluate(async () => {
        const blob = await (await fetch(document.getElementById('download').href)).blob();
        const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
        return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
      });
      assert.strictEqual(held, require('crypto').createHash('sha256').update(native.session).digest('hex'), 'rnd.nps');
      // Each segment from the tone track's points of the native session: where
      // it starts (its time, in minutes, as the file holds it: a day of
      // segments adds up to more than the sum of their lengths) and its beat.
      const points = [...native.session.toString('latin1').matchAll(
        /<track0_points>\s*<graphpoint>([\d.]+)<\/graphpoint>\s*<lowpass_wave>\d+<\/lowpass_wave>\s*<time>([\d.]+)<\/time>/g)];
      const segments = points.map(([, beat, time], i) => ({ start: Number(time) * 60,
        end: i + 1 < points.length ? Number(points[i + 1][2]) * 60 : Infinity, beat: Number(beat) }));
      assert.strictEqual(segments.length, native.console.split('\n').slice(5).filter((text) => text.trim() !== '').length);
      await page.$eval('#picture-box', (element) => element.scrollIntoView({ block: 'start' }));
      const box = await boxOf(page, '#picture');
      await page.mouse.click(box.left + box.width * 0.6, box.top + 100);
      const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
      await page.waitForFunction(() => !document.getElementById('detail-caption').textContent.includes(' 0:00 to'),
        { timeout: 10000 });
      const heard = await heardSeconds(page);
      const caption = await said(page, 'detail-caption');
      const match = /^Around the playhead: ([\d:]+) to ([\d:]+), the beat of each of its (\d+) segments, from ([\d.]+) to ([\d.]+) Hz\.$/.exec(caption);
      assert.ok(match, caption);
      const [from, to] = [seconds(match[1]), seconds(match[2])];
      assert.ok(from <= heard && heard <= to && to - from === 240, `${caption} at ${heard} s`);
      const inside = segments.filter((segment) => segment.end > from && segment.start < to);
      const beats = inside.map((segment) => segment.beat);
      assert.strictEqual(Number(match[3]), inside.length, 'the segments in the closer look');
      assert.strictEqual(match[4], Math.min(...beats).toFixed(1), 'its lowest beat');
      assert.strictEqual(match[5], Math.max(...beats).toFixed(1), 'its highest beat');
      assert.deepStrictEqual(await accessibilityViolations(page), []);
    });

    await check('nothing is asked of any other host, no script error, and no CSP violation', async () => {
      await browser.assertClean();
    });
  } finally {
    await browser.close();
    server.close();
    plain.close();
    report();
  }
})();
