// The player's figures in headless Chromium: how fast the core makes
// rnd.wav's samples in the page's worker and on the page itself (stereo
// samples a second, asked for 2 seconds at a time as the player asks,
// against the 44,100 a second that playing needs), the CPU that all of
// Chromium's processes take while the page plays, against the same page
// idle, and how soon the first sound comes out after a click on Listen:
// the time from the click to when the audio output plays the first sample
// scheduled (from AudioContext.getOutputTimestamp()), less the output's
// own latency (baseLatency + outputLatency). That first Listen is measured
// in a fresh browser each time, one that has played nothing yet: Listen
// clicked a person's moment (LISTEN_AFTER_MS, 2000 by default) after the
// session is shown, and at once; then again after Pause, as a person
// listens.
//
//   web/tests/with_sound.sh node bench/listen_bench.js build-web/site
//
// Needs puppeteer-core (npm ci in web/) and Chromium, as the browser test.
// It needs a sound server (with_sound.sh gives one): without one, Chromium
// lists no sound device, and the page says that nothing can be heard.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require(path.join(__dirname, '..', 'web', 'node_modules', 'puppeteer-core'));
const { serve } = require(path.join(__dirname, '..', 'web', 'tests', 'page_harness.js'));

const site = path.resolve(process.argv[2]);
const seconds = Number(process.env.SECONDS_PLAYED || 20);
const fresh = Number(process.env.FRESH_BROWSERS || 5);
const listenAfter = Number(process.env.LISTEN_AFTER_MS || 2000);
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// CPU time of every process of this Chromium, in seconds.
function cpuSeconds(profile) {
  let ticks = 0;
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(profile)) continue;
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch (error) {
      // the process ended meanwhile
    }
  }
  return ticks / ticksPerSecond;
}

async function share(profile, ms) {
  const before = cpuSeconds(profile);
  await new Promise((resolve) => setTimeout(resolve, ms));
  return (cpuSeconds(profile) - before) / (ms / 1000);
}

// A Chromium of its own profile: {browser, profile, close()}.
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-bench-'));
  const chromium = process.env.RND_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir: profile, args });
  return { browser, profile, close: async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  } };
}

// Before the page's scripts: each buffer source's start noted, and the
// time of each click on Listen.
function watchStarts() {
  const start = AudioBufferSourceNode.prototype.start;
  self.benchStarts = [];
  AudioBufferSourceNode.prototype.start = function (when = 0, ...rest) {
    self.benchStarts.push({ when, context: this.context });
    return start.call(this, when, ...rest);
  };
  document.addEventListener('click', (event) => {
    if (event.target.id !== 'listen') return;
    self.benchClick = performance.now();
    self.benchStarts = [];
  }, { capture: true });
}

// The first sound after the last click on Listen, beyond the output's
// latency: {total, latency} in ms.
function firstSound(page) {
  return page.evaluate(() => {
    const { when, context } = self.benchStarts[0];
    const stamp = context.getOutputTimestamp();
    const heard = stamp.performanceTime + (when - stamp.contextTime) * 1000;
    const latency = (context.baseLatency + (context.outputLatency || 0)) * 1000;
    return { total: heard - self.benchClick, latency };
  });
}

async function showSession(page, origin) {
  await page.goto(origin + '/');
  await page.type('#seed', '1766361600');
  await page.click('#generate');
  await page.waitForFunction(() => !document.getElementById('player').hidden, { timeout: 60000 });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const listed = (values) => values.map((value) => value.toFixed(1)).join(', ');

(async () => {
  const server = await serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const { browser, profile, close } = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(origin + '/');
    const session = { args: ['--seed:1766361600', '--minutes:3000', '--seglen:1:1'], clock: 0 };
    const rates = await page.evaluate(async (session) => {
      const worker = new Worker('worker/worker.js', { type: 'module' });
      let id = 0;
      const ask = (part) => new Promise((resolve, reject) => {
        const mine = ++id;
        worker.addEventListener('message', function answer(event) {
          if (event.data.id !== mine) return;
          worker.removeEventListener('message', answer);
          if (event.data.kind === 'failed') reject(new Error(event.data.message));
          else resolve(event.data.samples);
        });
        worker.postMessage({ id: mine, kind: 'wave-samples', part }); // the protocol's KIND.WAVE_SAMPLES
      });
      const timed = async (samples) => {
        await samples({ ...session, sampleRate: 44100, start: 0, frames: 88200 }); // loads the module
        const started = performance.now();
        for (let at = 0; at < 120; at += 2) {
          await samples({ ...session, sampleRate: 44100, start: (600 + at) * 44100, frames: 88200 });
        }
        return (120 * 44100) / ((performance.now() - started) / 1000);
      };
      const api = await import('./rnd-api.js');
      return { worker: await timed(ask), page: await timed((part) => api.waveSamples(part)) };
    }, session);
    for (const [where, rate] of Object.entries(rates)) {
      console.log(`rnd.wav's samples in the ${where}: ${(rate / 1e6).toFixed(2)} million stereo samples a ` +
        `second, ${(rate / 44100).toFixed(0)} times real time at 44,100`);
    }
    await showSession(page, origin);
    const idle = await share(profile, seconds * 1000);
    await page.click('#listen');
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const playing = await share(profile, seconds * 1000);
    const heard = await page.$eval('#player-time', (element) => element.textContent);
    console.log(`CPU of all Chromium processes, in one core's time: ${(idle * 100).toFixed(1)} % idle with ` +
      `the session shown, ${(playing * 100).toFixed(1)} % while it plays (${heard} after ${seconds + 2} s)`);
  } finally {
    await close();
  }

  // The first Listen of a browser that has played nothing yet, a fresh one
  // each time: after a person's moment, and at once; then after Pause.
  const firsts = { moment: [], atOnce: [] };
  const afterPause = [];
  let latency = 0;
  for (let round = 0; round < fresh; ++round) {
    for (const kind of ['moment', 'atOnce']) {
      const launched = await launch();
      try {
        const page = await launched.browser.newPage();
        await page.evaluateOnNewDocument(watchStarts);
        await showSession(page, origin);
        if (kind === 'moment') await new Promise((resolve) => setTimeout(resolve, listenAfter));
        await page.click('#listen');
        await page.waitForFunction(() => self.benchStarts.length > 0, { timeout: 15000 });
        await new Promise((resolve) => setTimeout(resolve, 500));
        const first = await firstSound(page);
        firsts[kind].push(first.total - first.latency);
        latency = first.latency;
        if (kind !== 'moment') continue;
        for (let again = 0; again < 3; ++again) {
          await page.click('#listen'); // Pause
          await new Promise((resolve) => setTimeout(resolve, 300));
          await page.click('#listen'); // Listen
          await page.waitForFunction(() => self.benchStarts.length > 0, { timeout: 15000 });
          await new Promise((resolve) => setTimeout(resolve, 500));
          const next = await firstSound(page);
          afterPause.push(next.total - next.latency);
        }
      } finally {
        await launched.close();
      }
    }
  }
  console.log(`first sound after the first click on Listen of a fresh browser, beyond the output's latency of ` +
    `${latency.toFixed(1)} ms: median ${median(firsts.moment).toFixed(1)} ms with Listen clicked ` +
    `${listenAfter} ms after the session is shown (${listed(firsts.moment)}), median ` +
    `${median(firsts.atOnce).toFixed(1)} ms clicked as soon as it is shown (${listed(firsts.atOnce)}); ` +
    `median ${median(afterPause).toFixed(1)} ms after Pause (${listed(afterPause)}); the limit is 30 ms`);
  server.close();
  process.exitCode = 0; // the page harness's own, for a test suite that stops halfway
})();
