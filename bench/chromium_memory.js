// The memory of headless Chromium (all its processes of one profile) after
// each of five long sessions (3000 minutes of 1-second segments, 185 MB)
// made on a page through the API, each shown by an object URL that replaces
// the one before, as the page does, and the garbage collected: how far it
// is after the fifth from after the first, against the session's size.
//
//   node bench/chromium_memory.js build-web/site [rnd-api.js to serve instead]
//   MINUTES=3 node bench/chromium_memory.js build-web/site   (a short session, to try it)
//
// Needs puppeteer-core (npm ci in web/) and Chromium, as the browser test.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require(path.join(__dirname, '..', 'web', 'node_modules', 'puppeteer-core'));
const { chromiumMemory } = require(path.join(__dirname, '..', 'web', 'tests', 'page_harness.js'));

const site = path.resolve(process.argv[2]);
const api = path.resolve(process.argv[3] || path.join(site, 'rnd-api.js'));
const header = fs.readFileSync(path.join(__dirname, '..', 'examples', 'header.xml'));
const sessionArgs = process.env.MINUTES ? ['--seed:1766361600', `--minutes:${process.env.MINUTES}`] : ['--seed:1766361600', '--minutes:3000', '--seglen:1:1'];

(async () => {
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
    const file = name === 'rnd-api.js' ? api : path.join(site, name);
    if (!fs.existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': name.endsWith('.js') ? 'text/javascript' : 'text/html' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-chromium-'));
  const chromium = process.env.RND_CHROMIUM ||
    execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync',
    `--user-data-dir=${profile}`, '--js-flags=--expose-gc'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
    protocolTimeout: 600000 });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(() => new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = 'rnd-api.js';
      script.onload = resolve;
      document.head.appendChild(script);
    }));
    await page.evaluate(() => { self.shown = null; });
    const after = [];
    let size = 0;
    for (let round = 1; round <= 5; ++round) {
      size = await page.evaluate(async (header, args) => {
        const run = await self.rnd.generate({ args, clock: 0, header: new Uint8Array(header) });
        const blob = run.session instanceof Blob ? run.session : new Blob([run.session]);
        if (self.shown !== null) URL.revokeObjectURL(self.shown);
        self.shown = URL.createObjectURL(blob);
        // What is kept is measured, not what waits to be collected.
        self.gc();
        return blob.size;
      }, Array.from(header), sessionArgs);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      after.push(chromiumMemory(profile));
    }
    const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
    console.log(`Chromium's memory after each of five sessions of ${mb(size)}: ${after.map(mb).join(', ')}`);
    console.log(`after the fifth against after the first: ${mb(after[4] - after[0])} ` +
      `(${((after[4] - after[0]) / size).toFixed(2)} sessions)`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})();
