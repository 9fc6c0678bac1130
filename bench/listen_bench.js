// The player's figures in headless Chromium: how fast the core renders the
// tone track in the page's worker and on the page itself (stereo samples a
// second, asked for 2 seconds at a time as the player asks, against the
// 44,100 a second that playing needs), the CPU that all of Chromium's
// processes take while the page plays, against the same page idle, and how
// soon the first sound comes out after a click on Listen: the time from the
// click to when the audio output plays the first sample scheduled (from
// AudioContext.getOutputTimestamp()), less the output's own latency
// (baseLatency + outputLatency), the first Listen of the page and again
// after Pause, as a person listens.
//
//   node bench/listen_bench.js build-web/site
//
// Needs puppeteer-core (npm ci in web/) and Chromium, as the browser test.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { serve, launchChromium } = require('./browser.js');

const site = path.resolve(process.argv[2]);
const seconds = Number(process.env.SECONDS_PLAYED || 20);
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

(async () => {
  const { server, url } = await serve(site);
  const chromium = await launchChromium();
  const { browser, profile } = chromium;
  try {
    const page = await browser.newPage();
    await page.goto(url);
    const session = { args: ['--seed:1766361600', '--minutes:3000', '--seglen:1:1'], clock: 0 };
    const rates = await page.evaluate(async (session) => {
      const worker = new Worker('worker/worker.js', { type: 'module' });
      let id = 0;
      const ask = (part) => new Promise((resolve) => {
        const mine = ++id;
        worker.addEventListener('message', function answer(event) {
          if (event.data.id !== mine) return;
          worker.removeEventListener('message', answer);
          resolve(event.data.samples);
        });
        worker.postMessage({ id: mine, kind: 'tones', part }); // the protocol's KIND.TONES
      });
      const timed = async (render) => {
        await render({ ...session, start: 0, seconds: 2, sampleRate: 44100 }); // loads the module
        const started = performance.now();
        for (let at = 0; at < 120; at += 2) await render({ ...session, start: 600 + at, seconds: 2, sampleRate: 44100 });
        return (120 * 44100) / ((performance.now() - started) / 1000);
      };
      const api = await import('/rnd-api.js');
      return { worker: await timed(ask), page: await timed((part) => api.renderTones(part)) };
    }, session);
    for (const [where, rate] of Object.entries(rates)) {
      console.log(`${where}: ${(rate / 1e6).toFixed(2)} million stereo samples a second, ` +
        `${(rate / 44100).toFixed(0)} times real time at 44,100`);
    }
    await page.reload();
    await page.click('#seed', { clickCount: 3 }); // the seed the page kept from before, replaced
    await page.type('#seed', '1766361600');
    await page.click('#generate');
    await page.waitForFunction(() => !document.getElementById('player').hidden, { timeout: 60000 });
    const idle = await share(profile, seconds * 1000);
    await page.click('#listen');
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const playing = await share(profile, seconds * 1000);
    const heard = await page.$eval('#player-time', (element) => element.textContent);
    console.log(`CPU of all Chromium processes, in one core's time: ${(idle * 100).toFixed(1)} % idle with ` +
      `the session shown, ${(playing * 100).toFixed(1)} % while it plays (${heard} after ${seconds + 2} s)`);

    // The first sound after a click on Listen, on a new page: the first
    // sample scheduled after each click, and where the output plays it.
    await page.reload();
    await page.evaluate(() => {
      const start = AudioBufferSourceNode.prototype.start;
      self.benchStarts = [];
      AudioBufferSourceNode.prototype.start = function (when = 0, ...rest) {
        self.benchStarts.push({ when, context: this.context });
        return start.call(this, when, ...rest);
      };
      document.getElementById('listen').addEventListener('click', () => {
        self.benchClick = performance.now();
        self.benchStarts = [];
      }, { capture: true });
    });
    await page.click('#seed', { clickCount: 3 }); // the seed the page kept from before, replaced
    await page.type('#seed', '1766361600');
    await page.click('#generate');
    await page.waitForFunction(() => !document.getElementById('player').hidden, { timeout: 60000 });
    const starts = [];
    for (let round = 0; round < Number(process.env.LISTENS || 7); ++round) {
      await page.click('#listen'); // Listen
      await page.waitForFunction(() => self.benchStarts.length > 0, { timeout: 10000 });
      await new Promise((resolve) => setTimeout(resolve, 500));
      starts.push(await page.evaluate(() => {
        const { when, context } = self.benchStarts[0];
        const stamp = context.getOutputTimestamp();
        const heard = stamp.performanceTime + (when - stamp.contextTime) * 1000;
        const latency = (context.baseLatency + (context.outputLatency || 0)) * 1000;
        return { total: heard - self.benchClick, latency };
      }));
      await page.click('#listen'); // Pause
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    const later = starts.slice(1).map((start) => start.total - start.latency).sort((a, b) => a - b);
    const first = starts[0];
    console.log(`first sound after a click on Listen, beyond the output's latency of ${first.latency.toFixed(1)} ms: ` +
      `${(first.total - first.latency).toFixed(1)} ms the first time (${first.total.toFixed(1)} ms in all), ` +
      `median ${later[Math.floor(later.length / 2)].toFixed(1)} ms after Pause ` +
      `(${later.map((value) => value.toFixed(1)).join(', ')}); the limit is 30 ms`);
  } finally {
    await chromium.close();
    server.close();
  }
})();
