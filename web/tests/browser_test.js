// The page in a real browser of each engine, used as a person would: type into
// the fields, choose a header file, click Generate, read what is shown,
// download. What was downloaded is compared with the native rnd run with
// arguments this test builds from the values it typed, never with the
// command the page shows. Also: wrong entries and refusals at their fields,
// the result in view, a new seed each time, the address round trip, the size
// question, a long session written to a file with the page's memory flat,
// header warnings, the phone, the dark scheme, axe-core, progress, Cancel,
// the page opened from its folder, and that nothing is asked of any other
// host.
//
//   node web/tests/browser_test.js build-web/site build/rnd [screenshot folder]
//
// The engine is RND_BROWSER's (page_harness.js): Chromium by default.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { runNative } = require('./native.js');
const {
  serve, check, report, start, fill, fillAll, DEFAULTS, nativeArguments, waitForDownload, openFresh, shown, textOf,
  generate, heldSession, accessibilityViolations, ENGINE, cannot,
} = require('./page_harness.js');

const [siteArgument, programArgument, screenshots] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);
const root = path.resolve(__dirname, '..', '..');
const exampleHeader = fs.readFileSync(path.join(root, 'examples', 'header.xml'));

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  // The same site where no service worker is served, as a browser that
  // keeps none (Firefox's private window) has none.
  const plainServer = await serve(site, {}, { serviceWorker: false });
  const plainOrigin = `http://127.0.0.1:${plainServer.address().port}`;
  const browser = await start();
  const { newPage, downloads } = browser;
  const onSite = [origin + '/', 'data:', 'blob:'];
  try {
    const page = await newPage(onSite);
    await openFresh(page, origin + '/');

    await check('axe-core finds nothing on the page as it opens', async () => {
      assert.deepStrictEqual(await accessibilityViolations(page), []);
    });

    await check('the values typed, with a chosen header, give the native bytes, and the result is in view with the focus', async () => {
      const typed = { seed: '1234567890', minutes: '7', beatmin: '3', beatmax: '50', segmin: '2', segmax: '9',
        carrierbase: '100', carriermult: '3' };
      await fillAll(page, typed);
      assert.strictEqual(await page.$eval('#keepseed', (box) => box.checked), true, 'a typed seed is kept');
      const goldenHeader = path.join(root, 'tests', 'golden', 'header.xml');
      await (await page.$('#headerfile')).uploadFile(goldenHeader);
      assert.strictEqual(await shown(page, 'on-page-note'), false, 'a worker: no line beside Generate');
      await generate(page);
      assert.strictEqual(await shown(page, 'on-page-note'), false, 'nor after the run, in the worker');
      assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'result-heading');
      const box = await page.$eval('#result-heading', (heading) => heading.getBoundingClientRect().toJSON());
      assert.ok(box.top >= 0 && box.bottom <= 800, `the result's heading is in view: ${JSON.stringify(box)}`);
      await fill(page, 'filename', 'evening');
      await page.click('#download');
      const session = await waitForDownload(downloads, 'evening.nps');
      await page.click('#downloadpicture');
      const picture = await waitForDownload(downloads, 'evening.svg');
      const native = runNative(program, nativeArguments(typed, typed.seed), fs.readFileSync(goldenHeader));
      assert.strictEqual(native.status, 0);
      assert.ok(session.equals(native.session), 'rnd.nps');
      assert.ok(picture.equals(native.picture), 'rnd.svg');
      const segments = native.console.split('\n').filter((line) => line !== '').length - 5;
      const words = await textOf(page, 'result-words');
      for (const part of [`7 minutes`, `${segments} segments`, 'seed 1234567890', 'beat frequency 3 to 50 Hz']) {
        assert.ok(words.includes(part), `"${part}" in "${words}"`);
      }
      const alt = await page.$eval('#picture', (image) => image.alt);
      assert.match(alt, new RegExp(`7 minutes: ${segments} segments; beat frequency \\d+\\.\\d to \\d+\\.\\d Hz`));
      assert.match(await page.$eval('#command-note', (note) => note.textContent), /header\.xml/);
      await page.click('#copy');
      // The button says so once the clipboard has taken the command, which
      // may come a moment after the click.
      await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied',
        { timeout: 10000 });
      assert.strictEqual(await textOf(page, 'copied'), 'Copied');
      assert.deepStrictEqual(await accessibilityViolations(page), []);
    });

    const wrong = [
      { label: 'letters', typed: { minutes: 'abc' }, at: 'minutes' },
      { label: 'empty', typed: { beatmin: '' }, at: 'beatmin' },
      { label: 'decimals', typed: { beatmax: '7.5' }, at: 'beatmax' },
      { label: 'decimals in a segment length', typed: { segmin: '0.5' }, at: 'segmin' },
      { label: 'a sign alone', typed: { carriermult: '-' }, at: 'carriermult' },
      { label: 'reversed beat bounds', typed: { beatmin: '30', beatmax: '10' }, at: 'beatmax' },
      { label: 'reversed segment lengths', typed: { segmin: '6', segmax: '2' }, at: 'segmax' },
      { label: 'past the 32-bit range', typed: { carrierbase: '2147483648' }, at: 'carrierbase' },
      { label: 'past the 32-bit range below', typed: { minutes: '-2147483649' }, at: 'minutes' },
      { label: 'a seed that is no number', typed: { seed: 'x1' }, at: 'seed' },
      { label: 'refused: segments that never end the session', typed: { segmin: '-9', segmax: '8' }, at: 'segmin', core: true },
      { label: 'refused: beat frequencies out of range', typed: { beatmax: '300000000' }, at: 'beatmax', core: true },
      { label: 'refused: a session the running time cannot reach', typed: { minutes: '100000000', segmax: '1' }, at: 'minutes', core: true },
    ];
    for (const row of wrong) {
      await check(`a wrong entry (${row.label}) is named at its field, takes the focus, and nothing is made`, async () => {
        await openFresh(page, origin + '/');
        await fillAll(page, row.typed);
        await generate(page);
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), row.at, 'focus');
        assert.strictEqual(await page.$eval(`#${row.at}`, (input) => input.getAttribute('aria-invalid')), 'true');
        assert.ok(await shown(page, `${row.at}-error`), 'its message is shown');
        const message = await textOf(page, `${row.at}-error`);
        assert.match(message, /enter/, message);
        assert.doesNotMatch(message.split('\n')[0], /^rnd: /, 'plain words first');
        if (row.core) assert.match(message, /\nrnd: --/, 'the program\'s own message below');
        assert.strictEqual(await page.$eval('#result', (result) => result.hidden), true, 'no session');
        assert.strictEqual(await page.evaluate(() => location.hash), '', 'no run kept in the address');
        if (row.label === 'reversed beat bounds' || row.core) {
          assert.deepStrictEqual(await accessibilityViolations(page), []);
        }
      });
    }

    let linked;
    await check('Generate twice gives two seeds and two sessions, each the seed shown before it; the address remakes the session', async () => {
      await openFresh(page, origin + '/');
      await fill(page, 'minutes', '2');
      const made = [];
      for (let i = 0; i < 2; ++i) {
        // The seed field holds the next session's seed, drawn ahead.
        const seed = await page.$eval('#seed', (input) => input.value);
        assert.match(seed, /^\d+$/, 'a seed is shown before Generate');
        await generate(page);
        made.push({ seed, session: await heldSession(page), words: await textOf(page, 'result-words') });
      }
      const [first, second] = made;
      assert.notStrictEqual(first.seed, second.seed);
      assert.ok(!first.session.equals(second.session), 'another session');
      for (const each of made) {
        assert.ok(each.words.includes(`seed ${each.seed}`), each.words);
        const native = runNative(program, nativeArguments({ minutes: '2' }, each.seed), exampleHeader);
        assert.ok(each.session.equals(native.session), `rnd.nps of seed ${each.seed}`);
      }
      assert.notStrictEqual(await page.$eval('#seed', (input) => input.value), second.seed, 'the next seed is drawn');
      linked = await page.evaluate(() => location.href);
      assert.ok(linked.includes(`seed=${second.seed}`) && linked.includes('minutes=2'), linked);
      const other = await newPage(onSite);
      await other.goto(linked, { waitUntil: 'load' });
      assert.strictEqual(await other.$eval('#minutes', (input) => input.value), '2');
      assert.strictEqual(await other.$eval('#keepseed', (box) => box.checked), true);
      await generate(other);
      assert.ok((await heldSession(other)).equals(second.session), 'the link remakes it');
      await other.close();
    });

    await check('the page opens with the settings used last', async () => {
      const other = await newPage(onSite);
      await other.goto(origin + '/', { waitUntil: 'load' });
      assert.strictEqual(await other.$eval('#minutes', (input) => input.value), '2');
      await other.close();
    });

    await check('the size line before each Generate is the size of the session it makes, for seeds not kept', async () => {
      await openFresh(page, origin + '/');
      for (let i = 0; i < 5; ++i) {
        // The line a person reads before the click, for the seed shown.
        await page.waitForFunction(() => /^\d+ segments; the session file will be [\d.]+ [KMG]B \(\d+ bytes\)\.$/
          .test(document.getElementById('estimate').textContent), { timeout: 20000 });
        const before = await page.evaluate(() => ({ line: document.getElementById('estimate').textContent,
          seed: document.getElementById('seed').value, kept: document.getElementById('keepseed').checked }));
        assert.strictEqual(before.kept, false, 'the seed is not kept');
        await generate(page);
        const session = await heldSession(page);
        const native = runNative(program, nativeArguments({}, before.seed), exampleHeader);
        assert.ok(session.equals(native.session), `the session of the seed shown, ${before.seed}`);
        const segments = (native.session.toString('latin1').match(/<track0_points>/g) || []).length;
        // Numbers as the program writes them (its picture says "608 segments"), the size a person reads first.
        assert.strictEqual(before.line, `${segments} segments; the session file will be ` +
          `${(native.session.length / 1000).toFixed(0)} KB (${native.session.length} bytes).`);
        // Wait for the next session's line, so that the next look is of it.
        await page.waitForFunction((was) => document.getElementById('seed').value !== was, { timeout: 20000 },
          before.seed);
      }
      // Another header chosen: the first line shown after it is of the session without it.
      const seed = await page.$eval('#seed', (field) => field.value);
      await page.click('input[name=header][value=none]');
      await page.waitForFunction(() => document.getElementById('estimate').textContent !== '', { timeout: 20000, polling: 10 });
      const line = await textOf(page, 'estimate');
      const bare = runNative(program, nativeArguments({}, seed), null);
      assert.ok(line.endsWith(` (${bare.session.length} bytes).`), `the line for no header: ${line}`);
    });

    // On a host that serves no service worker: where one serves, a session
    // too long to hold is streamed into the downloads with no question
    // (download_test.js).
    await check('the size line follows the fields, exact, and a very long session is asked about first', async () => {
      const asking = await newPage([plainOrigin + '/', 'data:', 'blob:']);
      try {
        await openFresh(asking, plainOrigin + '/');
        const typed = { seed: '1766361600', minutes: '3000', segmax: '1' };
        await fillAll(asking, typed);
        const native = runNative(program, nativeArguments(typed, typed.seed), exampleHeader);
        const segments = native.session.toString('latin1').split('<track0_points>').length - 1;
        await asking.waitForFunction((bytes) => document.getElementById('estimate').textContent.includes(bytes),
          { timeout: 10000 }, String(native.session.length));
        assert.strictEqual(await textOf(asking, 'estimate'), `${segments} segments; the session ` +
          `file will be 185 MB (${native.session.length} bytes).`);
        await fill(asking, 'minutes', '100000');
        await asking.click('#generate');
        await asking.waitForSelector('#size-question:not([hidden])', { timeout: 10000 });
        assert.match(await textOf(asking, 'size-question-text'), /will be 6\.\d GB/);
        await asking.click('#size-no');
        assert.strictEqual(await asking.$eval('#result', (result) => result.hidden), true);
        assert.strictEqual(await asking.$eval('#progress', (bar) => bar.hidden), true, 'nothing runs');
      } finally {
        await asking.close();
      }
    });

    await check('a 3000-minute session written to a file as it is made: the native bytes, the page\'s memory flat', async () => {
      const saving = await newPage(onSite);
      // The person's choice of file in the save dialog, which a headless
      // browser cannot show: a file of the browser's own storage.
      await saving.evaluateOnNewDocument(() => {
        self.showSaveFilePicker = async () =>
          (await navigator.storage.getDirectory()).getFileHandle('chosen.nps', { create: true });
      });
      try {
      await openFresh(saving, origin + '/');
      // A short one first, so that what is measured is the long one alone,
      // not the start of the worker.
      await fill(saving, 'minutes', '1');
      await saving.click('#tofile');
      await generate(saving);
      const typed = { seed: '1766361600', minutes: '3000', segmin: '1', segmax: '1' };
      await fillAll(saving, typed);
      const before = browser.memory();
      let peak = before;
      const sampler = setInterval(() => { peak = Math.max(peak, browser.memory()); }, 50);
      try {
        await generate(saving, 120000);
      } finally {
        clearInterval(sampler);
      }
      const native = runNative(program, nativeArguments(typed, typed.seed), exampleHeader);
      const digest = await saving.evaluate(async () => {
        const file = await (await (await navigator.storage.getDirectory()).getFileHandle('chosen.nps')).getFile();
        return { size: file.size, sha256: Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()))) };
      });
      assert.strictEqual(digest.size, native.session.length);
      assert.strictEqual(Buffer.from(digest.sha256).toString('hex'),
        crypto.createHash('sha256').update(native.session).digest('hex'));
      const grown = peak - before;
      console.log(`  memory: ${(before / 1e6).toFixed(0)} MB before, ${(grown / 1e6).toFixed(0)} MB more at the most, ` +
        `for a session of ${(native.session.length / 1e6).toFixed(0)} MB`);
      assert.ok(grown < native.session.length / 6, `the page's memory grew by ${grown} bytes`);
      assert.match(await textOf(saving, 'result-words'), /saved as chosen\.nps/);
      // Cancel while a session is written to a new file: nothing of it is left.
      await saving.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('chosen.nps'));
      await fillAll(saving, { seed: '1766361601', minutes: '30000' });
      await saving.click('#generate');
      await saving.waitForFunction(() => {
        const { value } = document.getElementById('progress');
        return value > 0.05 && value < 1;
      }, { timeout: 60000, polling: 20 });
      await saving.click('#cancel');
      await saving.waitForFunction(() => /^Cancelled/.test(document.getElementById('message').textContent),
        { timeout: 10000 });
      const left = await saving.evaluate(async () => {
        const sizes = [];
        for await (const [name, entry] of (await navigator.storage.getDirectory()).entries()) {
          sizes.push(`${name}: ${entry.kind === 'file' ? (await entry.getFile()).size : 'folder'}`);
        }
        return sizes;
      });
      assert.deepStrictEqual(left.filter((entry) => !/: 0$/.test(entry)), [], `left after Cancel: ${left.join(', ')}`);
      } finally {
        await saving.close();
      }
    }, ['fileSystemAccess']);

    await check('headers that are not one are named, with what to do', async () => {
      await openFresh(page, origin + '/');
      const kinds = [
        { name: 'empty.xml', bytes: Buffer.alloc(0), says: /“empty\.xml” is empty/ },
        { name: 'photo.jpg', bytes: Buffer.from([0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 0x4A, 0x46]), says: /“photo\.jpg” is not text/ },
        { name: 'notes.txt', bytes: Buffer.from('None\n'), says: /“notes\.txt” does not start with “<”/ },
        { name: 'wide.xml', bytes: Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from('<npsession>\n', 'utf16le')]), says: /“wide\.xml” is UTF-16 text.*without it.*UTF-8/ },
      ];
      for (const kind of kinds) {
        const file = path.join(downloads, kind.name);
        fs.writeFileSync(file, kind.bytes);
        await (await page.$('#headerfile')).uploadFile(file);
        await page.waitForFunction((name) => document.getElementById('header-warning').textContent.includes(name),
          { timeout: 5000 }, kind.name);
        assert.match(await textOf(page, 'header-warning'), kind.says, kind.name);
      }
      // The UTF-16 one: the session is made without it, as the program makes it.
      await fill(page, 'seed', '5');
      await fill(page, 'minutes', '2');
      await generate(page);
      assert.match(await textOf(page, 'result-warning'), /UTF-16/);
      const native = runNative(program, nativeArguments({ minutes: '2' }, '5'), kinds[3].bytes);
      assert.strictEqual(native.status, 5);
      assert.ok((await heldSession(page)).equals(native.session), 'rnd.nps');
      // A UTF-32 one: named as what the core finds it to be, once, and in the program's words below.
      const wider = path.join(downloads, 'wider.xml');
      const utf32 = Buffer.concat([Buffer.from([0xFF, 0xFE, 0, 0]), ...Array.from('<npsession>\n',
        (character) => Buffer.from([character.charCodeAt(0), 0, 0, 0]))]);
      fs.writeFileSync(wider, utf32);
      await (await page.$('#headerfile')).uploadFile(wider);
      await page.waitForFunction(() => document.getElementById('header-warning').textContent.includes('wider.xml'),
        { timeout: 5000 });
      assert.match(await textOf(page, 'header-warning'), /^“wider\.xml” is UTF-32 text.*without it.*UTF-8/);
      await generate(page);
      const wide32 = runNative(program, nativeArguments({ minutes: '2' }, '5'), utf32);
      assert.strictEqual(wide32.status, 5);
      assert.ok((await heldSession(page)).equals(wide32.session), 'rnd.nps without it');
      const warning = await textOf(page, 'result-warning');
      assert.doesNotMatch(warning, /UTF-16/, warning);
      assert.strictEqual(warning.split('\n').filter((line) => line !== '').length, 2, `one warning and the program's line: ${warning}`);
      assert.ok(warning.endsWith(wide32.messages.trim()), warning);
      assert.ok(!(await shown(page, 'none-help')), 'what None means, only once it is chosen');
      await page.click('input[name=header][value=none]');
      assert.ok(await shown(page, 'none-help'));
      assert.match(await textOf(page, 'none-help'), /starts straight with its tracks,\s+without the player's options/);
    });

    await check('progress never goes down and ends at 1', async () => {
      await openFresh(page, origin + '/');
      await fill(page, 'minutes', '1');
      await generate(page);
      const before = await textOf(page, 'result-words');
      await fillAll(page, { minutes: '600', segmax: '1' });
      await page.evaluate(() => {
        self.progressSeen = [];
        const bar = document.getElementById('progress');
        self.progressHeard = [];
        const text = document.getElementById('progress-text');
        new MutationObserver(() => self.progressHeard.push(text.textContent)).observe(text, { childList: true, characterData: true, subtree: true });
        self.progressTimer = setInterval(() => { if (!bar.hidden) self.progressSeen.push(bar.value); }, 2);
      });
      await generate(page);
      const seen = await page.evaluate(() => { clearInterval(self.progressTimer); return self.progressSeen; });
      assert.ok(seen.length > 2, `seen ${seen.length} values`);
      for (let i = 1; i < seen.length; ++i) assert.ok(seen[i] >= seen[i - 1], `${seen[i - 1]} then ${seen[i]}`);
      // What a screen reader hears of it: a share as a person writes one.
      const heard = await page.evaluate(() => self.progressHeard);
      assert.ok(heard.some((text) => /^Making the session: [1-9]\d?%$/.test(text)), heard.join(' | '));
      for (const text of heard) assert.match(text, /^(Making the session(…|: (\d|[1-9]\d|100)%)|The session is made\.|)$/);
      assert.strictEqual(await page.$eval('#progress', (bar) => bar.value), 1);
      const made = await textOf(page, 'result-words');
      assert.notStrictEqual(made, before);
    });

    await check('Cancel keeps the session made before', async () => {
      await openFresh(page, origin + '/');
      await fillAll(page, { minutes: '2', segmax: '1' });
      await generate(page);
      let made = await textOf(page, 'result-words');
      // Long enough (about 430 MB, still held in the page) to be under way
      // still when Cancel is clicked, mostly: a fast engine on a busy
      // machine may finish it first, and then it is tried again, a few
      // times at most, so that a Cancel that never works still fails.
      await fill(page, 'minutes', '7000');
      for (let attempt = 1; ; ++attempt) {
        await page.click('#generate');
        await page.waitForFunction(() => document.getElementById('progress').value > 0, { timeout: 60000 });
        assert.strictEqual(await page.$eval('#generate', (button) => button.getAttribute('aria-disabled')), 'true');
        await page.click('#generate'); // a second click while busy starts nothing
        // Cancel, where the run is still under way to show it.
        await page.evaluate(() => {
          const cancel = document.getElementById('cancel');
          if (!cancel.hidden) cancel.click();
        });
        await page.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
          { timeout: 60000 });
        const words = await textOf(page, 'result-words');
        if (attempt < 3 && words !== made && (await textOf(page, 'message')) === '') {
          made = words; // the run ended before Cancel came
          continue;
        }
        assert.match(await textOf(page, 'message'), /^Cancelled/);
        assert.strictEqual(await page.$eval('#result', (result) => result.hidden), false);
        assert.strictEqual(words, made, 'the session made before stays');
        break;
      }
    }, ['cancelRace']);

    await check('a default session, its screenshot, and the dark scheme', async () => {
      await openFresh(page, origin + '/');
      await fillAll(page, { ...DEFAULTS, seed: '1766361600' });
      await generate(page);
      const native = runNative(program, nativeArguments({}, '1766361600'), exampleHeader);
      assert.ok((await heldSession(page)).equals(native.session), 'rnd.nps');
      if (screenshots) await page.screenshot({ path: path.join(screenshots, 'web.png') });
      const background = () => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)
        .then((colour) => colour.match(/\d+/g).slice(0, 3).map(Number).reduce((sum, part) => sum + part));
      assert.ok((await background()) > 600, 'a light background first');
      if (cannot('colorSchemeSwitch')) {
        // An engine that takes the dark scheme only as it starts: a browser
        // of its own, started dark, with the same session.
        const dark = await start({ dark: true });
        try {
          const darkPage = await dark.newPage(onSite);
          await openFresh(darkPage, origin + '/');
          await fillAll(darkPage, { ...DEFAULTS, seed: '1766361600' });
          await generate(darkPage);
          assert.ok((await heldSession(darkPage)).equals(native.session), 'rnd.nps, dark');
          const colour = await darkPage.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
          const [r, g, b] = colour.match(/\d+/g).map(Number);
          assert.ok(r + g + b < 150, `dark background: ${colour}`);
          assert.deepStrictEqual(await accessibilityViolations(darkPage), []);
          await dark.assertClean();
        } finally {
          await dark.close();
        }
        return;
      }
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
      assert.ok((await background()) < 150, 'a dark background');
      assert.deepStrictEqual(await accessibilityViolations(page), []);
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    });

    // The picture's scale is its drawn width over the width its SVG gives
    // (never the image's naturalWidth, which WebKit reports as drawn).
    await check('on a phone, the picture\'s smallest text is at least 10 CSS pixels and nothing is cut off', async () => {
      const phone = await newPage(onSite, cannot('touch') ? { width: 390, height: 844 }
        : { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
      if (cannot('touch')) console.log(`  in part: ${cannot('touch')}`);
      const windowWidth = await phone.evaluate(() => innerWidth);
      if (windowWidth !== 390) console.log(`  ${ENGINE}'s narrowest window is ${windowWidth} CSS px, not 390`);
      await openFresh(phone, origin + '/');
      await fill(phone, 'seed', '1766361600');
      await generate(phone);
      await phone.waitForFunction(() => document.getElementById('picture').complete &&
        document.getElementById('picture').style.minWidth !== '', { timeout: 10000 });
      const native = runNative(program, nativeArguments({}, '1766361600'), exampleHeader);
      const smallest = Math.min(...Array.from(native.picture.toString().matchAll(/font-size="(\d+)"/g), (m) => Number(m[1])));
      const svgWidth = Number(/<svg[^>]*\swidth="([\d.]+)"/.exec(native.picture.toString())[1]);
      const drawn = (await phone.$eval('#picture', (image) => image.getBoundingClientRect().width)) / svgWidth;
      assert.ok(smallest * drawn >= 10, `smallest text ${smallest} px drawn at ${drawn}: ${smallest * drawn} CSS px`);
      const width = await phone.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= Math.max(390, windowWidth), `the page is ${width} px wide`);
      if (screenshots) await phone.screenshot({ path: path.join(screenshots, 'web-phone.png') });
      await phone.close();
    });

    await check('at 200 % zoom nothing is cut off, and the chosen band shows as pressed', async () => {
      // 1280 × 800 at 200 %: a window 640 CSS pixels wide.
      const zoomed = await newPage(onSite, { width: 640, height: 400, deviceScaleFactor: 2 });
      await openFresh(zoomed, origin + '/');
      await zoomed.click('.presets button[data-low="8"]');
      const pressed = await zoomed.$$eval('.presets button', (buttons) =>
        buttons.filter((button) => button.getAttribute('aria-pressed') === 'true').map((button) => button.textContent));
      assert.deepStrictEqual(pressed, ['Alpha 8–14']);
      assert.strictEqual(await zoomed.$eval('#beatmax', (input) => input.value), '14');
      await fill(zoomed, 'beatmax', '15');
      assert.strictEqual(await zoomed.$$eval('.presets button[aria-pressed=true]', (buttons) => buttons.length), 0);
      await generate(zoomed);
      const width = await zoomed.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 640, `the page is ${width} px wide`);
      await zoomed.close();
    });

    // What the page hands each worker it makes, in order ('2:module' is the
    // second worker handed the compiled core), where the page may hand a
    // module on; for one case, a browser that will not (its workers then
    // compile their own).
    const watchedPage = async (refuseHanding) => {
      const watched = await newPage(onSite);
      await watched.evaluateOnNewDocument((refuse) => {
        self.handed = [];
        const Made = Worker;
        let made = 0;
        self.Worker = class extends Made {
          constructor(...given) {
            super(...given);
            this.number = ++made;
          }
        };
        const post = Made.prototype.postMessage;
        Made.prototype.postMessage = function (message, ...rest) {
          const module = message && message.module instanceof WebAssembly.Module;
          if (module && refuse) throw new DOMException('not handed, for the test', 'DataCloneError');
          self.handed.push(`${this.number}:${module ? 'module' : message && message.kind === 'run' ? 'run' : 'other'}`);
          return post.call(this, message, ...rest);
        };
      }, refuseHanding);
      await openFresh(watched, origin + '/');
      return watched;
    };
    for (const row of [
      { label: 'is handed the core the first one compiled, before its first request', refuseHanding: false,
        typed: { seed: '4242', minutes: '4' } },
      { label: 'compiles its own where the browser will not hand a module on', refuseHanding: true,
        typed: { seed: '77', minutes: '3', segmax: '8' } },
    ]) {
      await check(`a worker started after Cancel ${row.label}, and makes the native bytes`, async () => {
        const watched = await watchedPage(row.refuseHanding);
        await fillAll(watched, row.typed);
        await generate(watched);
        const native = runNative(program, nativeArguments(row.typed, row.typed.seed), exampleHeader);
        assert.ok((await heldSession(watched)).equals(native.session), 'rnd.nps of the first worker');
        // A long session, cancelled under way: its worker is ended. A fast
        // engine on a busy machine may finish it before Cancel comes; then it
        // is tried again, a few times at most.
        await fill(watched, 'minutes', '7000');
        for (let attempt = 1; ; ++attempt) {
          await watched.click('#generate');
          await watched.waitForFunction(() => document.getElementById('progress').value > 0, { timeout: 60000, polling: 20 });
          await watched.evaluate(() => {
            const cancel = document.getElementById('cancel');
            if (!cancel.hidden) cancel.click();
          });
          await watched.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
            { timeout: 60000 });
          if (/^Cancelled/.test(await textOf(watched, 'message'))) break;
          assert.ok(attempt < 3, 'Cancel came after the run, three times');
        }
        await fill(watched, 'minutes', row.typed.minutes);
        await generate(watched);
        assert.ok((await heldSession(watched)).equals(native.session), 'rnd.nps of the second worker');
        const handed = await watched.evaluate(() => self.handed);
        const second = handed.filter((what) => what.startsWith('2:'));
        assert.ok(second.includes('2:run'), `the run went to the second worker: ${handed}`);
        assert.ok(!handed.some((what) => what.startsWith('3:')), `two workers in all: ${handed}`);
        if (row.refuseHanding) assert.ok(!handed.some((what) => what.endsWith(':module')), `no module handed: ${handed}`);
        else {
          assert.strictEqual(second[0], '2:module', `the module first: ${handed}`);
          assert.ok(!handed.includes('1:module'), `the first worker compiled its own: ${handed}`);
        }
        await watched.close();
      }, ['preload', 'cancelRace']);
    }

    await check('the page opened from its folder works too, as rnd.html beside it', async () => {
      const local = await newPage(['file://', 'data:', 'blob:']);
      await openFresh(local, 'file://' + path.join(site, 'index.html'));
      // Its modules cannot load from a file: rnd.html, beside it, opens in
      // its place, and runs the core in a worker of its own.
      assert.strictEqual(await local.evaluate(() => location.href), 'file://' + path.join(site, 'rnd.html'));
      const typed = { seed: '99', minutes: '3' };
      await fillAll(local, typed);
      assert.strictEqual(await shown(local, 'on-page-note'), false, 'no line of a core on the page');
      await generate(local);
      assert.strictEqual(await shown(local, 'on-page-note'), false, 'nor after a run');
      const native = runNative(program, nativeArguments(typed, '99'), exampleHeader);
      const picture = await local.$eval('#picture', (image) => image.complete && image.naturalWidth);
      assert.ok(picture > 0, 'the picture is shown');
      assert.ok((await heldSession(local)).equals(native.session), 'rnd.nps');
      await local.close();
    });

    // WebKit's console as MiniBrowser itself writes it (its WebDriver window
    // writes none): the hosted page and rnd.html, as each loads.
    await check('MiniBrowser\'s own console is clean as the hosted page and rnd.html load', async () => {
      const { webkitConsole } = require('./webkit_page.js');
      for (const address of [origin + '/', 'file://' + path.join(site, 'rnd.html')]) {
        const { loaded, lines } = await webkitConsole(address);
        assert.ok(loaded, `MiniBrowser loaded ${address}`);
        assert.deepStrictEqual(lines, [], address);
      }
    }, ['minibrowser']);

    await check('nothing is asked of any other host, no script error, and no CSP violation', async () => {
      await browser.assertClean();
    });
  } finally {
    await browser.close();
    server.close();
    plainServer.close();
  }
  report();
})();
