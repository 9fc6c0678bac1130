// Runs that do not end as planned, in Chromium, on the site as a person
// uses it: a worker that stops mid-run, a chosen file that runs out of room,
// Cancel while a session is written to a file, and a tab closed or
// reloaded meanwhile. Each time the page says what happened, nothing is left
// in the browser's storage, and the next Generate makes the native bytes
// (the native rnd run with arguments this test builds from what it typed).
//
//   node web/tests/unfinished_runs_test.js build-web/site build/rnd
//
// The chosen file, which a headless browser cannot ask for in a save
// dialog, is one of the browser's own storage; its quota is set small
// (Chrome DevTools Protocol), which also bounds what a case can write.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { runNative } = require('./native.js');
const harness = require('./page_harness.js');

const { serve, check, report, start, fillAll, nativeArguments, openFresh, textOf } = harness;
const [siteArgument, programArgument] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);
const exampleHeader = fs.readFileSync(path.join(path.resolve(__dirname, '..', '..'), 'examples', 'header.xml'));
const QUOTA = 48 * 1024 * 1024;

// The save dialog's answer: chosen.nps in the browser's storage.
function pickerStub() {
  self.showSaveFilePicker = async () =>
    (await navigator.storage.getDirectory()).getFileHandle('chosen.nps', { create: true });
}

// What the origin's storage holds of files: each name with its size, and
// the bytes the browser counts as used.
const stored = (page) => page.evaluate(async () => {
  const files = [];
  for await (const [name, entry] of (await navigator.storage.getDirectory()).entries()) {
    files.push(`${name}: ${entry.kind === 'file' ? (await entry.getFile()).size : 'folder'}`);
  }
  return { files, usage: (await navigator.storage.estimate()).usage };
});

// Nothing of a session is kept: no file with bytes, and no more in use than before.
async function assertNothingKept(page, before, when) {
  const now = await stored(page);
  assert.deepStrictEqual(now.files.filter((entry) => !/: 0$/.test(entry)), [], `${when}: ${now.files.join(', ')}`);
  assert.ok(now.usage <= before.usage + 1024 * 1024, `${when}: ${now.usage} bytes in use, ${before.usage} before`);
}

const underWay = (page, least) => page.waitForFunction((at) => {
  const { value } = document.getElementById('progress');
  return value > at && value < 1;
}, { timeout: 60000, polling: 20 }, least);

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await start();
  const onSite = [origin + '/', 'data:', 'blob:'];
  const opened = async () => {
    const page = await browser.newPage(onSite);
    await page.evaluateOnNewDocument(pickerStub);
    const cdp = await page.createCDPSession();
    await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: QUOTA });
    await openFresh(page, origin + '/');
    return page;
  };
  // A small session written to the chosen file, compared with the native one.
  const savesSmall = async (page, seed) => {
    const typed = { seed, minutes: '3', segmin: '1', segmax: '4' };
    await fillAll(page, typed);
    if (!(await page.$eval('#tofile', (box) => box.checked))) await page.click('#tofile');
    await harness.generate(page);
    assert.match(await textOf(page, 'result-words'), /saved as chosen\.nps/, await textOf(page, 'message'));
    const made = Buffer.from(await page.evaluate(async () => {
      const file = await (await (await navigator.storage.getDirectory()).getFileHandle('chosen.nps')).getFile();
      return Array.from(new Uint8Array(await file.arrayBuffer()));
    }));
    const native = runNative(program, nativeArguments(typed, seed), exampleHeader);
    assert.strictEqual(native.status, 0);
    assert.ok(made.equals(native.session), `the chosen file holds rnd.nps for seed ${seed}`);
    await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('chosen.nps'));
  };
  // A session held by the page, downloaded through its link, compared with the native one.
  const makesHeld = async (page, seed) => {
    const typed = { seed, minutes: '2', segmin: '1', segmax: '3' };
    await fillAll(page, typed);
    await harness.generate(page);
    assert.strictEqual(await harness.shown(page, 'result'), true, await textOf(page, 'message'));
    const native = runNative(program, nativeArguments(typed, seed), exampleHeader);
    assert.ok((await harness.heldSession(page)).equals(native.session), `rnd.nps for seed ${seed}`);
  };
  try {
    // The worker ended from inside, as the browser would end it: silently
    // (closed, as on running out of memory), or with an error of its own.
    const ends = [
      { how: 'stops answering', end: () => self.close() },
      { how: 'fails with an error', end: () => setTimeout(() => { throw new Error('the worker broke'); }, 0) },
    ];
    for (const [index, row] of ends.entries()) {
      await check(`a worker that ${row.how} mid-run: the page says so, and Generate works again`, async () => {
        const page = await opened();
        try {
          await fillAll(page, { minutes: '3000', segmin: '1', segmax: '1' });
          await page.click('#generate');
          await underWay(page, 0.02);
          const workers = page.workers();
          assert.ok(workers.length > 0, 'a worker runs the session');
          await Promise.all(workers.map((worker) => worker.evaluate(row.end).catch(() => {})));
          await page.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
            { timeout: 30000 });
          assert.strictEqual(await textOf(page, 'message'), 'The session could not be made: the browser stopped the work.');
          assert.strictEqual(await harness.shown(page, 'progress'), false, 'no progress left on show');
          await makesHeld(page, String(424242 + index));
        } finally {
          await page.close();
        }
      });
    }

    // The worker ended, as the browser may end it, while nothing ran: no
    // event tells the page, which finds out as the next Generate starts and
    // makes the session with a new worker, rather than waiting out the
    // silence that ends a running worker and failing.
    await check('a worker that stopped while the page was idle: the next Generate makes the session with a new worker', async () => {
      const page = await opened();
      try {
        await makesHeld(page, '515151');
        const workers = page.workers();
        assert.ok(workers.length > 0, 'a worker made the session');
        await Promise.all(workers.map((worker) => worker.evaluate(() => self.close()).catch(() => {})));
        await makesHeld(page, '515152');
        await makesHeld(page, '515153');
      } finally {
        await page.close();
      }
    });

    await check('a chosen file with no room left: the page says so, nothing is kept, and the next run works', async () => {
      const page = await opened();
      try {
        const before = await stored(page);
        // About 185 MB, far more than the quota.
        await fillAll(page, { seed: '777', minutes: '3000', segmin: '1', segmax: '1' });
        await page.click('#tofile');
        await harness.generate(page);
        assert.strictEqual(await textOf(page, 'message'),
          'The browser has no room left for the session; free some space or choose a smaller session.');
        await assertNothingKept(page, before, 'after the file ran out of room');
        await savesSmall(page, '778');
        await savesSmall(page, '779');
      } finally {
        await page.close();
      }
    });

    await check('a run that fails mid-way in the worker leaves the chosen file as it was', async () => {
      const page = await opened();
      try {
        await page.evaluate(async () => {
          const writable = await (await (await navigator.storage.getDirectory())
            .getFileHandle('chosen.nps', { create: true })).createWritable();
          await writable.write('what the file held before');
          await writable.close();
        });
        await fillAll(page, { seed: '999', minutes: '3000', segmin: '1', segmax: '1' });
        await page.click('#tofile');
        await page.click('#generate');
        await underWay(page, 0.02);
        // The run fails in the worker, which goes on: the console's lines,
        // which the worker counts as they come, can no longer be read.
        const workers = page.workers();
        assert.ok(workers.length > 0, 'a worker runs the session');
        await Promise.all(workers.map((worker) => worker.evaluate(() => {
          Uint8Array.prototype.indexOf = () => { throw new Error('the run failed, for the test'); };
        })));
        await page.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
          { timeout: 30000 });
        assert.match(await textOf(page, 'message'), /^The session could not be made\./);
        const held = await page.evaluate(async () =>
          (await (await (await navigator.storage.getDirectory()).getFileHandle('chosen.nps')).getFile()).text());
        assert.strictEqual(held, 'what the file held before');
      } finally {
        // The next cases find the origin's storage empty, as they check it.
        await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('chosen.nps'))
          .catch(() => {});
        await page.close();
      }
    });

    await check('Cancel while a session is written to a file keeps nothing of it, after a reload too', async () => {
      const page = await opened();
      try {
        const before = await stored(page);
        await fillAll(page, { seed: '888', minutes: '30000', segmin: '1', segmax: '1' });
        await page.click('#tofile');
        await page.click('#generate');
        await underWay(page, 0.002);
        await page.click('#cancel');
        await page.waitForFunction(() => /^Cancelled/.test(document.getElementById('message').textContent),
          { timeout: 10000 });
        await assertNothingKept(page, before, 'after Cancel');
        await page.reload({ waitUntil: 'load' });
        await assertNothingKept(page, before, 'after a reload');
        await savesSmall(page, '889');
      } finally {
        await page.close();
      }
    });

    await check('leaving mid-run asks first, a run ended by leaving keeps nothing, and a finished run asks nothing', async () => {
      const page = await opened();
      const before = await stored(page);
      const asked = [];
      page.on('dialog', (dialog) => {
        asked.push(dialog.type());
        // Stay the first time, leave the second.
        (asked.length === 1 ? dialog.dismiss() : dialog.accept()).catch(() => {});
      });
      await fillAll(page, { seed: '999', minutes: '30000', segmin: '1', segmax: '1' });
      await page.click('#tofile');
      await page.click('#generate');
      await underWay(page, 0.002);
      await page.close({ runBeforeUnload: true });
      await page.waitForFunction(() => document.getElementById('progress').value > 0.004, { timeout: 60000 });
      assert.deepStrictEqual(asked, ['beforeunload'], 'asked before leaving, and still making the session');
      const closed = new Promise((resolve) => page.once('close', resolve));
      await page.close({ runBeforeUnload: true });
      await closed;
      assert.deepStrictEqual(asked, ['beforeunload', 'beforeunload']);

      const next = await opened();
      try {
        await assertNothingKept(next, before, 'when the page next starts');
        await savesSmall(next, '1000');
        // Once the run is over, the page is left without a question.
        const askedNow = [];
        next.on('dialog', (dialog) => {
          askedNow.push(dialog.type());
          dialog.accept().catch(() => {});
        });
        const nextClosed = new Promise((resolve) => next.once('close', resolve));
        await next.close({ runBeforeUnload: true });
        await nextClosed;
        assert.deepStrictEqual(askedNow, [], 'asked on leaving after the run');
      } finally {
        if (!next.isClosed()) await next.close();
      }
    });

    await check('no script error and no CSP violation', async () => {
      await browser.assertClean();
    });
  } finally {
    await browser.close();
    server.close();
  }
  report();
})();
