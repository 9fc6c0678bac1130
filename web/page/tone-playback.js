// The player's audio engine: it plays rnd.wav's own samples, as the core
// makes them at the audio context's rate, a few seconds ahead, in buffers
// scheduled back to back on the audio context's clock, so that play is
// gapless over any length while only a few buffers are ever held. Every
// start and stop that is not at a zero is faded over a few milliseconds on
// the audio clock; the end is rnd.wav's own, its run-on to the zero. It
// knows nothing of the page; the controller tells the player's view what
// it reports.
const AHEAD = 6; // seconds of sound scheduled ahead of what is heard
const PIECE = 2; // seconds asked for at a time
// The piece at the place the player stands, asked for before Listen, so
// that the first sound needs no wait for the core.
const READY_PIECE = 1;
// The first piece is scheduled a moment ahead of the context's clock, so
// that its start is not already past when the audio thread reaches it.
const LEAD = 0.01;
// A fade in or out, in seconds: short enough to be heard as a plain start
// or stop, long enough that the step it makes is far below a click.
const FADE = 0.005;
// How far ahead of the context's clock the fade of a stop begins.
const HALT_LEAD = 0.03;
const TICK = 250; // milliseconds between showings of the time
// How long Listen waits for the audio context to run and its clock to move
// before it says that no sound could start. Firefox takes up to a second
// or two to open a sound device, Chromium over a sound server as long.
const START_LIMIT = 8000;
const START_POLL = 50;
// A paused context is suspended after this long, so that an idle page
// keeps no sound device busy; the next Listen starts it again.
const IDLE_SUSPEND = 120000;
// The rates rnd.wav has, and the one asked for where the device's is none of them.
const LOWEST_RATE = 8000;
const HIGHEST_RATE = 192000;
const FALLBACK_RATE = 48000;

// The loudest sample, as a fraction of full scale, that rnd.wav can hold:
// the tones peak at a tenth of the highest 16-bit value (3277); pink noise
// noise dB below them (or null for none) has an RMS of a tone's (3276.7
// over the square root of 2) less that, and a peak of at most the square
// root of 45 times its RMS, as the manual gives them.
export function loudestSample(noise) {
  const tone = 3277;
  const noisePeak = noise === null ? 0 : Math.sqrt(45) * (3276.7 / Math.SQRT2) * 10 ** (-noise / 20);
  return (tone + Math.ceil(noisePeak) + 1) / 32768;
}

// Plays a session's rnd.wav from the samples samples(part) resolves to
// (part {args, clock, sampleRate, start, frames}, start and frames in
// frames; the answer {left, right, frames, stretches}: the two ears'
// samples, how many of the frames lie within rnd.wav, and the core's
// stretches of what each ear hears there). Its events: 'time' (detail:
// seconds), where the sound is, four times a second while it plays, and
// once the place chosen while paused is known; 'starting', Listen waits
// for the browser to start the sound; 'started', the sound runs; 'end',
// it reached rnd.wav's end by itself; 'cannot-start' (detail: 'no-start'
// or 'no-output'), the audio context did not run within several seconds
// of Listen, or runs where no sound can come out (its clock does not
// move, or the browser lists no output device).
export class TonePlayback extends EventTarget {
  constructor({ samples }) {
    super();
    this.samples = samples;
    this.context = null;
    this.volumeNode = null;
    this.asked = 1; // the gain the volume asks for; 1 is rnd.wav's own level
    this.noise = null; // the noise's level under the tones, or null
    this.ceiling = 1 / loudestSample(null);
    this.session = null; // {args, clock, seconds}
    this.sources = new Set();
    this.fade = null; // the gain that fades the sound of this play in and out
    this.fadedInBy = 0; // when its fade in is over, on the context's clock
    this.haltedUntil = 0; // when the fade of the last stop is over
    this.generation = 0; // what a reply was asked for; an older one is dropped
    this.playing = false;
    this.pausedAt = 0;
    this.timers = {};
    this.stretches = []; // what each ear hears over the samples scheduled, as the core gives it
    this.ready = null; // {key, start, frames, reply, answer} of the piece at the place paused at
    this.clockMoves = false; // the context's clock was seen to move since it last ran
    this.noOutput = null; // the browser lists no output device: true, false, or not known
  }

  // The core's stretch of the tone track at seconds, among those known, or null.
  stretchAt(seconds) {
    const known = this.playing || this.ready === null || !this.ready.answer
      ? this.stretches : this.ready.answer.stretches || [];
    return known.find((stretch) => stretch.start <= seconds && seconds < stretch.end) || null;
  }

  // A new session to play, stopped at its start. session: {args, clock,
  // seconds}, args those of rnd.wav's samples.
  load(session) {
    this.stop();
    this.session = session;
    this.ready = null;
  }

  // The same session with other arguments for its samples (the noise
  // chosen or not): what plays goes on from where it is, faded across.
  setArgs(args) {
    if (this.session === null) return;
    this.session = { ...this.session, args };
    this.ready = null;
    this.setCeiling();
    if (this.playing) this.play(this.time);
    else this.prepare();
  }

  // The noise under the tones, in dB below them, or null: the volume is
  // held where the loudest sample would reach full scale.
  setNoise(noise) {
    this.noise = noise;
    this.setCeiling();
  }

  setCeiling() {
    this.ceiling = 1 / loudestSample(this.noise);
    this.applyVolume();
  }

  // The gain that plays: the one asked for, held at the ceiling.
  get gain() {
    return Math.min(this.asked, this.ceiling);
  }

  // Opens the sound device ahead of any session, while the person types or
  // at Generate (a browser lets a page start its sound once the person has
  // used it), since some take a second or two to open one.
  warmUp() {
    if (!this.makeContext()) return;
    if (this.context.state !== 'running' && !this.playing) this.context.resume().catch(() => {});
    this.watchClock();
    this.idleSoon();
  }

  // Readies the sound while the person has not asked for it yet: the
  // audio context made (and so the sound device opened), and the samples
  // at the place paused at asked for, so that Listen sounds at once.
  prepare() {
    if (this.session === null || !this.makeContext()) return;
    if (this.context.state !== 'running') this.context.resume().catch(() => {});
    this.watchClock();
    const key = this.keyOf();
    const start = Math.round(this.pausedAt * this.rate);
    if (this.ready !== null && this.ready.key === key && this.ready.start === start) return;
    const frames = Math.round(READY_PIECE * this.rate);
    const ready = { key, start, frames, answer: null };
    ready.reply = this.samples(this.partOf(start, frames));
    ready.reply.then((answer) => {
      ready.answer = answer;
      if (this.ready === ready && !this.playing) this.tell('time', this.pausedAt);
    }, () => {
      if (this.ready === ready) this.ready = null;
    });
    this.ready = ready;
    this.idleSoon();
  }

  // Resolves once the samples at the place paused at are in (or could not be had).
  get prepared() {
    return this.ready === null ? Promise.resolve() : this.ready.reply.then(() => {}, () => {});
  }

  keyOf() {
    return JSON.stringify([this.session.args, this.session.clock, this.rate]);
  }

  partOf(start, frames) {
    return { args: this.session.args, clock: this.session.clock, sampleRate: this.rate, start, frames };
  }

  // The audio context, made once, at a rate rnd.wav has. False where the
  // browser has none.
  makeContext() {
    if (this.context !== null) return true;
    if (typeof AudioContext !== 'function') return false;
    try {
      this.context = new AudioContext({ latencyHint: 'playback' });
      if (this.context.sampleRate < LOWEST_RATE || this.context.sampleRate > HIGHEST_RATE) {
        this.context.close().catch(() => {});
        this.context = new AudioContext({ latencyHint: 'playback', sampleRate: FALLBACK_RATE });
      }
    } catch (error) {
      this.context = null;
      return false;
    }
    this.rate = this.context.sampleRate;
    this.volumeNode = this.context.createGain();
    this.volumeNode.gain.value = this.gain;
    this.volumeNode.connect(this.context.destination);
    this.checkOutput();
    return true;
  }

  // Where the browser lets a page choose its output (AudioContext.sinkId),
  // it lists the output devices it has: none listed, no sound can come out.
  checkOutput() {
    const devices = typeof navigator === 'object' && navigator.mediaDevices;
    if (!('sinkId' in this.context) || !devices || typeof devices.enumerateDevices !== 'function') return;
    devices.enumerateDevices().then((found) => {
      this.noOutput = !found.some((device) => device.kind === 'audiooutput');
    }, () => {});
  }

  // Notes when the context's clock moves: a context that says it runs may
  // not have its device open yet (its clock then stands still).
  watchClock() {
    clearTimeout(this.timers.clock);
    if (this.clockMoves) return;
    let seen = null;
    const until = performance.now() + 2 * START_LIMIT;
    const look = () => {
      if (performance.now() > until) return; // looked at again at the next Listen
      if (this.context.state !== 'running') seen = null;
      else if (seen === null) seen = this.context.currentTime;
      else if (this.context.currentTime > seen) {
        this.clockMoves = true;
        return;
      }
      this.timers.clock = setTimeout(look, START_POLL);
    };
    look();
  }

  // Starts the sound at from seconds. Call it from the person's click, so
  // that the browser lets the context start.
  play(from) {
    if (this.session === null) return;
    this.halt();
    if (!this.makeContext()) {
      this.tell('cannot-start', 'no-start');
      return;
    }
    this.playing = true;
    this.pausedAt = from;
    this.firstSample = Math.round(from * this.rate);
    this.startsAt = null; // set when the first piece is scheduled
    const generation = ++this.generation;
    clearTimeout(this.timers.idle);
    if (this.context.state !== 'running') {
      this.context.resume().catch(() => {}); // a context the browser will not start stays silent
      this.clockMoves = false;
    }
    this.watchClock();
    if (this.context.state === 'running' && this.clockMoves && this.noOutput !== true) this.begin(generation);
    else this.waitForStart(generation);
  }

  // Waits for the context to run and its clock to move, up to START_LIMIT
  // of the page's own time: where the page was held up meanwhile (the core
  // making samples on the page, with no worker), the context is given a
  // moment more.
  waitForStart(generation) {
    this.tell('starting');
    let waited = 0;
    let last = performance.now();
    const look = () => {
      if (!this.playing || generation !== this.generation) return;
      const now = performance.now();
      waited += Math.min(now - last, 2 * START_POLL);
      last = now;
      if (this.noOutput === true) this.cannotStart('no-output');
      else if (this.context.state === 'running' && this.clockMoves) this.begin(generation);
      else if (waited >= START_LIMIT) this.cannotStart(this.context.state === 'running' ? 'no-output' : 'no-start');
      else this.timers.start = setTimeout(look, START_POLL);
    };
    this.timers.start = setTimeout(look, START_POLL);
  }

  cannotStart(why) {
    this.pause();
    this.tell('cannot-start', why);
  }

  // The sound of this play: its fade, its pieces asked for, its time shown.
  begin(generation) {
    this.tell('started');
    this.nextSample = this.firstSample;
    this.endSample = null; // known once a piece reaches rnd.wav's end
    this.waiting = 0;
    this.fade = this.context.createGain();
    // A start at the file's first frame is at a zero; anywhere else it fades in.
    this.fade.gain.value = this.firstSample === 0 ? 1 : 0;
    this.fade.connect(this.volumeNode);
    this.pump(generation);
    this.timers.pump = setInterval(() => this.pump(generation), 500);
    // The time is shown four times a second: the playhead moves a pixel
    // in seconds, and drawing every frame would cost the page its CPU.
    const tick = () => {
      if (!this.playing || generation !== this.generation) return;
      this.tell('time', this.time);
      if (this.endSample !== null && this.startsAt !== null &&
        this.context.currentTime >= this.startsAt + (this.endSample - this.firstSample) / this.rate) {
        this.finish();
        return;
      }
      this.timers.frame = setTimeout(tick, TICK);
    };
    this.timers.frame = setTimeout(tick, TICK);
  }

  // Where the sound is, in seconds from the session's start.
  get time() {
    if (!this.playing) return this.pausedAt;
    const played = this.startsAt === null ? 0 : Math.max(0, this.context.currentTime - this.startsAt);
    return Math.min(this.session.seconds, this.firstSample / this.rate + played);
  }

  // Asks for the next pieces until AHEAD seconds are scheduled, two at a time.
  pump(generation) {
    if (!this.playing || generation !== this.generation || this.fade === null) return;
    const startsAt = this.startsAt === null ? this.context.currentTime : this.startsAt;
    const scheduledUntil = startsAt + (this.nextSample - this.firstSample) / this.rate;
    if ((this.endSample !== null && this.nextSample >= this.endSample) || this.waiting >= 2 ||
        scheduledUntil > this.context.currentTime + AHEAD) return;
    const start = this.nextSample;
    const reply = this.takeReady(start) || { frames: Math.round(PIECE * this.rate), reply: null };
    const { frames } = reply;
    const asked = reply.reply || this.samples(this.partOf(start, frames));
    this.nextSample += frames;
    ++this.waiting;
    asked.then((answer) => {
      if (generation !== this.generation) return;
      --this.waiting;
      if (answer.frames < frames) this.endSample = Math.min(this.endSample ?? Infinity, start + answer.frames);
      if (answer.frames > 0) this.schedule(answer, start, answer.frames);
      // The stretches of the last minute or so are kept, those of pieces long played let go.
      const from = start / this.rate - 60;
      this.stretches = this.stretches.filter((stretch) => stretch.end > from).concat(answer.stretches || []);
      this.pump(generation);
    }, () => {
      if (generation === this.generation) this.pause();
    });
    this.pump(generation);
  }

  // The piece asked for before Listen, where it starts at start.
  takeReady(start) {
    const ready = this.ready;
    if (ready === null || ready.key !== this.keyOf() || ready.start !== start) return null;
    this.ready = null;
    return ready;
  }

  // Schedules frames of the samples as the piece at frame start.
  schedule({ left, right }, start, frames) {
    const buffer = this.context.createBuffer(2, frames, this.rate);
    buffer.copyToChannel(frames === left.length ? left : left.subarray(0, frames), 0);
    buffer.copyToChannel(frames === right.length ? right : right.subarray(0, frames), 1);
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.fade);
    source.onended = () => {
      source.disconnect();
      this.sources.delete(source);
    };
    this.sources.add(source);
    if (this.startsAt === null) {
      // After a stop, a moment of silence, as long as a fade, between the two.
      this.startsAt = Math.max(this.context.currentTime + LEAD, this.haltedUntil + FADE);
      this.fadedInBy = this.startsAt;
      if (this.firstSample !== 0) {
        this.fade.gain.setValueAtTime(0, this.startsAt);
        this.fade.gain.linearRampToValueAtTime(1, this.startsAt + FADE);
        this.fadedInBy = this.startsAt + FADE;
      }
    }
    source.start(this.startsAt + (start - this.firstSample) / this.rate);
  }

  // Stops what plays: faded out over FADE from the context's clock on, its
  // buffers stopped at the fade's end and let go.
  halt() {
    ++this.generation;
    this.stretches = [];
    for (const name of ['pump', 'frame', 'start']) {
      clearInterval(this.timers[name]);
      clearTimeout(this.timers[name]);
    }
    if (this.fade !== null) {
      // The fade begins a moment ahead of the context's clock as the page
      // reads it, which the audio thread may already have rendered past (a
      // busy Firefox renders well ahead): a fade that began in the past would
      // be no fade at all. Its gain there is whole, but within the fade in of
      // a start just made.
      const from = this.context.currentTime + HALT_LEAD;
      const end = from + FADE;
      const { gain } = this.fade;
      const held = Math.min(1, Math.max(0, 1 - (this.fadedInBy - from) / FADE));
      gain.cancelScheduledValues(from);
      gain.setValueAtTime(held, from);
      gain.linearRampToValueAtTime(0, end);
      for (const source of this.sources) source.stop(end);
      this.haltedUntil = end; // what plays next starts after it
      const fade = this.fade;
      setTimeout(() => fade.disconnect(), (HALT_LEAD + FADE) * 1000 + 200);
      this.fade = null;
    }
    this.sources.clear();
  }

  // Stops the sound (faded out), keeping the place.
  pause() {
    if (this.playing) this.pausedAt = this.time;
    this.playing = false;
    this.halt();
    this.idleSoon();
  }

  // rnd.wav's end reached: its last samples played out to their zero.
  finish() {
    this.pausedAt = this.session.seconds;
    this.playing = false;
    ++this.generation;
    clearInterval(this.timers.pump);
    const fade = this.fade;
    this.fade = null;
    this.sources.clear(); // each has ended, or ends with the file's last sample
    if (fade !== null) setTimeout(() => fade.disconnect(), 1000);
    this.idleSoon();
    this.tell('end');
  }

  // A context left paused is suspended after a while.
  idleSoon() {
    clearTimeout(this.timers.idle);
    if (this.context === null) return;
    this.timers.idle = setTimeout(() => {
      if (this.playing || this.context.state !== 'running') return;
      this.context.suspend().catch(() => {});
      this.clockMoves = false;
    }, IDLE_SUSPEND);
  }

  // Moves to seconds, playing on from there if it was playing; the place
  // is made ready while paused.
  seek(seconds) {
    if (this.playing) this.play(seconds);
    else {
      this.pausedAt = seconds;
      this.prepare();
    }
  }

  // Stops the sound and goes back to the start.
  stop() {
    this.pause();
    this.pausedAt = 0;
  }

  // The gain the volume asks for, 1 for rnd.wav's own level. Returns the
  // gain that plays, held where the loudest sample would reach full scale.
  setVolume(gain) {
    this.asked = gain;
    this.applyVolume();
    return this.gain;
  }

  applyVolume() {
    if (this.volumeNode !== null) this.volumeNode.gain.setTargetAtTime(this.gain, this.context.currentTime, 0.02);
  }

  tell(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }
}
