// The site served on 127.0.0.1, as a host serves it: after one visit its
// service worker is in control and says "Ready to work offline"; with the
// network off a reload opens the page, and a session typed in gives the
// native bytes; the manifest is found, with its icons, and Chromium finds
// the site installable; a new version of the site takes over on the next
// visit, and the cache of the old one is removed; one found once the person
// has started is offered as a reload. Nothing is asked of any
// other host, and no Content-Security-Policy is violated.
//
//   node web/tests/offline_test.js build-web/site build/rnd
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const harness = require('./page_harness.js');
const { runNative } = require('./native.js');

const [siteArgument, programArgument] = process.argv.slice(2);
const program = path.resolve(programArgument);
const root = path.resolve(__dirname, '..', '..');
const exampleHeader = fs.readFileSync(path.join(root, 'examples', 'header.xml'));

// A copy of the site, so that a new version of it can be made.
const site = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-site-'));
fs.cpSync(path.resolve(siteArgument), site, { recursive: true });

const cacheNames = (page) => page.evaluate(() => caches.keys());
const versionOf = () => /const VERSION = "([^"]+)"/.exec(fs.readFileSync(path.join(site, 'service-worker.js'), 'utf8'))[1];

// Waits until the document shown is one that the new version served: its
// style sheet has selector. Waiting for a navigation instead would miss a
// reload that came before the wait began, as it can on a busy machine.
async function shownByTheNewVersion(page, selector, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const shown = await page.evaluate((wanted) => document.readyState === 'complete' &&
      Array.from(document.styleSheets).some((sheet) => Array.from(sheet.cssRules)
        .some((rule) => rule.selectorText === wanted)), selector).catch(() => false); // a document going away
    if (shown) return;
    if (Date.now() > deadline) throw new Error(`no document of the new version (${selector}) in ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

(async () => {
  const server = await harness.serve(site, { 'Cache-Control': 'no-cache' });
  const origin = `http://127.0.0.1:${server.address().port}`;
  const session = await harness.start();
  const { check, fillAll, generate } = harness;
  try {
    const page = await session.newPage([origin + '/', 'data:', 'blob:']);
    await page.goto(origin + '/', { waitUntil: 'load' });

    await check('the service worker takes control at the first visit and the page says it works offline', async () => {
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
      await page.waitForFunction(() => !document.getElementById('offline-note').hidden, { timeout: 10000 });
      assert.strictEqual(await harness.textOf(page, 'offline-note'), 'Ready to work offline.');
      assert.deepStrictEqual(await cacheNames(page), [`rnd-${versionOf()}`]);
      await page.reload({ waitUntil: 'load' });
      assert.strictEqual(await page.$eval('#offline-note', (note) => note.hidden), true, 'said once only');
    });

    // Each time, the page is opened and at once opened again: the first one
    // is left as it starts, while the service worker answers what it asked for.
    await check('a page opened twice in quick succession, twenty times, while the service worker is in control: no script error', async () => {
      const twice = await session.newPage([origin + '/', 'data:', 'blob:']);
      await twice.goto(origin + '/', { waitUntil: 'load' });
      await twice.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
      for (let i = 0; i < 20; ++i) {
        await twice.goto(origin + '/', { waitUntil: 'load' });
        await twice.goto(origin + '/', { waitUntil: 'load' });
      }
      assert.strictEqual(await twice.evaluate(() => navigator.serviceWorker.controller !== null), true);
      await twice.close();
      await session.assertClean();
    });

    await check('the manifest is found, its icons load, and Chromium finds the site installable', async () => {
      const cdp = await page.createCDPSession();
      const { url, errors, data } = await cdp.send('Page.getAppManifest');
      assert.strictEqual(url, `${origin}/manifest.webmanifest`);
      assert.deepStrictEqual(errors, []);
      const manifest = JSON.parse(data);
      assert.ok(manifest.name && manifest.short_name && manifest.theme_color, data);
      const sizes = await page.evaluate(async (icons) => Promise.all(icons.map(async (icon) => {
        const image = new Image();
        image.src = icon.src;
        await image.decode();
        return `${icon.purpose} ${image.naturalWidth}x${image.naturalHeight}`;
      })), manifest.icons);
      for (const needed of ['any 192x192', 'any 512x512', 'maskable 512x512']) {
        assert.ok(sizes.includes(needed), `${needed} among ${sizes}`);
      }
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepStrictEqual(installabilityErrors, []);
      const themes = await page.$$eval('meta[name=theme-color]', (metas) => metas.map((m) => m.media));
      assert.deepStrictEqual(themes.sort(), ['(prefers-color-scheme: dark)', '(prefers-color-scheme: light)']);
    }, ['cdp']);

    await check('with the network off, a reload opens the page and a session typed in gives the native bytes', async () => {
      // The network off: the browser's switch, or where an engine has none,
      // the server stopped.
      const port = server.address().port;
      const offline = async (off) => {
        if (!harness.cannot('offlineSwitch')) return page.setOfflineMode(off);
        if (off) {
          server.closeAllConnections();
          await new Promise((resolve) => server.close(resolve));
        } else await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
      };
      await offline(true);
      try {
        await page.reload({ waitUntil: 'load' });
        const seed = String(1000000 + Math.floor(Math.random() * 4000000000));
        const typed = { seed, minutes: '4', beatmin: '6', beatmax: '18' };
        await fillAll(page, typed);
        await generate(page);
        const native = runNative(program, harness.nativeArguments(typed, seed), exampleHeader);
        assert.ok((await harness.heldSession(page)).equals(native.session), `rnd.nps for seed ${seed}`);
      } finally {
        await offline(false);
      }
    });

    await check('a new version of the site takes over on the next visit, and the old cache is removed', async () => {
      const old = versionOf();
      fs.appendFileSync(path.join(site, 'style.css'), '\n/* a new version */\n.rnd-new-version {}\n');
      execFileSync(process.execPath, [path.join(root, 'web', 'build', 'finish_site.js'), site,
        path.join(root, 'web', 'page', 'service-worker.js')]);
      const now = versionOf();
      assert.notStrictEqual(now, old);
      // The page finds the new version as it opens; the person has started
      // nothing yet, so it takes over and the page reloads by itself.
      await page.reload({ waitUntil: 'load' });
      await shownByTheNewVersion(page, '.rnd-new-version');
      assert.deepStrictEqual(await cacheNames(page), [`rnd-${now}`]);
      const css = await page.evaluate(() => fetch('style.css').then((response) => response.text()));
      assert.match(css, /a new version/);
    });

    await check('a new version found once the person has started offers a reload, which brings it in', async () => {
      await harness.fill(page, 'minutes', '12');
      fs.appendFileSync(path.join(site, 'style.css'), '\n/* yet another version */\n');
      execFileSync(process.execPath, [path.join(root, 'web', 'build', 'finish_site.js'), site,
        path.join(root, 'web', 'page', 'service-worker.js')]);
      const now = versionOf();
      await page.evaluate(() => navigator.serviceWorker.getRegistration().then((registration) => registration.update()));
      await page.waitForFunction(() => !document.getElementById('offline-note').hidden, { timeout: 30000 });
      assert.match(await harness.textOf(page, 'offline-note'), /^A new version of this page is ready\. Reload$/);
      assert.strictEqual(await page.$eval('#minutes', (input) => input.value), '12', 'nothing reloaded by itself');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 30000 }),
        page.click('#offline-note button')]);
      assert.deepStrictEqual(await cacheNames(page), [`rnd-${now}`]);
    });

    await check('nothing is asked of any other host, no script error and no CSP violation', async () => {
      await session.assertClean();
    });
  } finally {
    await session.close();
    if (server.listening) server.close();
    fs.rmSync(site, { recursive: true, force: true });
  }
  harness.report();
})();
