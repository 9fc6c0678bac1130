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

// Clicks Listen, once, as a person does, and waits for the sound to come
// out of the context (the tap hears it), up to the several seconds the
// page itself waits for the browser to start the sound.
async function listen(page) {
  await page.click('#listen');
  await page.waitForFunction(() => self.audioSeen.heard > 0 || !document.getElementById('player-problem').hidden,
    { timeout: 15000 });
  assert.strictEqual(await page.$eval('#player-problem', (problem) => problem.hidden), true,
    `the page says: ${await textOf(page, 'player-problem')}`);
}

// "m:ss of m:ss" (or h:mm:ss) as seconds: [heard, whole].
async function timesShown(page) {
  const text = await textOf(page, 'player-time');
  const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
  const match = /^([\d:]+) of ([\d:]+)$/.exec(text);
  assert.ok(match, `the time reads "${text}"`);
  return [seconds(match[1]), seconds(match[2])];
}

// Counts what the page does with Web Audio, before any of its scripts run
// (the contexts made, the buffer sources started and not yet ended or
// stopped, with when each was to start and how long it lasts), and taps
// what goes to the speakers: the destination the page connects to is a
// node that passes the sound on to the real one and to a recorder. The
// recorder counts the chunks that have any sound (heard), and while
// recording is on keeps each chunk with the context time it plays at (at
// most 40 seconds of them).
function tapAudio() {
  const CHUNK = 2048;
  const KEEP = 40;
  self.audioSeen = { contexts: [], started: 0, live: 0, starts: [], heard: 0, chunks: [], recording: false };
  const seen = self.audioSeen;
  const Real = self.AudioContext;
  self.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      seen.contexts.push(this);
      const speakers = super.destination;
      const entry = this.createGain();
      const recorder = this.createScriptProcessor(CHUNK, 2, 2);
      entry.connect(speakers);
      entry.connect(recorder);
      recorder.connect(speakers);
      recorder.onaudioprocess = (event) => {
        const left = event.inputBuffer.getChannelData(0);
        const right = event.inputBuffer.getChannelData(1);
        if (left.some((sample) => sample !== 0) || right.some((sample) => sample !== 0)) ++seen.heard;
        if (!seen.recording) return;
        seen.chunks.push({ time: event.playbackTime, left: new Float32Array(left), right: new Float32Array(right) });
        while (seen.chunks.length * CHUNK > KEEP * this.sampleRate) seen.chunks.shift();
      };
      this.recorder = recorder; // held, so that it is not collected while it runs
      Object.defineProperty(this, 'destination', { value: entry });
    }
    createBufferSource() {
      const source = super.createBufferSource();
      const start = source.start.bind(source);
      const stop = source.stop.bind(source);
      let alive = false;
      const end = () => { if (alive) { alive = false; --seen.live; } };
      source.start = (when) => {
        alive = true;
        ++seen.started;
        ++seen.live;
        seen.starts.push({ when, duration: source.buffer.duration });
        if (seen.starts.length > 50) seen.starts.shift();
        start(when);
      };
      source.stop = (...when) => { end(); stop(...when); };
      source.addEventListener('ended', end);
      return source;
    }
  };
  // What was recorded, as runs of chunks that follow one another without a
  // chunk missing (a recorder on a busy page may miss one): [{time, rate,
  // left, right}], the samples of each run joined. Where the engine gives
  // each chunk the exact time it plays at (a whole number of chunks after
  // the first), a chunk missing shows there; where it does not (WebKit's
  // is the clock's time as the chunk is handed over), the chunks are taken
  // as they come.
  seen.runs = () => {
    const rate = seen.contexts[seen.contexts.length - 1].sampleRate;
    const chunks = seen.chunks;
    const exact = chunks.every((chunk) => typeof chunk.time === 'number' &&
      Math.abs(((chunk.time - chunks[0].time) * rate) / CHUNK - Math.round(((chunk.time - chunks[0].time) * rate) / CHUNK)) <
      0.5 / CHUNK);
    const runs = [];
    let run = null;
    for (const chunk of chunks) {
      const follows = run !== null && (!exact || Math.abs(chunk.time - (run.time + run.frames / rate)) < 0.5 / rate);
      if (!follows) {
        run = { time: chunk.time, rate, frames: 0, parts: [] };
        runs.push(run);
      }
      run.parts.push(chunk);
      run.frames += chunk.left.length;
    }
    return runs.map(({ time, frames, parts }) => {
      const left = new Float32Array(frames);
      const right = new Float32Array(frames);
      let at = 0;
      for (const part of parts) {
        left.set(part.left, at);
        right.set(part.right, at);
        at += part.left.length;
      }
      return { time, rate, left, right };
    });
  };
}

// Where the tapped sound starts or stops (sound to at least 2 ms of exact
// silence, or back), and at each: the largest step from one sample to the
// next within 20 ms of it, and the steady tone's largest step over the
// sound from 20 to 250 ms before it and after it. Runs in the page, over
// the recorder's runs.
function edgesHeard() {
  const edges = [];
  for (const { rate, left, right, time } of self.audioSeen.runs()) {
    const quiet = Math.round(0.002 * rate);
    const near = Math.round(0.02 * rate);
    const far = Math.round(0.25 * rate);
    const silent = (n) => left[n] === 0 && right[n] === 0;
    const stepAt = (n) => Math.max(Math.abs(left[n] - left[n - 1]), Math.abs(right[n] - right[n - 1]));
    const largest = (from, to) => {
      let most = 0;
      for (let n = Math.max(1, from); n < Math.min(left.length, to); ++n) {
        if (!silent(n) || !silent(n - 1)) most = Math.max(most, stepAt(n));
      }
      return most;
    };
    // Runs of silence at least quiet long: their first and last frames.
    let zeros = 0;
    const silences = [];
    for (let n = 0; n <= left.length; ++n) {
      if (n < left.length && silent(n)) ++zeros;
      else {
        if (zeros >= quiet) silences.push([n - zeros, n]);
        zeros = 0;
      }
    }
    for (const [from, to] of silences) {
      for (const [at, into] of [[from, true], [to, false]]) {
        if (at <= near || at >= left.length - near) continue; // at the run's own edge: not seen whole
        edges.push({ at: time + at / rate, into, step: largest(at - near, at + near),
          before: largest(at - far, at - near), after: largest(at + near, at + far) });
      }
    }
    // Anywhere else too (a stop and a start joined with no silence between
    // them): each 10 ms against the steady tone 20 to 250 ms either side.
    const block = Math.round(0.01 * rate);
    const steps = [];
    for (let from = 0; from + block <= left.length; from += block) steps.push(largest(from, from + block));
    for (let b = 25; b + 25 < steps.length; ++b) {
      const steady = Math.max(...steps.slice(b - 25, b - 1), ...steps.slice(b + 2, b + 26));
      if (steps[b] > 0 && steps[b] > 3 * steady) {
        edges.push({ at: time + (b * block) / rate, into: null, step: steps[b], before: steady, after: 0 });
      }
    }
  }
  return edges;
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
    createGain() {
      const gain = { value: 1, setTargetAtTime(v) { this.value = v; }, setValueAtTime(v) { this.value = v; },
        linearRampToValueAtTime(v) { this.value = v; }, cancelScheduledValues() {} };
      return { gain, connect() {}, disconnect() {} };
    }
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
    createGain() {
      const gain = { value: 1, setTargetAtTime() {}, setValueAtTime() {}, linearRampToValueAtTime() {},
        cancelScheduledValues() {} };
      return { gain, connect() {}, disconnect() {} };
    }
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

// The tapped sound from 0.2 s after the last time it started (after its
// fade in) for seconds: {rate, left, right} as plain arrays, or null where
// no such stretch was recorded whole.
function stretchHeard(page, seconds) {
  return page.evaluate((seconds) => {
    for (const { rate, left, right } of self.audioSeen.runs().reverse()) {
      let start = 0;
      for (let n = left.length - 1, zeros = 0; n >= 0; --n) {
        zeros = left[n] === 0 && right[n] === 0 ? zeros + 1 : 0;
        if (zeros >= 0.002 * rate) {
          start = n + zeros;
          break;
        }
      }
      const from = start + Math.round(0.2 * rate);
      const frames = Math.round(seconds * rate);
      if (from + frames <= left.length) {
        return { rate, left: Array.from(left.subarray(from, from + frames)),
          right: Array.from(right.subarray(from, from + frames)) };
      }
    }
    return null;
  }, seconds);
}

// rnd.wav of the native rnd with args at rate: its two ears as 16-bit
// samples.
function nativeWave(args, rate) {
  const native = runNative(program, [...args, `--wav:${rate}`], null);
  assert.strictEqual(native.status, 0, native.messages);
  const frames = (native.wave.length - 44) / 4;
  const left = new Int16Array(frames);
  const right = new Int16Array(frames);
  for (let i = 0; i < frames; ++i) {
    left[i] = native.wave.readInt16LE(44 + 4 * i);
    right[i] = native.wave.readInt16LE(46 + 4 * i);
  }
  return { left, right, frames };
}

// Where in wave (nativeWave's) the heard stretch lies, its samples equal
// one by one: the frame, or -1.
function placeIn(wave, heard) {
  const first = Math.round(heard.left[0] * 32768);
  let best = [0, -1];
  for (let k = 0; k + heard.left.length <= wave.frames; ++k) {
    if (wave.left[k] !== first) continue;
    let i = 0;
    while (i < heard.left.length && wave.left[k + i] === heard.left[i] * 32768 &&
      wave.right[k + i] === heard.right[i] * 32768) ++i;
    if (i === heard.left.length) return k;
    if (i > best[0]) best = [i, k];
  }
  console.log(`  the longest run of equal samples: ${best[0]} frames, at frame ${best[1]}; heard there: ` +
    `${heard.left.slice(best[0] - 2, best[0] + 3).map((x) => x * 32768).join(' ')}; rnd.wav: ` +
    `${Array.from(wave.left.subarray(best[1] + best[0] - 2, best[1] + best[0] + 3)).join(' ')}`);
  return -1;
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
    const page = await newPage(tapAudio);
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
      // A length within a millisecond of a whole second is that second, as the
      // page says it: the points' 1804.99996 s is 30:05.
      assert.strictEqual(whole, Math.floor(Math.round(wholeLength * 1000) / 1000), 'the whole length, from the session\'s points');
      assert.match(await textOf(page, 'player-note'), /headphones, one ear each/);
      assert.match(await textOf(page, 'player-silence'), /Both ears have a tone all through it/);
      assert.strictEqual(await page.$eval('#volume', (v) => v.value), '-20');
      // The sound is made ready (its context may run), and nothing is heard.
      await sleep(500);
      assert.deepStrictEqual(await page.evaluate(() => ({ started: self.audioSeen.started, heard: self.audioSeen.heard })),
        { started: 0, heard: 0 }, 'no buffer started and no sound out before Listen');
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

    // A short session, heard through the tap: what comes out is rnd.wav's
    // own samples, at the level rnd.wav has at the volume's first value.
    const short = { seed: '20260117', minutes: '2' };
    const shortArgs = harness.nativeArguments(short, short.seed).filter((arg) => arg !== '--plot');
    const seekTo = async (page, seconds) => page.$eval('#position', (slider, to) => {
      slider.value = String(to);
      slider.dispatchEvent(new Event('input'));
      slider.dispatchEvent(new Event('change'));
    }, seconds);

    await check('what Listen plays is rnd.wav\'s own samples, at the context\'s rate, from the place chosen', async () => {
      const tapped = await newPage(tapAudio);
      try {
        await tapped.reload({ waitUntil: 'load' }); // with the storage cleared: the form as it first is
        await makeSession(tapped, short);
        await seekTo(tapped, 30);
        await tapped.evaluate(() => { self.audioSeen.recording = true; });
        await listen(tapped);
        await sleep(1500);
        const heard = await stretchHeard(tapped, 0.5);
        assert.ok(heard !== null, 'half a second heard whole');
        const wave = nativeWave(shortArgs, heard.rate);
        const at = placeIn(wave, heard);
        assert.ok(at >= 0, `the ${heard.left.length} frames heard at ${heard.rate} Hz are nowhere in rnd --wav:${heard.rate}`);
        const seconds = at / heard.rate;
        assert.ok(seconds >= 30 && seconds < 33, `heard at ${seconds} s of rnd.wav, listened from 30 s`);
      } finally {
        await tapped.close();
      }
    });

    await check('no click: at Pause, at Listen after a seek, at a seek while playing, nor at the end', async () => {
      const tapped = await newPage(tapAudio);
      try {
        await tapped.reload({ waitUntil: 'load' }); // with the storage cleared: the form as it first is
        await makeSession(tapped, short);
        await tapped.evaluate(() => { self.audioSeen.recording = true; });
        await listen(tapped); // from the start
        await sleep(1200);
        await tapped.click('#listen'); // Pause
        await sleep(400);
        await tapped.focus('#position');
        await tapped.keyboard.press('ArrowRight'); // a seek while paused: the live line follows it
        await tapped.waitForFunction(() => /^Now at 0:1\d:/.test(document.getElementById('player-now').textContent),
          { timeout: 5000 });
        await listen(tapped);
        await sleep(1200);
        await tapped.focus('#position');
        await tapped.keyboard.press('PageUp'); // a seek while playing
        await sleep(1200);
        const [, whole] = await timesShown(tapped);
        await seekTo(tapped, whole - 2); // near the end, to play it out
        await tapped.waitForFunction(() => document.getElementById('listen').textContent === 'Listen', { timeout: 10000 });
        await sleep(400);
        const [heard] = await timesShown(tapped);
        assert.strictEqual(heard, whole, 'the time at the end');
        const edges = await tapped.evaluate(edgesHeard);
        const starts = edges.filter((edge) => edge.into === false).length;
        const stops = edges.filter((edge) => edge.into).length;
        // Stops at Pause, at the seek, at the seek near the end and at the end;
        // starts after the seek while paused, and after each seek while playing.
        assert.ok(stops >= 4 && starts >= 3, `${stops} stops and ${starts} starts heard`);
        for (const edge of edges) {
          const steady = Math.max(edge.before, edge.after);
          assert.ok(steady > 0 && edge.step <= 3 * steady, `a step of ${edge.step.toFixed(5)} where the sound ` +
            `${['starts', 'stops', 'goes on'][[false, true, null].indexOf(edge.into)]} at ${edge.at.toFixed(3)} s ` +
            'of the context\'s clock, against the ' +
            `steady tone's ${steady.toFixed(5)}`);
        }
      } finally {
        await tapped.close();
      }
    });

    await check('the noise under the tones: heard at the level chosen, the samples of rnd --wav --noise', async () => {
      const tapped = await newPage(tapAudio);
      try {
        await tapped.reload({ waitUntil: 'load' }); // with the storage cleared: the form as it first is
        await makeSession(tapped, short);
        await tapped.click('#noise');
        await tapped.$eval('#noise-level', (select) => {
          select.value = '10';
          select.dispatchEvent(new Event('change', { bubbles: true }));
        });
        await seekTo(tapped, 40);
        await tapped.evaluate(() => { self.audioSeen.recording = true; });
        await listen(tapped);
        await sleep(1500);
        const heard = await stretchHeard(tapped, 0.5);
        assert.ok(heard !== null, 'half a second heard whole');
        const noisy = nativeWave([...shortArgs, '--noise:10'], heard.rate);
        const at = placeIn(noisy, heard);
        assert.ok(at >= 0, `what was heard is nowhere in rnd --wav:${heard.rate} --noise:10`);
        // Against the plain rnd.wav at the same place: what differs is the
        // noise, whose RMS is a tone's (3276.7 / sqrt 2 of 32768) less 10 dB.
        const plain = nativeWave(shortArgs, heard.rate);
        let sum = 0;
        for (let i = 0; i < heard.left.length; ++i) {
          sum += (heard.left[i] - plain.left[at + i] / 32768) ** 2 + (heard.right[i] - plain.right[at + i] / 32768) ** 2;
        }
        const rms = Math.sqrt(sum / (2 * heard.left.length));
        const expected = 3276.7 / Math.SQRT2 / 32768 * 10 ** (-10 / 20);
        const off = 20 * Math.log10(rms / expected);
        assert.ok(Math.abs(off) <= 2, `the noise heard is ${off.toFixed(2)} dB from its level`);
        // The choice is kept: on the next visit it is chosen still.
        await tapped.reload({ waitUntil: 'load' });
        assert.deepStrictEqual(await tapped.evaluate(() => [document.getElementById('noise').checked,
          document.getElementById('noise-level').value]), [true, '10']);
      } finally {
        await tapped.close();
      }
    });

    await check('Listen waits for a browser slow to start the sound, saying so, and one click starts it', async () => {
      const slow = await newPage(() => {
        // A context that the browser takes 2.5 s to start after it is first asked.
        const Real = self.AudioContext;
        self.AudioContext = class extends Real {
          get state() { return this.startsAt !== undefined && performance.now() >= this.startsAt ? super.state : 'suspended'; }
          get currentTime() { return this.state === 'running' ? super.currentTime : 0; }
          resume() {
            if (this.startsAt === undefined) this.startsAt = performance.now() + 2500;
            return new Promise((resolve) => setTimeout(resolve, this.startsAt - performance.now())).then(() => super.resume());
          }
        };
      });
      try {
        await slow.reload({ waitUntil: 'load' });
        await makeSession(slow, short);
        await slow.evaluate(() => {
          self.startingSeen = false;
          const line = document.getElementById('player-now');
          new MutationObserver(() => {
            if (line.textContent === 'Starting the sound…') self.startingSeen = true;
          }).observe(line, { childList: true, characterData: true, subtree: true });
        });
        await slow.click('#listen');
        await slow.waitForFunction(() => /^Now at /.test(document.getElementById('player-now').textContent) ||
          !document.getElementById('player-problem').hidden, { timeout: 15000 });
        assert.strictEqual(await slow.$eval('#player-problem', (problem) => problem.hidden), true, 'no problem said');
        assert.strictEqual(await slow.evaluate(() => self.startingSeen), true, '"Starting the sound…" while it started');
        assert.strictEqual(await textOf(slow, 'listen'), 'Pause');
      } finally {
        await slow.close();
      }
    });

    await check('one click on Listen starts the sound, in fresh browsers, time after time', async () => {
      for (let round = 1; round <= 3; ++round) {
        const fresh = await harness.start();
        try {
          const first = await fresh.newPage([origin + '/', 'data:', 'blob:'], { width: 1280, height: 900 });
          await first.evaluateOnNewDocument(tapAudio);
          await first.goto(origin + '/', { waitUntil: 'load' });
          await makeSession(first, { seed: String(4000 + round), minutes: '1' });
          await listen(first);
          assert.strictEqual(await textOf(first, 'listen'), 'Pause', `round ${round}`);
          await fresh.assertClean();
        } finally {
          await fresh.close();
        }
      }
    });

    await check('where the browser lists no sound device, the page says no sound can be heard', async () => {
      const deaf = await newPage(() => {
        navigator.mediaDevices.enumerateDevices = async () => [];
      });
      try {
        await makeSession(deaf, { seed: '77', minutes: '1' });
        await deaf.click('#listen');
        await deaf.waitForFunction(() => !document.getElementById('player-problem').hidden, { timeout: 15000 });
        assert.match(await textOf(deaf, 'player-problem'), /^No sound can be heard: this browser has no sound device/);
        assert.strictEqual(await textOf(deaf, 'listen'), 'Listen');
      } finally {
        await deaf.close();
      }
    }, ['sinkId']);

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
      // What a person meets: the memory once the engine has had its chance
      // to free what it may, paused, the least of five figures a second
      // apart; then play goes on.
      const settled = async () => {
        await fast.click('#listen'); // Pause
        await fast.evaluate(() => { self.audioSeen.previousEnd = null; }); // what follows starts somewhere new
        const figures = [];
        for (let i = 0; i < 5; ++i) {
          await sleep(1000);
          figures.push(browser.memory());
        }
        resident.push(Math.min(...figures));
        if (cdp !== null) {
          await cdp.send('HeapProfiler.collectGarbage');
          heap.push((await cdp.send('Runtime.getHeapUsage')).usedSize);
        }
      };
      for (let second = 0; second < 30; ++second) {
        await sleep(1000);
        live.push(await fast.evaluate(() => self.audioSeen.live));
        if (second === 5 || second === 29) await settled();
        if (second === 5) await fast.click('#listen'); // on from where it was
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

    await check('where the audio context never starts, the page waits several seconds, then says so, and the button is Listen again', async () => {
      const silent = await newPage(silentAudio);
      await makeSession(silent, { seed: '31', minutes: '2' });
      assert.strictEqual(await silent.$eval('#player-problem', (p) => p.hidden), true, 'nothing said before Listen');
      await silent.click('#listen');
      assert.strictEqual(await textOf(silent, 'listen'), 'Pause', 'Pause while it tries');
      // The page waits for the context for several seconds (a real one may
      // take two to start), saying so; this waits up to fifteen.
      await sleep(3000);
      assert.strictEqual(await silent.$eval('#player-problem', (p) => p.hidden), true, 'nothing said after 3 s');
      assert.strictEqual(await textOf(silent, 'player-now'), 'Starting the sound…');
      await silent.waitForFunction(() => !document.getElementById('player-problem').hidden, { timeout: 15000 });
      assert.match(await textOf(silent, 'player-problem'), /^Sound could not start in this browser\. .*try/);
      assert.strictEqual(await textOf(silent, 'listen'), 'Listen');
      const [heard] = await timesShown(silent);
      assert.strictEqual(heard, 0, 'no time heard');
      // Listen again tries again, and says so again.
      await silent.click('#listen');
      assert.strictEqual(await silent.$eval('#player-problem', (p) => p.hidden), true, 'the message goes while it tries');
      await silent.waitForFunction(() => !document.getElementById('player-problem').hidden, { timeout: 15000 });
      assert.strictEqual(await textOf(silent, 'listen'), 'Listen');
      assert.deepStrictEqual(await accessibilityViolations(silent), []);
      await silent.close();
    });

    await check('the page opened from its folder, with no worker, plays too', async () => {
      const local = await newPage(tapAudio, 'file://' + path.join(site, 'index.html'));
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
