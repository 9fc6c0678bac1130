// The player's audio engine: it plays the samples the core renders, a few
// seconds ahead, in buffers scheduled back to back on the audio context's
// clock, so that play is gapless over any length while only a few buffers
// are ever held. It knows nothing of the page; the controller tells the
// player's view what it reports.
const VOLUME_START_DB = -20; // the volume slider's first value
const AHEAD = 6; // seconds of sound scheduled ahead of what is heard
const PIECE = 2; // seconds rendered at a time
// The first piece is short, so that it is rendered at once, and plays as
// soon as it is there, a moment ahead of the context's clock so that its
// start is not already past when the audio thread reaches it.
const FIRST_PIECE = 0.25;
const LEAD = 0.01;
const TICK = 250; // milliseconds between showings of the time
const START_LIMIT = 1000; // milliseconds the audio context has to start running after Listen

// Plays a session's tone track from the samples render(part) resolves to
// (renderTones' result for part {args, clock, start, seconds,
// sampleRate}). Its events: 'time' (detail: seconds), where the sound is,
// four times a second while it plays; 'end', it reached the end by
// itself; 'cannot-start', the audio context is not running a second after
// Listen (a browser with no sound device: its resume() never settles).
export class TonePlayback extends EventTarget {
  constructor({ render }) {
    super();
    this.render = render;
    this.context = null;
    this.gain = null;
    this.volume = 10 ** (VOLUME_START_DB / 20);
    this.session = null; // {args, clock, seconds}
    this.sources = new Set();
    this.generation = 0; // what a reply was asked for; an older one is dropped
    this.playing = false;
    this.timer = null;
    this.frame = null;
    this.stretches = []; // what each ear hears over the samples scheduled, as the core gives it
  }

  // The core's stretch of the tone track at seconds, among those scheduled, or null.
  stretchAt(seconds) {
    return this.stretches.find((stretch) => stretch.start <= seconds && seconds < stretch.end) || null;
  }

  // A new session to play, stopped at its start. session: {args, clock, seconds}.
  load(session) {
    this.stop();
    this.session = session;
  }

  // Starts the sound at from seconds. Call it from the person's click, so
  // that the browser lets the context start.
  play(from) {
    if (this.session === null) return;
    this.stopSources();
    if (this.context === null) {
      this.context = new AudioContext({ latencyHint: 'playback' });
      this.gain = this.context.createGain();
      this.gain.gain.value = this.volume;
      this.gain.connect(this.context.destination);
    }
    this.context.resume().catch(() => {}); // a context the browser will not start stays silent
    const rate = this.context.sampleRate;
    this.playing = true;
    const generation = ++this.generation;
    // A second of the page's own time: where the page was held up meanwhile
    // (the core rendering on the page, with no worker), the context is
    // given a moment more to say it runs.
    clearTimeout(this.startCheck);
    let due = performance.now() + START_LIMIT;
    const checkStart = () => {
      if (!this.playing || generation !== this.generation || this.context.state === 'running') return;
      if (performance.now() - due > 100) {
        due = performance.now() + 250;
        this.startCheck = setTimeout(checkStart, 250);
        return;
      }
      this.pause();
      this.dispatchEvent(new CustomEvent('cannot-start'));
    };
    this.startCheck = setTimeout(checkStart, START_LIMIT);
    this.rate = rate;
    this.firstSample = Math.round(from * rate);
    this.nextSample = this.firstSample;
    this.lastSample = Math.round(this.session.seconds * rate);
    this.startsAt = null; // set when the first piece comes
    this.asked = 0;
    this.pump(generation);
    clearInterval(this.timer);
    this.timer = setInterval(() => this.pump(generation), 500);
    // The time is shown four times a second: the playhead moves a pixel
    // in seconds, and drawing every frame would cost the page its CPU.
    const tick = () => {
      if (!this.playing || generation !== this.generation) return;
      const now = this.time;
      this.dispatchEvent(new CustomEvent('time', { detail: now }));
      if (now >= this.session.seconds) {
        this.pause();
        this.dispatchEvent(new CustomEvent('end'));
        return;
      }
      this.frame = setTimeout(tick, TICK);
    };
    clearTimeout(this.frame);
    this.frame = setTimeout(tick, TICK);
  }

  // Where the sound is, in seconds from the session's start.
  get time() {
    if (!this.playing) return this.pausedAt || 0;
    const played = this.startsAt === null ? 0 : Math.max(0, this.context.currentTime - this.startsAt);
    return Math.min(this.session.seconds, this.firstSample / this.rate + played);
  }

  // Asks for the next pieces until AHEAD seconds are scheduled, two at a time.
  pump(generation) {
    if (!this.playing || generation !== this.generation) return;
    const startsAt = this.startsAt === null ? this.context.currentTime : this.startsAt;
    const scheduledUntil = startsAt + (this.nextSample - this.firstSample) / this.rate;
    if (this.nextSample >= this.lastSample || this.asked >= 2 ||
        scheduledUntil > this.context.currentTime + AHEAD) return;
    const start = this.nextSample;
    const piece = start === this.firstSample ? FIRST_PIECE : PIECE;
    const frames = Math.min(Math.round(piece * this.rate), this.lastSample - start);
    this.nextSample += frames;
    ++this.asked;
    const part = { args: this.session.args, clock: this.session.clock, start: start / this.rate,
      seconds: frames / this.rate, sampleRate: this.rate };
    this.render(part).then((samples) => {
      if (generation !== this.generation) return;
      --this.asked;
      this.schedule(samples, start);
      // The stretches of the last minute or so are kept, those of pieces long played let go.
      const from = start / this.rate - 60;
      this.stretches = this.stretches.filter((stretch) => stretch.end > from).concat(samples.stretches || []);
      this.pump(generation);
    }, () => {
      if (generation === this.generation) this.pause();
    });
    this.pump(generation);
  }

  schedule({ left, right }, start) {
    const buffer = this.context.createBuffer(2, left.length, this.rate);
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain);
    source.onended = () => {
      source.disconnect();
      this.sources.delete(source);
    };
    this.sources.add(source);
    if (this.startsAt === null) this.startsAt = this.context.currentTime + LEAD;
    source.start(this.startsAt + (start - this.firstSample) / this.rate);
  }

  stopSources() {
    ++this.generation;
    this.stretches = [];
    for (const source of this.sources) {
      source.onended = null;
      source.stop();
      source.disconnect();
    }
    this.sources.clear();
    clearInterval(this.timer);
    clearTimeout(this.frame);
    clearTimeout(this.startCheck);
  }

  // Stops the sound at once, keeping the place.
  pause() {
    if (this.playing) this.pausedAt = this.time;
    this.playing = false;
    this.stopSources();
    if (this.context !== null) this.context.suspend().catch(() => {});
  }

  // Moves to seconds, playing on from there if it was playing.
  seek(seconds) {
    if (this.playing) this.play(seconds);
    else this.pausedAt = seconds;
  }

  // Stops the sound at once and goes back to the start.
  stop() {
    this.pause();
    this.pausedAt = 0;
  }

  setVolume(gain) {
    this.volume = gain;
    if (this.gain !== null) this.gain.gain.setTargetAtTime(gain, this.context.currentTime, 0.02);
  }
}
