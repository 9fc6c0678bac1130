// The page's player in a browser of each engine, used as a person would: make a
// session, click Listen, watch the time, the playhead and the line of what is
// heard move, click on the picture and use the slider's keys to go to a
// place, pause, change the session, cancel. Also: nothing makes a sound before Listen; ten minutes of
// play on a sped-up clock keep the buffers back to back, few of them alive,
// and the memory flat; no element changes its colour or brightness while it
// plays; axe-core finds nothing; where the audio context never starts, the
// page says so and Listen is Listen again.
//
//   node web/tests/listen_test.js build-web/site build/rnd [docs/web-listen.png]
//
// The engine is RND_BROWSER's (page_harness.js): Chromium by default. Firefox
// and WebKit need a sound server (with_sound.sh gives them one).
'use strict';
const assert = require('assert');
const path = require('path');
const { runNative } = require('./native.js');
const harness = require('./page_harness.js');
const { check, fill, textOf, accessibilityViolations, cannot } = harness;

const [siteArgument, programArgument, screenshot] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const program = path.resolve(programArgument);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Types the settings, clicks Generate, and waits for the player to be shown.
async function makeSession(page, typed) {
  for (const [id, value] of Object.entries(typed)) await fill(page, id, value);
  await page.click('#generate');
  await page.waitForFunction(() => !document.getElementById('player').hidden &&
    document.getElementById('generate').getAttribute('aria-disabled') !== 'true', { timeout: 60000 });
}

// Clicks Listen to start the sound. A real sound server (Firefox's and
// WebKit's, with_sound.sh's) may take more than the page's second to start
// on a busy machine: the page then says so, and, as it asks, Listen is
// clicked again, once, and the log says so.
async function listen(page) {
  await page.click('#listen');
  if (harness.ENGINE === 'chromium') return;
  // On a busy machine a sound server can take more than the page's second
  // to start, a few times over: a person clicks Listen again, as the page
  // asks, until it plays.
  for (let attempt = 1; attempt <= 4; ++attempt) {
    await page.waitForFunction(() => !document.getElementById('player-problem').hidden ||
      (self.audioSeen.contexts.length > 0 && self.audioSeen.contexts[self.audioSeen.contexts.length - 1].state === 'running'),
    { timeout: 10000 });
    if (await page.$eval('#player-problem', (problem) => problem.hidden)) return;
    console.log('  the sound took more than a second to start; Listen again, as the page asks');
    await page.click('#listen');
  }
}

// "m:ss of m:ss" (or h:mm:ss) as seconds: [heard, whole].
async function timesShown(page) {
  const text = await textOf(page, 'player-time');
  const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
  const match = /^([\d:]+) of ([\d:]+)$/.exec(text);
  assert.ok(match, `the time reads "${text}"`);
  return [seconds(match[1]), seconds(match[2])];
}

// Counts what the page does with Web Audio, before any of its scripts run:
// the contexts made, and the buffer sources started and not yet ended or
// stopped, with when each was to start and how long it lasts.
function countAudio() {
  self.audioSeen = { contexts: [], started: 0, live: 0, starts: [] };
  const Real = self.AudioContext;
  self.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      self.audioSeen.contexts.push(this);
    }
    createBufferSource() {
      const source = super.createBufferSource();
      const start = source.start.bind(source);
      const stop = source.stop.bind(source);
      let alive = false;
      const end = () => { if (alive) { alive = false; --self.audioSeen.live; } };
      source.start = (when) => {
        alive = true;
        ++self.audioSeen.started;
        ++self.audioSeen.live;
        self.audioSeen.starts.push({ when, duration: source.buffer.duration });
        if (self.audioSeen.starts.length > 50) self.audioSeen.starts.shift();
        start(when);
      };
      source.stop = () => { end(); stop(); };
      source.addEventListener('ended', end);
      return source;
    }
  };
}

// An audio context whose clock runs SPEED times as fast as the wall's, and
// that plays nothing: the page's own path (the worker's samples, the
// buffers, their scheduling and their end) runs through it as through a
// real one, only faster. What it was asked to play is kept in audioSeen.
function fastAudio() {
  const SPEED = 20;
  self.audioSeen = { contexts: [], started: 0, live: 0, gaps: 0, largestGap: 0, previousEnd: null, starts: [] };
  class FastContext {
    constructor() {
      this.sampleRate = 48000;
      this.state = 'running';
      this.base = 0;
      this.since = performance.now();
      this.destination = { connect() {} };
      self.audioSeen.contexts.push(this);
    }
    get currentTime() {
      return this.state === 'running' ? this.base + ((performance.now() - this.since) / 1000) * SPEED : this.base;
    }
    resume() { if (this.state !== 'running') { this.since = performance.now(); this.state = 'running'; } return Promise.resolve(); }
    suspend() { if (this.state === 'running') { this.base = this.currentTime; this.state = 'suspended'; } return Promise.resolve(); }
    createGain() { return { gain: { value: 1, setTargetAtTime(v) { this.value = v; } }, connect() {}, disconnect() {} }; }
    createBuffer(channels, length, sampleRate) { return new AudioBuffer({ numberOfChannels: channels, length, sampleRate }); }
    createBufferSource() {
      const context = this;
      const seen = self.audioSeen;
      let timer = null;
      let alive = false;
      const source = {
        buffer: null, onended: null, connect() {}, disconnect() {},
        start(when) {
          alive = true;
          ++seen.started;
          ++seen.live;
          if (seen.previousEnd !== null) {
            const gap = Math.abs(when - seen.previousEnd);
            if (gap > 1e-9) ++seen.gaps;
            seen.largestGap = Math.max(seen.largestGap, gap);
          }
          seen.previousEnd = when + source.buffer.length / source.buffer.sampleRate;
          const wait = (seen.previousEnd - context.currentTime) / SPEED;
          timer = setTimeout(() => {
            alive = false;
            --seen.live;
            if (source.onended) source.onended();
          }, Math.max(0, wait * 1000));
        },
        stop() {
          clearTimeout(timer);
          if (alive) { alive = false; --seen.live; }
          seen.previousEnd = null; // what follows starts somewhere new
        },
      };
      return source;
    }
  }
  self.AudioContext = FastContext;
}

// An audio context that the browser never starts: resume() never settles
// and it stays suspended, as in a browser with no sound device.
function silentAudio() {
  self.audioSeen = { contexts: [], started: 0, live: 0 };
  self.AudioContext = class {
    constructor() {
      this.sampleRate = 48000;
      this.state = 'suspended';
      this.currentTime = 0;
      this.destination = { connect() {} };
      self.audioSeen.contexts.push(this);
    }
    resume() { return new Promise(() => {}); }
    suspend() { return Promise.resolve(); }
    createGain() { return { gain: { value: 1, setTargetAtTime() {} }, connect() {}, disconnect() {} }; }
    createBuffer(channels, length, sampleRate) { return new AudioBuffer({ numberOfChannels: channels, length, sampleRate }); }
    createBufferSource() {
      return { buffer: null, onended: null, connect() {}, disconnect() {}, start() { ++self.audioSeen.started; }, stop() {} };
    }
  };
}

// Every element's colour, background, border, opacity and filter, with how
// often each changed, sampled at each frame for ms milliseconds.
function watchColours(page, ms) {
  return page.evaluate((ms) => new Promise((resolve) => {
    const props = ['color', 'background-color', 'border-top-color', 'outline-color', 'opacity', 'filter', 'visibility'];
    const elements = Array.from(document.querySelectorAll('body *'));
    const last = new Map();
    const changes = {};
    let frames = 0;
    const started = performance.now();
    const frame = () => {
      ++frames;
      for (const element of elements) {
        const style = getComputedStyle(element);
        const now = props.map((p) => style.getPropertyValue(p)).join('|');
        if (last.has(element) && last.get(element) !== now) {
          const name = element.id || element.tagName;
          changes[name] = (changes[name] || 0) + 1;
        }
        last.set(element, now);
      }
      if (performance.now() - started < ms) requestAnimationFrame(frame);
      else resolve({ frames, changes });
    };
    requestAnimationFrame(frame);
  }), ms);
}

// The picture's panels as the program draws them, from its rnd.svg.
function panelsOf(svg) {
  const size = /<svg[^>]*\swidth="([\d.]+)"/.exec(svg);
  const rect = /<rect x="([\d.]+)" y="([\d.]+)" width="(\d+)" height="([\d.]+)"/.exec(svg);
  return { width: Number(size[1]), left: Number(rect[1]), axis: Number(rect[3]) };
}

(async () => {
  const server = await harness.serve(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await harness.start();
  const newPage = async (instrument, url = origin + '/') => {
    const page = await browser.newPage([origin + '/', 'file://', 'data:', 'blob:'], { width: 1280, height: 900 });
    await page.evaluateOnNewDocument(instrument);
    await page.goto(url, { waitUntil: 'load' });
    await page.evaluate(() => localStorage.clear());
    return page;
  };
  try {
    const page = await newPage(countAudio);
    const typed = { seed: '1766361600', minutes: '30' };
    const native = runNative(program, ['--seed:1766361600', '--minutes:30', '--beatfreq:9:41', '--seglen:1:5',
      '--carrier:40:2', '--plot'], null);
    const nativeLines = native.console.split('\n').filter((line) => line.trim() !== '').slice(5);
    const lastPoint = [...native.session.toString().matchAll(/<time>([\d.]+)<\/time>/g)].pop();
    const wholeLength = Number(lastPoint[1]) * 60 + Number(nativeLines[nativeLines.length - 1].trim().split(/\s+/)[2]);

    await check('the player is shown with the session, and nothing plays before Listen', async () => {
      await makeSession(page, typed);
      const [heard, whole] = await timesShown(page);
      assert.strictEqual(heard, 0);
      assert.strictEqual(whole, Math.floor(wholeLength), 'the whole length, from the session\'s points');
      assert.match(await textOf(page, 'player-note'), /headphones, one ear each/);
      assert.match(await textOf(page, 'player-silence'), /Both ears have a tone all through it/);
      assert.strictEqual(await page.$eval('#volume', (v) => v.value), '-20');
      await sleep(500);
      assert.strictEqual(await page.evaluate(() => self.audioSeen.contexts.length), 0, 'no audio context yet');
      assert.deepStrictEqual(await accessibilityViolations(page), []);
    });

    await check('Listen starts an audio context, and the time and the playhead move with it', async () => {
      const before = await page.$eval('#playhead', (line) => line.getBoundingClientRect().left);
      await listen(page);
      await page.waitForFunction(() => self.audioSeen.contexts.length === 1 &&
        self.audioSeen.contexts[0].state === 'running' && self.audioSeen.started > 0, { timeout: 10000 });
      assert.strictEqual(await textOf(page, 'listen'), 'Pause');
      await sleep(2500);
      const [heard] = await timesShown(page);
      assert.ok(heard >= 1 && heard <= 4, `heard ${heard} s after 2.5 s`);
      const after = await page.$eval('#playhead', (line) => line.getBoundingClientRect().left);
      assert.ok(after > before, `the playhead moved from ${before} to ${after}`);
      const played = await page.evaluate(() => self.audioSeen.contexts[0].currentTime);
      assert.ok(played > 1.5, `the context's clock ran to ${played}`);
    });

    // The native segments: where each starts and ends, its beat and carrier as the console prints them.
    const segments = [];
    for (let i = 0, at = 0; i < nativeLines.length; ++i) {
      const [carrier, beat, length] = nativeLines[i].trim().split(/\s+/);
      segments.push({ start: at, end: at + Number(length), carrier, beat });
      at += Number(length);
    }
    await check('while it plays, a line says the time, the beat and carrier of the segment heard, and each ear', async () => {
      const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
      const seen = new Set();
      for (let i = 0; i < 6; ++i) {
        const line = await textOf(page, 'player-now');
        const match = /^Now at ([\d:]+): beat ([\d.]+) Hz, carrier ([\d.]+) Hz; left ear ([\d.]+) Hz, right ear ([\d.]+) Hz\.$/.exec(line);
        assert.ok(match, `the line reads "${line}"`);
        const [, clock, beat, carrier, left, right] = match;
        const at = seconds(clock);
        // The time shown is whole seconds: the segment heard overlaps the second it names.
        const heard = segments.filter((segment) => segment.start < at + 1 && segment.end > at &&
          segment.beat === beat && segment.carrier === carrier);
        assert.ok(heard.length > 0, `"${line}" is no segment of the native session about ${at} s`);
        assert.ok(Math.abs(Number(left) - (Number(carrier) - Number(beat) / 2)) < 0.06, `left ear in "${line}"`);
        assert.ok(Math.abs(Number(right) - (Number(carrier) + Number(beat) / 2)) < 0.06, `right ear in "${line}"`);
        seen.add(line);
        await sleep(700);
      }
      assert.ok(seen.size > 1, 'the line follows the sound');
    });

    await check('while it plays, no element changes its colour or brightness', async () => {
      const seen = await watchColours(page, 3000);
      assert.ok(seen.frames > 20, `${seen.frames} frames watched`);
      assert.deepStrictEqual(seen.changes, {}, 'what changed colour');
    });

    await check('a click on the picture goes to the time under it, and the playhead is there', async () => {
      const panels = panelsOf(native.picture.toString());
      await page.$eval('#picture-box', (element) => element.scrollIntoView({ block: 'start' }));
      const box = await page.$eval('#picture', (image) => image.getBoundingClientRect().toJSON());
      const scale = box.width / panels.width;
      const target = 600; // ten minutes into a picture of 30
      const x = box.left + (panels.left + (target / 1800) * panels.axis) * scale;
      await page.mouse.click(x, box.top + box.height * 0.4);
      await sleep(300);
      const [heard] = await timesShown(page);
      assert.ok(Math.abs(heard - target) <= 2, `at ${heard} s after a click at ${target} s`);
      const line = await page.$eval('#playhead', (element) => element.getBoundingClientRect().toJSON());
      assert.ok(Math.abs(line.left + line.width / 2 - x) <= 3, `the playhead at ${line.left}, the click at ${x}`);
      assert.strictEqual(await textOf(page, 'listen'), 'Pause', 'it plays on from there');
      // A drag ends where it is let go.
      await page.mouse.move(x, box.top + 100);
      await page.mouse.down();
      await page.mouse.move(x + 100 * scale, box.top + 100, { steps: 5 });
      await page.mouse.up();
      await sleep(300);
      const dragged = (await timesShown(page))[0];
      const expected = target + (100 / panels.axis) * 1800;
      assert.ok(Math.abs(dragged - expected) <= 3, `at ${dragged} s after a drag to ${expected} s`);
      if (screenshot) {
        const result = await page.$('#result');
        await result.screenshot({ path: screenshot });
      }
    });

    await check('after the window narrows, a click on the picture still goes to the time under it', async () => {
      await page.setViewport({ width: 900, height: 900 });
      try {
        await sleep(500);
        const panels = panelsOf(native.picture.toString());
        await page.$eval('#picture-box', (element) => element.scrollIntoView({ block: 'start' }));
        const box = await page.$eval('#picture', (image) => image.getBoundingClientRect().toJSON());
        assert.ok(box.width < 880, `the picture is ${box.width} px wide in a window of 900`);
        const target = 1200; // twenty minutes into a picture of 30
        const x = box.left + (panels.left + (target / 1800) * panels.axis) * (box.width / panels.width);
        await page.mouse.click(x, box.top + box.height * 0.4);
        await sleep(300);
        const [heard] = await timesShown(page);
        assert.ok(Math.abs(heard - target) <= 2, `at ${heard} s after a click at ${target} s`);
      } finally {
        await page.setViewport({ width: 1280, height: 900 });
        await sleep(300);
      }
    });

    await check('the slider\'s arrow keys step 10 seconds', async () => {
      await page.click('#listen'); // pause
      assert.strictEqual(await textOf(page, 'listen'), 'Listen');
      const [at] = await timesShown(page);
      await page.focus('#position');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      assert.strictEqual((await timesShown(page))[0], Math.min(at + 20, Math.floor(wholeLength)));
      await page.keyboard.press('ArrowLeft');
      assert.strictEqual((await timesShown(page))[0], at + 10);
      assert.strictEqual(await page.$eval('#position', (slider) => Number(slider.value)), at + 10);
    });

    await check('the slider\'s Page Up and Page Down move a minute', async () => {
      await page.focus('#position');
      const [start] = await timesShown(page);
      await page.keyboard.press('PageUp');
      const up = Math.min(start + 60, Math.floor(wholeLength));
      assert.strictEqual((await timesShown(page))[0], up);
      await page.keyboard.press('PageDown');
      await page.keyboard.press('PageDown');
      assert.strictEqual((await timesShown(page))[0], Math.max(0, up - 120));
      assert.strictEqual(await page.$eval('#position', (slider) => Number(slider.value)), Math.max(0, up - 120));
    });

    await check('Pause stops the sound at once, and the time stays', async () => {
      await listen(page);
      await page.waitForFunction(() => self.audioSeen.live > 0, { timeout: 10000 });
      await sleep(500);
      await page.click('#listen');
      const state = await page.evaluate(() => ({ live: self.audioSeen.live }));
      assert.strictEqual(state.live, 0, 'every buffer stopped');
      const [at] = await timesShown(page);
      await sleep(1200);
      assert.strictEqual((await timesShown(page))[0], at);
    });

    await check('a new session, and Cancel, stop the sound at once', async () => {
      await listen(page);
      await page.waitForFunction(() => self.audioSeen.live > 0, { timeout: 10000 });
      // Long enough (about 430 MB) to be under way still when Cancel is clicked.
      await fill(page, 'minutes', '7000');
      await fill(page, 'segmax', '1');
      await page.click('#generate');
      assert.strictEqual(await page.evaluate(() => self.audioSeen.live), 0, 'stopped by Generate');
      assert.strictEqual(await textOf(page, 'listen'), 'Listen');
      await page.waitForFunction(() => document.getElementById('progress').value > 0, { timeout: 60000 });
      await page.click('#cancel');
      await page.waitForFunction(() => document.getElementById('generate').getAttribute('aria-disabled') !== 'true',
        { timeout: 10000 });
      // The session before stays, and plays again when asked.
      await listen(page);
      await page.waitForFunction(() => self.audioSeen.live > 0, { timeout: 10000 });
      await page.click('#cancel').catch(() => {}); // hidden now: nothing to cancel
      await page.click('#listen');
      assert.strictEqual(await page.evaluate(() => self.audioSeen.live), 0);
    }, ['cancelRace']);

    await check('ten minutes of play on a fast clock: buffers back to back, few alive, memory flat', async () => {
      const fast = await newPage(fastAudio);
      // The heap's figures come from CDP, in Chromium only; the resident
      // memory is the engine's processes', in every engine.
      const cdp = cannot('cdp') ? null : await fast.createCDPSession();
      await makeSession(fast, { seed: '1766361600', minutes: '3000', segmax: '1' });
      await fast.click('#listen');
      const heap = [];
      const resident = [];
      const live = [];
      for (let second = 0; second < 30; ++second) {
        await sleep(1000);
        live.push(await fast.evaluate(() => self.audioSeen.live));
        if (second === 5 || second === 29) {
          if (cdp !== null) {
            await cdp.send('HeapProfiler.collectGarbage');
            heap.push((await cdp.send('Runtime.getHeapUsage')).usedSize);
          }
          resident.push(browser.memory());
        }
      }
      const seen = await fast.evaluate(() => ({ started: self.audioSeen.started, gaps: self.audioSeen.gaps,
        largestGap: self.audioSeen.largestGap }));
      const [heard] = await timesShown(fast);
      const heapText = cdp === null ? `no heap figures (${cannot('cdp')})`
        : `heap ${(heap[0] / 1e6).toFixed(1)} MB then ${(heap[1] / 1e6).toFixed(1)} MB`;
      console.log(`  ${heard} s heard in 30 s; ${seen.started} buffers; at most ${Math.max(...live)} alive; ` +
        `${heapText}; ${harness.ENGINE}'s processes ` +
        `${(resident[0] / 1e6).toFixed(0)} MB then ${(resident[1] / 1e6).toFixed(0)} MB`);
      assert.ok(heard >= 540, `${heard} s heard`);
      assert.ok(seen.started >= 270, `${seen.started} buffers played`);
      assert.strictEqual(seen.gaps, 0, `buffers not back to back; the largest gap ${seen.largestGap} s`);
      assert.ok(Math.max(...live) <= 6, `at most ${Math.max(...live)} buffers alive`);
      if (cdp !== null) assert.ok(heap[1] - heap[0] < 8e6, `the heap grew from ${heap[0]} to ${heap[1]}`);
      // Ten minutes of samples kept would be 230 MB at 48 kHz. Where the
      // garbage cannot be collected first (no CDP), what is not yet
      // collected counts too: there the bound is half of what keeping them
      // would take.
      const bound = cdp !== null ? 50e6 : 115e6;
      assert.ok(resident[1] - resident[0] < bound, `the engine grew from ${resident[0]} to ${resident[1]} bytes`);
      await fast.close();
    });

    await check('where the audio context never starts, the page says so within a second and the button is Listen again', async () => {
      const silent = await newPage(silentAudio);
      await makeSession(silent, { seed: '31', minutes: '2' });
      assert.strictEqual(await silent.$eval('#player-problem', (p) => p.hidden), true, 'nothing said before Listen');
      await silent.click('#listen');
      assert.strictEqual(await textOf(silent, 'listen'), 'Pause', 'Pause while it tries');
      // The page gives the context a second; this waits up to five.
      await silent.waitForFunction(() => !document.getElementById('player-problem').hidden, { timeout: 5000 });
      assert.match(await textOf(silent, 'player-problem'), /^Sound could not start in this browser\. .*try/);
      assert.strictEqual(await textOf(silent, 'listen'), 'Listen');
      const [heard] = await timesShown(silent);
      assert.strictEqual(heard, 0, 'no time heard');
      // Listen again tries again, and says so again.
      await silent.click('#listen');
      assert.strictEqual(await silent.$eval('#player-problem', (p) => p.hidden), true, 'the message goes while it tries');
      await silent.waitForFunction(() => !document.getElementById('player-problem').hidden, { timeout: 5000 });
      assert.strictEqual(await textOf(silent, 'listen'), 'Listen');
      assert.deepStrictEqual(await accessibilityViolations(silent), []);
      await silent.close();
    });

    await check('the page opened from its folder, with no worker, plays too', async () => {
      const local = await newPage(countAudio, 'file://' + path.join(site, 'index.html'));
      await makeSession(local, { seed: '99', minutes: '2' });
      await listen(local);
      await local.waitForFunction(() => self.audioSeen.started > 0, { timeout: 10000 });
      await sleep(2500);
      const [heard] = await timesShown(local);
      assert.ok(heard >= 1, `heard ${heard} s`);
      await local.click('#listen');
      assert.strictEqual(await local.evaluate(() => self.audioSeen.live), 0);
      await local.close();
    });

    await check('nothing is asked of any other host, no script error, and no CSP violation', async () => {
      await browser.assertClean();
    });
  } finally {
    await browser.close();
    server.close();
  }
  harness.report();
})();
