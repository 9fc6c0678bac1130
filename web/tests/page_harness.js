// What the tests of the page share: the site on 127.0.0.1, a browser with a
// download folder, pages that record every request outside the places
// allowed, every script error and every Content-Security-Policy violation
// (of the page and of its workers), the steps of a person (type into a
// field, click Generate, download), axe-core's findings and the browser's
// memory.
//
// The browser is the one engine RND_BROWSER names: chromium (the default:
// Debian's chromium, or RND_CHROMIUM; puppeteer-core over CDP), firefox
// (Debian's firefox-esr, or RND_FIREFOX; puppeteer-core over WebDriver
// BiDi) or webkit (Debian's WebKitWebDriver and MiniBrowser, through
// webkit_page.js; under a display, xvfb-run). What an engine cannot do is
// named in CANNOT, and a case that needs it is skipped by name, with the
// reason, never passed.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');

const ENGINE = process.env.RND_BROWSER || 'chromium';
if (!['chromium', 'firefox', 'webkit'].includes(ENGINE)) throw new Error(`RND_BROWSER=${ENGINE}: chromium, firefox or webkit`);

function chromiumPath() {
  if (process.env.RND_CHROMIUM) return process.env.RND_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
}

// What each engine, as the tests drive it, cannot do: a case that needs one
// of these names it, and is skipped there with the reason.
const CANNOT = {
  chromium: {
    minibrowser: 'MiniBrowser\'s own console is WebKit\'s; Chromium\'s console is read on every page (the last case)',
  },
  firefox: {
    minibrowser: 'MiniBrowser\'s own console is WebKit\'s; Firefox\'s console is read on every page (the last case)',
    cdp: 'Firefox has no Chrome DevTools Protocol (installability, the heap\'s figures, CDP downloads)',
    colorSchemeSwitch: 'Firefox takes the dark scheme only as a launch preference, not on an open page',
    fileSystemAccess: 'Firefox has no File System Access (showSaveFilePicker): no session is written to a chosen file',
    touch: 'Firefox over WebDriver BiDi emulates no phone (no touch, no device scale factor): the narrow window alone is tested',
    sinkId: 'Firefox\'s AudioContext has no sinkId, and its list of devices names no output without a microphone\'s permission',
  },
  webkit: {
    cdp: 'WebKit has no Chrome DevTools Protocol (installability, the heap\'s figures)',
    colorSchemeSwitch: 'MiniBrowser takes the dark scheme only as it starts (--dark-mode), not on an open page',
    fileSystemAccess: 'WebKitGTK has no File System Access (showSaveFilePicker): no session is written to a chosen file',
    touch: 'WebKitWebDriver emulates no phone (no touch, no device scale factor): the narrow window alone is tested',
    preload: 'classic WebDriver runs no script before the page\'s own, so what the page does as it starts (its worker, its module) cannot be watched or refused',
    offlineSwitch: 'WebKitWebDriver has no network switch: the server is stopped instead',
    sinkId: 'WebKitGTK\'s AudioContext has no sinkId, and lists no output device, with a sound device or without',
    cancelRace: 'WebKit makes the 7000-minute session (the longest the page holds) in well under a second, ' +
      'before WebDriver\'s next command can reach Cancel',
  },
};
const cannot = (what) => (CANNOT[ENGINE] || {})[what];

// The site in folder on 127.0.0.1, on a port of the system's choosing.
// Resolves to the server; its origin is http://127.0.0.1:<port>. With
// serviceWorker false, a host that serves none (as a browser that keeps
// none, Firefox's private window, has none): its file is not found.
function serve(folder, headers = {}, { serviceWorker = true } = {}) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
    '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
  const server = http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) ||
      (!serviceWorker && file === path.join(folder, 'service-worker.js'))) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', ...headers });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Each case has a time limit, so that one that hangs fails alone and the
// rest go on. RND_ONLY, a regular expression, runs only the cases it matches.
// A case that needs what this engine cannot do (needs: names from CANNOT)
// is skipped, and says so with the reason.
const results = { passed: 0, failed: 0, skipped: 0 };
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;
async function check(name, body, needs = []) {
  if (process.env.RND_ONLY && !new RegExp(process.env.RND_ONLY).test(name)) return;
  const missing = needs.map(cannot).filter(Boolean);
  if (missing.length > 0) {
    ++results.skipped;
    console.log(`skipped in ${ENGINE}: ${name}: ${missing.join('; ')}`);
    return;
  }
  const limit = 180000;
  let timer;
  try {
    await Promise.race([body(), new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no end after ${limit / 1000} s`)), limit);
    })]);
    ++results.passed;
    console.log(`ok in ${ENGINE}: ${name}`);
  } catch (error) {
    ++results.failed;
    console.log(`FAILED in ${ENGINE}: ${name}: ${error.stack || error}`);
  } finally {
    clearTimeout(timer);
  }
}

function report() {
  console.log(`${ENGINE}: ${results.passed} passed, ${results.failed} failed, ${results.skipped} skipped`);
  process.exitCode = results.failed === 0 ? 0 : 1;
}

// A CSP violation as Chromium and Firefox tell it: on the page's console
// (its own and its workers'), and as the page's securitypolicyviolation
// event.
const VIOLATION = /Content Security Policy|Content-Security-Policy/;

// The memory of a process and all its descendants, in bytes (resident).
function treeMemory(root) {
  const children = new Map();
  const rss = new Map();
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
      const parent = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
      const resident = /VmRSS:\s+(\d+) kB/.exec(status);
      rss.set(Number(pid), resident ? Number(resident[1]) * 1024 : 0);
    } catch (error) {
      // the process ended meanwhile
    }
  }
  let total = 0;
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.pop();
    total += rss.get(pid) || 0;
    queue.push(...(children.get(pid) || []));
  }
  return total;
}

// Launches the engine: {browser, newContext(), pid, close()}; puppeteer's
// for Chromium and Firefox, webkit_page.js's for WebKit. dark: the dark
// scheme from the start, for the engines that take it only so. watchNetwork
// false: Firefox without WebDriver BiDi's network events, whose collector
// of what each response holds keeps a copy of every download, whole, in
// Firefox's own process (so the memory of a long download is Firefox's
// alone); the requests are then read from each page's resource timing.
async function launch(profile, downloads, dark, watchNetwork) {
  if (ENGINE === 'webkit') {
    const { WebKitBrowser } = require('./webkit_page.js');
    const browser = await WebKitBrowser.launch({ dark, downloads, home: profile });
    return { browser, pid: browser.pid, newPage: () => browser.newPage() };
  }
  if (ENGINE === 'firefox') {
    const browser = await puppeteer.launch({ browser: 'firefox', headless: true, userDataDir: profile,
      networkEnabled: watchNetwork,
      executablePath: process.env.RND_FIREFOX || '/usr/lib/firefox-esr/firefox-esr', defaultViewport: null,
      extraPrefsFirefox: {
        // The page's console, its security messages included, on Firefox's
        // standard output, where the harness reads it.
        'devtools.console.stdout.content': true,
        'ui.systemUsesDarkTheme': dark ? 1 : 0,
        'media.autoplay.default': 0,
        'browser.download.dir': downloads, 'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false,
      } });
    const context = await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
    return { browser, pid: browser.process().pid, newPage: () => context.newPage(), stdout: browser.process().stdout };
  }
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // Chromium will not start as root otherwise
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true,
    userDataDir: profile, args, defaultViewport: { width: 1280, height: 800 } });
  return { browser, pid: browser.process().pid, newPage: () => browser.newPage() };
}

// options.dark: the dark scheme from the start; options.watchNetwork
// false: see launch.
async function start(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `rnd-${ENGINE}-`));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-downloads-'));
  const watchNetwork = options.watchNetwork !== false;
  const launched = await launch(profile, downloads, options.dark === true, watchNetwork);
  // Where the network is not watched: the requests of each page as its
  // resource timing lists them, read before it closes and at the end.
  const timed = new Set();
  const timedRequests = [];
  const readTimed = async (page) => {
    const names = await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name))
      .catch(() => []);
    timedRequests.push(...names);
  };
  const { browser } = launched;
  const strays = [];
  const errors = [];
  const violations = [];
  const watch = (target, where) => {
    target.on('console', (message) => {
      if (VIOLATION.test(message.text())) violations.push(`${where}: ${message.text()}`);
    });
  };
  // Firefox writes the page's console on its standard output: security
  // messages, a service worker's failure and uncaught errors are read there.
  if (launched.stdout) {
    let pending = '';
    launched.stdout.on('data', (data) => {
      const lines = (pending + data.toString()).split('\n');
      pending = lines.pop();
      for (const line of lines) {
        if (VIOLATION.test(line)) violations.push(`console: ${line}`);
        else if (/ServiceWorker|uncaught exception|JavaScript error/i.test(line)) errors.push(`console: ${line}`);
      }
    });
  }
  // Downloads go to the folder, for every page: set once for the browser, on
  // a session of its own (one a page opened would end with the page, and
  // take the setting with it).
  if (ENGINE === 'chromium') {
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  const allowedOf = new Map();
  const newPage = async (allowed, viewport = { width: 1280, height: 800 }) => {
    const page = await launched.newPage();
    allowedOf.set(page, allowed);
    if (ENGINE === 'webkit') {
      await page.setViewport(viewport);
      return page;
    }
    // Firefox takes a window's size, not a phone's touch or pixel ratio (CANNOT.touch).
    if (ENGINE === 'firefox') await page.setViewport({ width: viewport.width, height: viewport.height });
    else await page.setViewport(viewport);
    page.on('request', (request) => {
      if (!allowed.some((start) => request.url().startsWith(start))) strays.push(request.url());
    });
    if (!watchNetwork && ENGINE === 'firefox') {
      timed.add(page);
      const close = page.close.bind(page);
      page.close = async (...given) => {
        timed.delete(page);
        await readTimed(page);
        return close(...given);
      };
    }
    page.on('pageerror', (error) => errors.push(error.message));
    watch(page, 'page');
    if (ENGINE === 'chromium') page.on('workercreated', (worker) => watch(worker, 'worker'));
    await page.evaluateOnNewDocument(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`Content Security Policy: ${event.violatedDirective} refused ${event.blockedURI}`);
      });
    });
    if (ENGINE === 'chromium') {
      const cdp = await page.createCDPSession();
      await cdp.send('Log.enable');
      cdp.on('Log.entryAdded', ({ entry }) => {
        if (VIOLATION.test(entry.text)) violations.push(`log: ${entry.text}`);
      });
    }
    return page;
  };
  return {
    engine: ENGINE, browser: ENGINE === 'webkit' ? null : browser, downloads, newPage, profile,
    // The resident memory of the engine's processes, in bytes.
    memory: () => treeMemory(launched.pid),
    async assertClean() {
      if (timed.size > 0 || timedRequests.length > 0) {
        for (const page of timed) await readTimed(page);
        const allowed = [...new Set([...allowedOf.values()].flat())];
        strays.push(...timedRequests.filter((url) => !allowed.some((start) => url.startsWith(start))));
        timedRequests.length = 0;
      }
      if (ENGINE === 'webkit') {
        const seen = await browser.everything();
        const allowed = [...new Set([...allowedOf.values()].flat())];
        strays.push(...seen.requests.filter((url) => !allowed.some((start) => url.startsWith(start))));
        errors.push(...seen.errors);
        violations.push(...seen.violations);
      }
      assert.deepStrictEqual(strays, [], 'requests to other places');
      assert.deepStrictEqual(errors, [], 'script errors');
      assert.deepStrictEqual([...new Set(violations)], [], 'CSP violations');
    },
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
      fs.rmSync(downloads, { recursive: true, force: true });
    },
  };
}

// Sets a field as a person would: select what is there, type over it. In
// Chromium by a triple click; elsewhere by a select-all (a triple click
// does not select a field's text in Firefox).
async function fill(page, id, value) {
  // On a busy machine a triple click can land as single clicks: as a
  // person would, look, and clear the field again with a select-all.
  for (let attempt = 0; attempt < 3; ++attempt) {
    if (ENGINE === 'chromium' && attempt === 0) {
      await page.click(`#${id}`, { clickCount: 3 });
    } else {
      await page.click(`#${id}`);
      await page.keyboard.down('Control');
      await page.keyboard.press('a');
      await page.keyboard.up('Control');
    }
    await page.keyboard.press('Backspace');
    if (await page.$eval(`#${id}`, (field) => field.value === '')) break;
  }
  if (String(value) !== '') await page.type(`#${id}`, String(value));
}

async function fillAll(page, values) {
  for (const [id, value] of Object.entries(values)) await fill(page, id, value);
}

// The native program's arguments for what a person typed into the form
// (values over the form's defaults), as its usage text spells them.
const DEFAULTS = { beatmin: '9', beatmax: '41', segmin: '1', segmax: '5', carrierbase: '40', carriermult: '2', minutes: '30' };
function nativeArguments(typed, seed) {
  const v = { ...DEFAULTS, ...typed };
  return [`--seed:${seed}`, `--minutes:${v.minutes}`, `--beatfreq:${v.beatmin}:${v.beatmax}`,
    `--seglen:${v.segmin}:${v.segmax}`, `--carrier:${v.carrierbase}:${v.carriermult}`, '--plot'];
}

async function waitForDownload(folder, name) {
  const file = path.join(folder, name);
  let size = -1;
  for (let i = 0; i < 600; ++i) {
    // Each engine's name for a download under way beside it.
    const partial = ['.crdownload', '.part', '.download', '.wkdownload'].some((end) => fs.existsSync(file + end));
    // A browser may also write the file under its own name as it comes:
    // the download is taken once its size stays the same for a look.
    const now = fs.existsSync(file) && !partial ? fs.statSync(file).size : -1;
    if (now >= 0 && now === size) return fs.readFileSync(file);
    size = now;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${name} was not downloaded`);
}

// Opens the page with no settings kept from an earlier case, and waits, as
// a person would, for it to hold still: a browser may put back the place an
// earlier visit had scrolled to a moment after the load, and a click aimed
// meanwhile lands elsewhere.
async function openFresh(page, url) {
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => localStorage.clear());
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => new Promise((resolve) => {
    const at = window.scrollY;
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve(window.scrollY === at), 50)));
  }), { timeout: 10000 });
}

const shown = (page, id) => page.$eval(`#${id}`, (element) => !element.hidden && element.offsetParent !== null);
const textOf = (page, id) => page.$eval(`#${id}`, (element) => element.textContent);

// Clicks Generate and waits for what it does to end: a run (the busy look
// seen and gone again), or a message at a field, or the size question.
async function generate(page, timeout = 60000) {
  await page.evaluate(() => {
    self.sawBusy = false;
    const button = document.getElementById('generate');
    new MutationObserver(() => {
      if (button.getAttribute('aria-disabled') === 'true') self.sawBusy = true;
    }).observe(button, { attributes: true });
  });
  // Just after a reload, on a busy machine, the button may have no box yet;
  // while the page is still busy it takes no click; and while a note above
  // it is still coming it moves, and a click at where it was misses. A
  // person clicks it where it has stayed, as this does.
  await page.waitForSelector('#generate', { visible: true, timeout });
  await page.evaluate(() => { self.generateAt = ''; self.generateStill = 0; });
  await page.waitForFunction(() => {
    const button = document.getElementById('generate');
    const box = button.getBoundingClientRect();
    const at = `${box.x},${box.y},${box.width},${box.height}`;
    self.generateStill = at === self.generateAt ? self.generateStill + 1 : 0;
    self.generateAt = at;
    return self.generateStill >= 3 && button.getAttribute('aria-disabled') !== 'true';
  }, { timeout, polling: 100 });
  await page.click('#generate');
  await page.waitForFunction(() => {
    if (document.getElementById('generate').getAttribute('aria-disabled') === 'true') return false;
    return self.sawBusy || document.querySelector('[aria-invalid=true]') !== null ||
      !document.getElementById('size-question').hidden;
  }, { timeout });
}

// The session the page holds, read back through its download link.
function heldSession(page) {
  return page.evaluate(async () => {
    const blob = await (await fetch(document.getElementById('download').href)).blob();
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }).then((bytes) => Buffer.from(bytes));
}

// axe-core's findings on the page as it is: evaluated, not added as a
// script element, which the page's Content-Security-Policy refuses.
const axeSource = require.resolve('axe-core/axe.min.js');
async function accessibilityViolations(page) {
  if (!(await page.evaluate(() => typeof self.axe === 'object'))) await page.evaluate(fs.readFileSync(axeSource, 'utf8'));
  return page.evaluate(async () => (await self.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
}

// The memory of every process of the Chromium with this profile, in bytes
// (resident).
function chromiumMemory(profile) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(profile)) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'));
      if (rss) total += Number(rss[1]) * 1024;
    } catch (error) {
      // the process ended meanwhile
    }
  }
  return total;
}

module.exports = { ENGINE, cannot, serve, check, report, start, fill, treeMemory, fillAll, DEFAULTS, nativeArguments, waitForDownload, openFresh,
  shown, textOf, generate, heldSession, accessibilityViolations, chromiumMemory };
