// The web module's figures: the time to generate a session in headless
// Chromium, in the page's worker, the first run of a worker and warm ones,
// against the native rnd on the same machine; the module's size, gzipped;
// and the module's memory after sessions of 30, 300 and 3000 minutes.
//
//   node bench/web_bench.js build-web/site build/rnd
//
// Needs puppeteer-core (npm ci in web/) and Chromium, as the browser test.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync, spawnSync } = require('child_process');
const puppeteer = require(path.join(__dirname, '..', 'web', 'node_modules', 'puppeteer-core'));

const site = path.resolve(process.argv[2]);
const program = path.resolve(process.argv[3]);
const rounds = Number(process.env.ROUNDS || 7);
const sessions = {
  default: ['--seed:1766361600', '--plot'],
  '3000 minutes of 1-second segments': ['--seed:1766361600', '--minutes:3000', '--seglen:1:1', '--plot'],
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const header = fs.readFileSync(path.join(__dirname, '..', 'examples', 'header.xml'));

function nativeMilliseconds(args) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-bench-'));
  fs.writeFileSync(path.join(folder, 'header.xml'), header);
  const times = [];
  for (let i = 0; i < rounds; ++i) {
    const start = process.hrtime.bigint();
    spawnSync(program, args, { cwd: folder, stdio: ['ignore', 'ignore', 'inherit'] });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  fs.rmSync(folder, { recursive: true, force: true });
  return median(times);
}

(async () => {
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
    const file = path.join(site, name);
    if (!fs.existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': name.endsWith('.js') ? 'text/javascript' : 'text/html' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const chromium = process.env.RND_CHROMIUM ||
    execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);

  const module = fs.readFileSync(path.join(site, 'rnd-api.js'));
  console.log(`rnd-api.js: ${module.length} bytes, ${zlib.gzipSync(module, { level: 9 }).length} gzipped`);
  console.log('| session | native | worker, first run | worker, warm |');
  console.log('|---|---|---|---|');
  for (const [name, sessionArgs] of Object.entries(sessions)) {
    const times = await page.evaluate(async (sessionArgs, header, rounds) => {
      const run = (worker) => new Promise((resolve) => {
        const start = performance.now();
        worker.onmessage = (event) => {
          if (event.data.type === 'done') resolve(performance.now() - start);
        };
        worker.postMessage({ args: sessionArgs, clock: 0, header: new Uint8Array(header) });
      });
      const first = [];
      const warm = [];
      for (let i = 0; i < rounds; ++i) {
        const worker = new Worker('worker.js');
        first.push(await run(worker));
        warm.push(await run(worker));
        worker.terminate();
      }
      return { first, warm };
    }, sessionArgs, Array.from(header), rounds);
    console.log(`| ${name} | ${nativeMilliseconds(sessionArgs).toFixed(1)} ms | ` +
      `${median(times.first).toFixed(1)} ms | ${median(times.warm).toFixed(1)} ms |`);
  }

  const memory = await page.evaluate(async (header) => {
    await new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = 'rnd-api.js';
      script.onload = resolve;
      document.head.appendChild(script);
    });
    const sizes = [];
    for (const minutes of [30, 300, 3000]) {
      await self.rnd.generate({ args: [`--minutes:${minutes}`, '--seglen:1:1', '--plot'], clock: 0,
        header: new Uint8Array(header) });
      sizes.push([minutes, await self.rnd.memoryBytes()]);
    }
    return sizes;
  }, Array.from(header));
  for (const [minutes, bytes] of memory) {
    console.log(`module memory after ${minutes} minutes: ${(bytes / 1048576).toFixed(1)} MiB`);
  }
  await browser.close();
  server.close();
})();
