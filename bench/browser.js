// What the browser benches share: a built site on 127.0.0.1 (with a blank
// page of its origin, from which a bench loads the API or the page's runner
// as modules), headless Chromium, and medians.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require(path.join(__dirname, '..', 'web', 'node_modules', 'puppeteer-core'));

// A page that does nothing of its own, and a worker that answers at once.
const BLANK_PAGE = 'bench-blank.html';
const BARE_WORKER = 'bench-bare-worker.js';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json' };

// The site in folder on a port of the system's choosing; resolves to
// {server, url}, url ending in a slash.
function serve(folder) {
  const root = path.resolve(folder);
  const server = http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (name === `/${BLANK_PAGE}`) {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><meta charset="utf-8"><title>bench</title>\n');
      return;
    }
    if (name === `/${BARE_WORKER}`) {
      response.writeHead(200, { 'Content-Type': 'text/javascript' });
      response.end("'use strict';\nself.onmessage = (event) => self.postMessage(event.data);\n");
      return;
    }
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, url: `http://127.0.0.1:${server.address().port}/`,
  })));
}

// Headless Chromium (Debian's, or RND_CHROMIUM) with a profile of its own,
// which close() removes.
async function launchChromium(extraArgs = []) {
  const chromium = process.env.RND_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-bench-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir: profile, args });
  return {
    browser,
    profile,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The blank page of the site at url, open in browser.
async function blankPage(browser, url) {
  const page = await browser.newPage();
  await page.goto(`${url}${BLANK_PAGE}`, { waitUntil: 'load' });
  return page;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

module.exports = { serve, launchChromium, blankPage, median, ms, BARE_WORKER };
