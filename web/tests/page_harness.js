// What the tests of the page share: the site on 127.0.0.1, a headless
// Chromium with a download folder, pages that record every request outside
// the places allowed, every script error and every Content-Security-Policy
// violation (of the page and of its workers), the steps of a person (type
// into a field, click Generate, download), axe-core's findings and the
// browser's memory.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');

function chromiumPath() {
  if (process.env.RND_CHROMIUM) return process.env.RND_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
}

// The site in folder on 127.0.0.1, on a port of the system's choosing.
// Resolves to the server; its origin is http://127.0.0.1:<port>.
function serve(folder, headers = {}) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
    '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
  const server = http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file)) {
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
const results = { passed: 0, failed: 0 };
async function check(name, body) {
  if (process.env.RND_ONLY && !new RegExp(process.env.RND_ONLY).test(name)) return;
  const limit = 180000;
  let timer;
  try {
    await Promise.race([body(), new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no end after ${limit / 1000} s`)), limit);
    })]);
    ++results.passed;
    console.log(`ok: ${name}`);
  } catch (error) {
    ++results.failed;
    console.log(`FAILED: ${name}: ${error.stack || error}`);
  } finally {
    clearTimeout(timer);
  }
}

function report() {
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exitCode = results.failed === 0 ? 0 : 1;
}

// A CSP violation as Chromium tells it: on the page's console (its own and
// its workers'), and as the page's securitypolicyviolation event.
const VIOLATION = /Content Security Policy|Content-Security-Policy/;

async function start() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-chromium-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-downloads-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // Chromium will not start as root otherwise
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true,
    userDataDir: profile, args, defaultViewport: { width: 1280, height: 800 } });
  const strays = [];
  const errors = [];
  const violations = [];
  const watch = (target, where) => {
    target.on('console', (message) => {
      if (VIOLATION.test(message.text())) violations.push(`${where}: ${message.text()}`);
    });
  };
  const newPage = async (allowed, viewport = { width: 1280, height: 800 }) => {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    page.on('request', (request) => {
      if (!allowed.some((start) => request.url().startsWith(start))) strays.push(request.url());
    });
    page.on('pageerror', (error) => errors.push(error.message));
    watch(page, 'page');
    page.on('workercreated', (worker) => watch(worker, 'worker'));
    await page.evaluateOnNewDocument(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`Content Security Policy: ${event.violatedDirective} refused ${event.blockedURI}`);
      });
    });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await cdp.send('Log.enable');
    cdp.on('Log.entryAdded', ({ entry }) => {
      if (VIOLATION.test(entry.text)) violations.push(`log: ${entry.text}`);
    });
    return page;
  };
  return {
    browser, downloads, newPage, profile,
    assertClean() {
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

// Sets a field as a person would: select what is there, type over it.
async function fill(page, id, value) {
  await page.click(`#${id}`, { clickCount: 3 });
  await page.keyboard.press('Backspace');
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
  for (let i = 0; i < 200; ++i) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${name} was not downloaded`);
}

// Opens the page with no settings kept from an earlier case.
async function openFresh(page, url) {
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => localStorage.clear());
  await page.goto(url, { waitUntil: 'load' });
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

module.exports = { serve, check, report, start, fill, fillAll, DEFAULTS, nativeArguments, waitForDownload, openFresh,
  shown, textOf, generate, heldSession, accessibilityViolations, chromiumMemory };
