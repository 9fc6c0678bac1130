// rnd.html as a package holds it, opened from its folder (file://) in
// headless Chromium as a person would: the values typed, a fixed seed, and
// the download compared with the native rnd run with arguments this test
// builds from what it typed; a 3000-minute session shows Cancel, which
// stops it, and the page stays responsive meanwhile (the core runs in a
// worker made from the page's own text), and where a browser refuses the
// worker the core runs on the page. Nothing is asked of any other
// place than the file itself, and no Content-Security-Policy is violated.
//
//   node web/tests/page_file_test.js build/rnd <folder>/rnd.html...
//
// The engine is RND_BROWSER's (page_harness.js): Chromium by default.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const harness = require('./page_harness.js');
const { runNative } = require('./native.js');

const [programArgument, ...pages] = process.argv.slice(2);
const program = path.resolve(programArgument);
const root = path.resolve(__dirname, '..', '..');
const exampleHeader = fs.readFileSync(path.join(root, 'examples', 'header.xml'));

(async () => {
  const session = await harness.start();
  const { check, fill, fillAll, generate, waitForDownload } = harness;
  try {
    for (const [index, file] of pages.entries()) {
      const address = 'file://' + path.resolve(file);
      const page = await session.newPage([address, 'data:', 'blob:']);
      await harness.openFresh(page, address);

      await check(`${file}: a session typed in gives the native bytes`, async () => {
        // Settings and a seed of this run's own, so that no figure of the
        // project's is what matches.
        const seed = String(1000000 + Math.floor(Math.random() * 4000000000));
        const typed = { seed, minutes: String(2 + index), beatmin: '5', beatmax: String(20 + index),
          segmin: '2', segmax: '6', carrierbase: '90', carriermult: '1' };
        await fillAll(page, typed);
        await generate(page);
        assert.strictEqual(await harness.shown(page, 'on-page-note'), false, 'a worker: no line beside Generate');
        await fill(page, 'filename', `package-${index}`);
        await page.click('#download');
        const made = await waitForDownload(session.downloads, `package-${index}.nps`);
        const native = runNative(program, harness.nativeArguments(typed, seed), exampleHeader);
        assert.strictEqual(native.status, 0);
        assert.ok(made.equals(native.session), `rnd.nps for seed ${seed}`);
      });

      // Long enough (about 430 MB) to be under way still when Cancel is clicked.
      await check(`${file}: a 7000-minute session runs in a worker, shows Cancel, and Cancel stops it`, async () => {
        await fillAll(page, { minutes: '7000', segmin: '1', segmax: '1' });
        await page.click('#generate');
        // Cancel is there while the session is being made, and the page
        // answers meanwhile (this polling is the page answering).
        await page.waitForFunction(() => document.getElementById('progress').value > 0 &&
          !document.getElementById('cancel').hidden, { timeout: 60000, polling: 10 });
        await page.click('#cancel');
        await page.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
          { timeout: 10000 });
        assert.match(await harness.textOf(page, 'message'), /^Cancelled/);
      }, ['cancelRace']);
      await page.close();
    }
    // The person's choice of file in the save dialog, which a headless
    // browser cannot show, and which a page from a file cannot take from the
    // browser's own storage: a file that keeps what is written in the page.
    const pickerStub = () => {
      self.savedFile = null;
      self.showSaveFilePicker = async () => ({
        kind: 'file',
        name: 'chosen.nps',
        createWritable: async () => {
          const parts = [];
          return new WritableStream({
            write(chunk) { parts.push(new Uint8Array(chunk)); },
            close() { self.savedFile = new Blob(parts); },
          });
        },
      });
    };
    const savedFile = async (page) => Buffer.from(await page.evaluate(async () =>
      Array.from(new Uint8Array(await self.savedFile.arrayBuffer()))));
    const saveToFile = async (page, typed) => {
      await fillAll(page, typed);
      await page.click('#tofile');
      await page.click('#generate');
      await page.waitForFunction(() => self.savedFile !== null && !document.getElementById('result').hidden,
        { timeout: 60000 });
      const native = runNative(program, harness.nativeArguments(typed, typed.seed), exampleHeader);
      assert.ok((await savedFile(page)).equals(native.session), 'the chosen file holds rnd.nps');
      assert.match(await harness.textOf(page, 'result-words'), /saved as chosen\.nps/);
      await page.click('#tofile');
    };

    await check(`${pages[0]}: a session written to a chosen file as it is made, from the page opened as a file`, async () => {
      const address = 'file://' + path.resolve(pages[0]);
      const page = await session.newPage([address, 'data:', 'blob:']);
      await page.evaluateOnNewDocument(pickerStub);
      await harness.openFresh(page, address);
      await saveToFile(page, { seed: '5151', minutes: '4', segmin: '2', segmax: '3' });
      await page.close();
    }, ['preload']);

    // A browser that lets the page choose a file but not write it from a
    // page opened as a file: the page says so with the program's command,
    // and makes the next session as before.
    await check(`${pages[0]}: a chosen file the browser will not let the page write: the program's command instead`, async () => {
      const address = 'file://' + path.resolve(pages[0]);
      const page = await session.newPage([address, 'data:', 'blob:']);
      await page.evaluateOnNewDocument(() => {
        self.showSaveFilePicker = async () => ({
          kind: 'file',
          name: 'chosen.nps',
          createWritable: async () => {
            throw new DOMException('certain files are unsafe for access within a Web application', 'SecurityError');
          },
        });
      });
      await harness.openFresh(page, address);
      const typed = { seed: '31313', minutes: '5', segmin: '2', segmax: '4' };
      await fillAll(page, typed);
      await page.click('#tofile');
      await generate(page);
      const [said, command] = (await harness.textOf(page, 'message')).split('\n');
      assert.strictEqual(said, 'This page cannot write large sessions from a file. Make it with the program instead:');
      assert.strictEqual(command, ['rnd', ...harness.nativeArguments(typed, typed.seed)].join(' '));
      assert.strictEqual(await harness.shown(page, 'result'), false, 'no session shown');
      await page.click('#tofile');
      const held = { seed: '31314', minutes: '2', segmin: '1', segmax: '5' };
      await fillAll(page, held);
      await generate(page);
      const native = runNative(program, harness.nativeArguments(held, held.seed), exampleHeader);
      assert.ok((await harness.heldSession(page)).equals(native.session), 'rnd.nps after the refusal');
      await page.close();
    }, ['preload']);

    // A chosen file that takes 2 MB and then has no room, written by the
    // page from the worker's stream: the page says so, and the next run is
    // held as before.
    await check(`${pages[0]}: a chosen file with no room left, written by the page: the page says so`, async () => {
      const address = 'file://' + path.resolve(pages[0]);
      const page = await session.newPage([address, 'data:', 'blob:']);
      await page.evaluateOnNewDocument(() => {
        self.showSaveFilePicker = async () => ({
          kind: 'file',
          name: 'chosen.nps',
          createWritable: async () => {
            let size = 0;
            return new WritableStream({
              write(chunk) {
                size += chunk.length;
                if (size > 2000000) throw new DOMException('No space available for this operation', 'QuotaExceededError');
              },
            });
          },
        });
      });
      await harness.openFresh(page, address);
      await fillAll(page, { seed: '41414', minutes: '300', segmin: '1', segmax: '1' });
      await page.click('#tofile');
      await generate(page);
      assert.strictEqual(await harness.textOf(page, 'message'),
        'The browser has no room left for the session; free some space or choose a smaller session.');
      await page.click('#tofile');
      const held = { seed: '41415', minutes: '2', segmin: '1', segmax: '1' };
      await fillAll(page, held);
      await generate(page);
      const native = runNative(program, harness.nativeArguments(held, held.seed), exampleHeader);
      assert.ok((await harness.heldSession(page)).equals(native.session), 'rnd.nps after the full file');
      await page.close();
    }, ['preload']);

    await check(`${pages[0]}: where the browser refuses a worker, the core runs on the page, which answers meanwhile`, async () => {
      const address = 'file://' + path.resolve(pages[0]);
      const page = await session.newPage([address, 'data:', 'blob:']);
      await page.evaluateOnNewDocument(() => {
        self.Worker = function () { throw new DOMException('no worker for a file', 'SecurityError'); };
      });
      await page.evaluateOnNewDocument(pickerStub);
      await harness.openFresh(page, address);
      // A long one is cancelled: the page takes the click while the core runs.
      await fillAll(page, { minutes: '7000', segmin: '1', segmax: '1' });
      await page.click('#generate');
      // Cancel clicked as soon as the run shows progress: this script runs
      // only when the page has a moment, so it runs during the run only if
      // the core gives the page its turns.
      await page.waitForFunction(() => {
        const cancel = document.getElementById('cancel');
        if (!(document.getElementById('progress').value > 0) || cancel.hidden) return false;
        cancel.click();
        return true;
      }, { timeout: 60000, polling: 10 });
      await page.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
        { timeout: 10000 });
      assert.match(await harness.textOf(page, 'message'), /^Cancelled/);
      const typed = { seed: '4242', minutes: '3', segmin: '1', segmax: '5' };
      await fillAll(page, typed);
      await page.click('#generate');
      // The line beside Generate says where the session is made.
      assert.strictEqual(await harness.shown(page, 'on-page-note'), true, 'the line beside Generate');
      assert.strictEqual((await harness.textOf(page, 'on-page-note')).trim(), 'This browser runs the session on the ' +
        'page itself, not in the background: the page may answer more slowly while it is made.');
      await page.waitForFunction(() => !document.getElementById('result').hidden, { timeout: 60000 });
      const native = runNative(program, harness.nativeArguments(typed, '4242'), exampleHeader);
      assert.ok((await harness.heldSession(page)).equals(native.session), 'rnd.nps');
      await saveToFile(page, { seed: '6161', minutes: '2' });
      await page.close();
    }, ['preload']);
    await check('nothing is asked of any other place, no script error and no CSP violation', async () => {
      await session.assertClean();
    });
  } finally {
    await session.close();
  }
  harness.report();
})();
