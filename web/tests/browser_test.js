// The page in a real headless Chromium, used as a person would: fill the
// form, choose a header file, generate, download, and compare what was
// downloaded with the native rnd's files for the same arguments. Also: a
// refused setting, a long session with its progress and Cancel, the page
// opened from its folder (file://), and that nothing is asked of any other
// host.
//
//   node web/tests/browser_test.js build-web/site build/rnd [screenshot.png]
//
// Chromium is the one on PATH, or RND_CHROMIUM.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');
const { runNative } = require('./native.js');

const [siteArgument, programArgument, screenshot] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);
const root = path.resolve(__dirname, '..', '..');

function chromiumPath() {
  if (process.env.RND_CHROMIUM) return process.env.RND_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
}

// The site on 127.0.0.1, on a port of the system's choosing.
function serve() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = path.join(site, name === '/' ? 'index.html' : name);
    if (!file.startsWith(site + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const results = { passed: 0, failed: 0 };
async function check(name, body) {
  try {
    await body();
    ++results.passed;
    console.log(`ok: ${name}`);
  } catch (error) {
    ++results.failed;
    console.log(`FAILED: ${name}: ${error.stack || error}`);
  }
}

// Sets a field as a person would: clear it, type the value.
async function fill(page, id, value) {
  await page.click(`#${id}`, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(`#${id}`, String(value));
}

async function waitForDownload(folder, name) {
  const file = path.join(folder, name);
  for (let i = 0; i < 200; ++i) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${name} was not downloaded`);
}

// The command line the page shows, as the native program's arguments.
async function shownArguments(page) {
  const command = await page.$eval('#command', (input) => input.value);
  const words = command.split(' ');
  assert.strictEqual(words[0], 'rnd');
  return words.slice(1);
}

async function generated(page) {
  await page.click('#generate');
  await page.waitForFunction(() => !document.getElementById('generate').disabled &&
    (!document.getElementById('result').hidden || !document.getElementById('refusal').hidden),
  { timeout: 60000 });
}

(async () => {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-chromium-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-downloads-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1200,1600'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // Chromium will not start as root otherwise
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true,
    userDataDir: profile, args, defaultViewport: { width: 1200, height: 1600 } });
  const strayRequests = [];
  const newPage = async (allowed) => {
    const page = await browser.newPage();
    page.on('request', (request) => {
      const url = request.url();
      if (!allowed.some((start) => url.startsWith(start))) strayRequests.push(url);
    });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    return page;
  };
  try {
    const page = await newPage([origin + '/', 'data:', 'blob:']);
    await page.goto(origin + '/', { waitUntil: 'load' });

    await check('a session with a chosen header downloads the native bytes', async () => {
      await fill(page, 'seed', '1234567890');
      await fill(page, 'minutes', '7');
      await fill(page, 'beatmin', '3');
      await fill(page, 'beatmax', '50');
      const goldenHeader = path.join(root, 'tests', 'golden', 'header.xml');
      const picker = await page.$('#headerfile');
      await picker.uploadFile(goldenHeader);
      assert.strictEqual(await page.$eval('input[name=header]:checked', (input) => input.value), 'file');
      await generated(page);
      assert.strictEqual(await page.$eval('#refusal', (element) => element.hidden), true);
      await page.click('#download');
      const session = await waitForDownload(downloads, 'rnd.nps');
      await page.click('#downloadpicture');
      const picture = await waitForDownload(downloads, 'rnd.svg');
      const native = runNative(program, await shownArguments(page), fs.readFileSync(goldenHeader));
      assert.strictEqual(native.status, 0);
      assert.ok(session.equals(native.session), 'rnd.nps');
      assert.ok(picture.equals(native.picture), 'rnd.svg');
      const segments = await page.$eval('#segments', (element) => element.textContent);
      const lines = native.console.split('\n').filter((line) => line !== '').length - 5;
      assert.ok(segments.startsWith(`${lines} segments`), segments);
    });

    await check('a default session, and its screenshot', async () => {
      await page.goto(origin + '/', { waitUntil: 'load' });
      await fill(page, 'seed', '1766361600');
      await generated(page);
      const native = runNative(program, await shownArguments(page),
        fs.readFileSync(path.join(root, 'examples', 'header.xml')));
      const session = await page.evaluate(async () =>
        Array.from(new Uint8Array(await (await fetch(document.getElementById('download').href)).arrayBuffer())));
      assert.ok(Buffer.from(session).equals(native.session), 'rnd.nps');
      if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
    });

    await check('a refused setting shows the program\'s message and nothing to download', async () => {
      await fill(page, 'segmin', '0');
      await fill(page, 'segmax', '0');
      await generated(page);
      const refusal = await page.$eval('#refusal', (element) => element.hidden ? null : element.textContent);
      assert.strictEqual(refusal, 'rnd: --seglen:0:0: no segment length above 0 can be drawn\n');
      assert.strictEqual(await page.$eval('#result', (element) => element.hidden), true);
    });

    await check('a header in UTF-16 is left out, with the program\'s message', async () => {
      await page.goto(origin + '/', { waitUntil: 'load' });
      const utf16 = path.join(downloads, 'header-utf16.xml');
      fs.writeFileSync(utf16, Buffer.concat([Buffer.from([0xFF, 0xFE]),
        Buffer.from('<npsession>\n<SessionOptions>\n', 'utf16le')]));
      await fill(page, 'seed', '5');
      await fill(page, 'minutes', '2');
      await (await page.$('#headerfile')).uploadFile(utf16);
      await generated(page);
      assert.strictEqual(await page.$eval('#refusal', (element) => element.textContent),
        'rnd: cannot read header.xml: it is UTF-16 text; save it as UTF-8\n');
      assert.strictEqual(await page.$eval('#result', (element) => element.hidden), false);
      const native = runNative(program, await shownArguments(page), fs.readFileSync(utf16));
      assert.strictEqual(native.status, 5);
      const session = await page.evaluate(async () =>
        Array.from(new Uint8Array(await (await fetch(document.getElementById('download').href)).arrayBuffer())));
      assert.ok(Buffer.from(session).equals(native.session), 'rnd.nps');
    });

    await check('a long session shows progress, the page answers meanwhile, and Cancel stops it', async () => {
      await fill(page, 'segmin', '1');
      await fill(page, 'segmax', '1');
      await fill(page, 'minutes', '3000');
      await page.click('#generate');
      await page.waitForFunction(() => document.getElementById('progress').value > 0, { timeout: 60000 });
      const seed = await page.$eval('#seed', (input) => input.value);
      await fill(page, 'seed', '42');
      assert.notStrictEqual(await page.$eval('#seed', (input) => input.value), seed);
      assert.strictEqual(await page.$eval('#cancel', (button) => button.hidden), false, 'still running');
      await page.click('#cancel');
      await page.waitForFunction(() => !document.getElementById('generate').disabled, { timeout: 10000 });
      assert.match(await page.$eval('#refusal', (element) => element.textContent), /^Cancelled/);
      assert.strictEqual(await page.$eval('#result', (element) => element.hidden), true);
    });

    await check('the page opened from its folder works too', async () => {
      const local = await newPage(['file://', 'data:', 'blob:']);
      await local.goto('file://' + path.join(site, 'index.html'), { waitUntil: 'load' });
      await fill(local, 'seed', '99');
      await fill(local, 'minutes', '3');
      await generated(local);
      const native = runNative(program, await shownArguments(local),
        fs.readFileSync(path.join(root, 'examples', 'header.xml')));
      const picture = await local.$eval('#picture', (image) => image.complete && image.naturalWidth);
      assert.ok(picture > 0, 'the picture is shown');
      const session = await local.evaluate(async () => {
        const blob = await (await fetch(document.getElementById('download').href)).blob();
        return Array.from(new Uint8Array(await blob.arrayBuffer()));
      });
      assert.ok(Buffer.from(session).equals(native.session), 'rnd.nps');
      await local.close();
    });

    await check('nothing is asked of any other host', async () => {
      assert.deepStrictEqual(strayRequests, []);
    });
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(downloads, { recursive: true, force: true });
  }
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exitCode = results.failed === 0 ? 0 : 1;
})();
