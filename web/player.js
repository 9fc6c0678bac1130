// The player: what a person sees and does to hear the session's tone track
// (Listen and Pause, the position slider, the time, the volume, the
// playhead over the picture that can be clicked or dragged, and the phone's
// lock screen), and the playing itself. Player owns its piece of the page
// and reports what the person does through the callbacks it is given;
// TonePlayback plays the samples the core renders, a few seconds ahead, in
// buffers scheduled back to back on the audio context's clock, so that play
// is gapless over any length while only a few buffers are ever held. The
// controller wires the two. Nothing here changes any colour or brightness
// while it plays: only the playhead moves, and the time's text changes.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);

  const VOLUME_START_DB = -20;
  const KEY_STEP = 10; // seconds an arrow key moves the position

  // m:ss, or h:mm:ss from an hour on.
  function clockText(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    const s = String(whole % 60).padStart(2, '0');
    const m = Math.floor(whole / 60) % 60;
    const h = Math.floor(whole / 3600);
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }

  // Where the picture's panels are, as the core gives them (its geometry:
  // the time axis from left, minute 0, to right, the last of its minutes;
  // the panels from top to bottom; the picture's width and height, all in
  // the picture's own units), as the player places its playhead and maps a
  // point to a time.
  function panelsOf(geometry) {
    if (geometry === null || !geometry.panels) return null;
    return { left: geometry.left, width: geometry.right - geometry.left, top: geometry.top,
      bottom: geometry.bottom, pictureWidth: geometry.width, pictureHeight: geometry.height,
      axisSeconds: geometry.minutes * 60 };
  }

  class Player {
    // onListen(from), onPause(), onSeek(seconds), onVolume(gain): what the
    // person asked for.
    // onPlace(seconds): the place shown changed (while playing, or chosen).
    constructor({ onListen, onPause, onSeek, onVolume, onPlace = () => {} }) {
      this.callbacks = { onListen, onPause, onSeek, onVolume, onPlace };
      this.length = 0;
      this.panels = null;
      this.playing = false;
      this.time = 0;
      this.dragging = false;
      $('listen').addEventListener('click', () => this.toggle());
      const position = $('position');
      position.addEventListener('keydown', (event) => this.stepKey(event));
      position.addEventListener('input', () => this.showTime(Number(position.value), true));
      position.addEventListener('change', () => this.seek(Number(position.value)));
      $('volume').addEventListener('input', () => this.volumeChanged());
      // A mouse clicks or drags anywhere on the picture. A finger that moves
      // is a swipe, which the browser turns into scrolling (and cancels the
      // pointer); only a tap, or a drag from the playhead, moves the position.
      const scrub = $('scrub');
      const TAP_SLOP = 10; // CSS pixels a tap may wander
      this.tap = null; // {id, x, y} of a finger down that may be a tap
      scrub.addEventListener('pointerdown', (event) => {
        if (event.button !== 0) return;
        if (event.pointerType !== 'mouse' && event.target !== $('playhead')) {
          this.tap = { id: event.pointerId, x: event.clientX, y: event.clientY };
          return;
        }
        scrub.setPointerCapture(event.pointerId);
        this.dragging = true;
        this.showTime(this.timeAt(event), true);
        event.preventDefault();
      });
      scrub.addEventListener('pointermove', (event) => {
        if (this.dragging) this.showTime(this.timeAt(event), true);
        else if (this.tap !== null && this.tap.id === event.pointerId &&
          Math.hypot(event.clientX - this.tap.x, event.clientY - this.tap.y) > TAP_SLOP) this.tap = null;
      });
      const release = (event) => {
        const tapped = this.tap !== null && this.tap.id === event.pointerId;
        this.tap = null;
        if (tapped) this.seek(this.timeAt(event));
        if (!this.dragging) return;
        this.dragging = false;
        this.seek(this.timeAt(event));
      };
      scrub.addEventListener('pointerup', release);
      scrub.addEventListener('pointercancel', () => {
        this.tap = null;
        if (!this.dragging) return;
        this.dragging = false;
        this.showTime(this.time);
      });
      if (typeof ResizeObserver === 'function') {
        new ResizeObserver(() => this.fitScrub()).observe($('picture'));
      }
      this.mediaSession();
    }

    // Shows the player for a new session, at its start and paused. session:
    // {seconds, silent, oneEar} of its tone track, the picture's geometry
    // as the core gives it (or null), and title, the session's name for the
    // lock screen.
    show({ seconds, silent, oneEar, geometry, title }) {
      this.length = seconds;
      this.title = title;
      this.panels = panelsOf(geometry);
      this.playing = false;
      const position = $('position');
      position.max = String(Math.max(1, Math.ceil(seconds)));
      $('scrub').hidden = this.panels === null;
      $('player-silence').textContent = this.silenceText(seconds, silent, oneEar);
      this.showNow('');
      $('player').hidden = false;
      this.showPlaying(false);
      this.showTime(0);
      this.fitScrub();
      this.volumeChanged();
    }

    // What is heard now, in words, under the controls.
    showNow(text) {
      if ($('player-now').textContent !== text) $('player-now').textContent = text;
    }

    hide() {
      $('player').hidden = true;
      $('scrub').hidden = true;
    }

    // The browser would not start the sound: said, with what to try; the
    // button is Listen again.
    showCannotStart() {
      this.showPlaying(false);
      $('player-problem').textContent = 'Sound could not start in this browser. Check that a sound device is ' +
        'connected and not in use by another program, then click Listen again; or try another browser.';
      $('player-problem').hidden = false;
    }

    silenceText(seconds, silent, oneEar) {
      const whole = `The session's tone track is ${clockText(seconds)} long.`;
      if (silent < 0.5 && oneEar < 0.5) return `${whole} Both ears have a tone all through it.`;
      const parts = [];
      if (silent >= 0.5) parts.push(`${clockText(silent)} of it is silent`);
      if (oneEar >= 0.5) parts.push(`${clockText(oneEar)} has a tone in one ear only`);
      return `${whole} ${parts.join(', and ')}: a frequency there is below 20 Hz, or too high ` +
        'for the browser to play.';
    }

    // Playing or paused, as the button and the lock screen show it.
    showPlaying(playing) {
      this.playing = playing;
      if (playing) $('player-problem').hidden = true;
      $('listen').textContent = playing ? 'Pause' : 'Listen';
      $('listen').setAttribute('aria-label', playing ? 'Pause' : 'Listen to the tone track');
      if (navigator.mediaSession) navigator.mediaSession.playbackState = playing ? 'playing' : 'paused';
      this.positionState();
    }

    // The position, in the time text, the slider and the playhead. preview:
    // the person is choosing a place, which is not yet where the sound is.
    showTime(seconds, preview = false) {
      const time = Math.min(this.length, Math.max(0, seconds));
      if (!preview) this.time = time;
      if (this.dragging && !preview) return; // the playhead stays under the finger
      const text = `${clockText(time)} of ${clockText(this.length)}`;
      if ($('player-time').textContent !== text) $('player-time').textContent = text;
      const position = $('position');
      if (document.activeElement !== position || !preview) position.value = String(Math.floor(time));
      position.setAttribute('aria-valuetext', text);
      this.callbacks.onPlace(time);
      if (this.panels !== null) {
        const p = this.panels;
        const x = p.left + (time / p.axisSeconds) * p.width;
        $('playhead').style.left = `${(Math.min(x, p.pictureWidth - 1) / p.pictureWidth) * 100}%`;
        $('playhead').style.top = `${(p.top / p.pictureHeight) * 100}%`;
        $('playhead').style.height = `${((p.bottom - p.top) / p.pictureHeight) * 100}%`;
      }
    }

    toggle() {
      if (this.playing) this.callbacks.onPause();
      else this.callbacks.onListen(this.time >= this.length ? 0 : this.time);
    }

    seek(seconds) {
      const time = Math.min(this.length, Math.max(0, seconds));
      this.showTime(time);
      this.callbacks.onSeek(time);
      this.positionState();
    }

    stepKey(event) {
      const steps = { ArrowLeft: -KEY_STEP, ArrowDown: -KEY_STEP, ArrowRight: KEY_STEP, ArrowUp: KEY_STEP,
        PageDown: -60, PageUp: 60 };
      if (!(event.key in steps)) return;
      event.preventDefault();
      this.seek(this.time + steps[event.key]);
    }

    // The session's time under the pointer, on the picture's time axis.
    timeAt(event) {
      const box = $('scrub').getBoundingClientRect();
      const p = this.panels;
      const x = ((event.clientX - box.left) / box.width) * p.pictureWidth;
      return Math.min(this.length, Math.max(0, ((x - p.left) / p.width) * p.axisSeconds));
    }

    // The layer that takes clicks lies over the picture as it is drawn.
    fitScrub() {
      const image = $('picture');
      $('scrub').style.width = `${image.offsetWidth}px`;
      $('scrub').style.height = `${image.offsetHeight}px`;
    }

    volumeChanged() {
      const db = Number($('volume').value);
      $('volume').setAttribute('aria-valuetext', `${db} dB`);
      $('volume-text').textContent = `${db} dB`;
      this.callbacks.onVolume(10 ** (db / 20));
    }

    // The lock screen and the media keys, where the browser offers them.
    mediaSession() {
      const session = navigator.mediaSession;
      if (!session) return;
      const handlers = {
        play: () => { if (!this.playing) this.toggle(); },
        pause: () => { if (this.playing) this.toggle(); },
        seekbackward: () => this.seek(this.time - KEY_STEP),
        seekforward: () => this.seek(this.time + KEY_STEP),
        seekto: (details) => this.seek(details.seekTime),
      };
      for (const [action, handler] of Object.entries(handlers)) {
        try {
          session.setActionHandler(action, handler);
        } catch (error) {
          // an action this browser does not know
        }
      }
    }

    positionState() {
      const session = navigator.mediaSession;
      if (!session || $('player').hidden || this.length <= 0) return;
      if (typeof MediaMetadata === 'function' && (!session.metadata || session.metadata.title !== this.title)) {
        session.metadata = new MediaMetadata({ title: this.title, artist: 'rnd', album: 'Tone track preview' });
      }
      if (typeof session.setPositionState === 'function') {
        try {
          session.setPositionState({ duration: this.length, position: this.time, playbackRate: 1 });
        } catch (error) {
          // a position the browser will not take
        }
      }
    }
  }

  const SVG = 'http://www.w3.org/2000/svg';

  // A closer look at a long session, where the picture has more segments
  // than it has room for: the beat of each segment in the minutes around
  // the playhead, drawn from the core's stretches of the tone track.
  // fetch(start, seconds) resolves to those stretches ([{start, end, left,
  // right}]) over that span.
  class DetailView {
    constructor({ fetch }) {
      this.fetch = fetch;
      this.window = null; // {from, to} drawn or asked for
      this.asked = 0;
      this.length = 0;
      this.time = 0;
    }

    // A new session: shown where its picture is too crowded to read.
    show(seconds, crowded) {
      this.length = seconds;
      this.window = null;
      ++this.asked;
      $('detail').hidden = !crowded;
      this.crowded = crowded;
      if (crowded) this.at(0);
    }

    hide() {
      ++this.asked;
      $('detail').hidden = true;
      this.crowded = false;
    }

    // The playhead is at seconds: the window follows it once it nears an edge.
    at(seconds) {
      if (!this.crowded) return;
      this.time = seconds;
      const w = this.window;
      const quarter = DETAIL_SECONDS / 4;
      const end = Math.floor(this.length);
      const nearEdge = w === null || seconds < w.from || seconds > w.to ||
        (seconds > w.to - quarter && w.to < end) || (seconds < w.from + quarter && w.from > 0);
      if (!nearEdge) {
        this.playhead();
        return;
      }
      const from = Math.max(0, Math.min(Math.round(seconds) - DETAIL_SECONDS / 2, end - DETAIL_SECONDS));
      const to = Math.min(end, from + DETAIL_SECONDS);
      this.window = { from, to };
      const asked = ++this.asked;
      this.fetch(from, to - from).then((stretches) => {
        if (asked === this.asked) this.draw(from, to, stretches);
      }, () => {});
    }

    playhead() {
      const line = $('detail-picture').querySelector('.detail-playhead');
      if (line === null || this.drawn === undefined) return;
      const x = this.drawn.x(this.time);
      line.setAttribute('x1', x);
      line.setAttribute('x2', x);
    }

    draw(from, to, stretches) {
      const svg = $('detail-picture');
      while (svg.firstChild) svg.removeChild(svg.firstChild);
      const shown = stretches.filter((stretch) => stretch.end > from && stretch.start < to);
      const beats = shown.map((stretch) => stretch.right - stretch.left);
      const low = Math.min(...beats);
      const high = Math.max(...beats);
      const [left, right, top, bottom] = [80, 990, 12, 128];
      const x = (seconds) => (left + ((Math.min(to, Math.max(from, seconds)) - from) / Math.max(1, to - from)) * (right - left)).toFixed(1);
      const y = (beat) => (bottom - (high > low ? (beat - low) / (high - low) : 0.5) * (bottom - top)).toFixed(1);
      this.drawn = { x };
      const add = (name, attributes, text) => {
        const element = document.createElementNS(SVG, name);
        for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
        if (text !== undefined) element.textContent = text;
        svg.appendChild(element);
        return element;
      };
      add('rect', { class: 'detail-frame', x: left, y: top, width: right - left, height: bottom - top });
      let steps = '';
      for (const stretch of shown) {
        const beat = y(stretch.right - stretch.left);
        steps += `${steps === '' ? 'M' : 'L'}${x(stretch.start)} ${beat}L${x(stretch.end)} ${beat}`;
      }
      if (steps !== '') add('path', { class: 'detail-beat', d: steps });
      add('text', { x: left - 6, y: top + 10, 'text-anchor': 'end' }, `${high.toFixed(1)} Hz`);
      add('text', { x: left - 6, y: bottom, 'text-anchor': 'end' }, `${low.toFixed(1)} Hz`);
      add('text', { x: left, y: bottom + 24 }, clockText(from));
      add('text', { x: right, y: bottom + 24, 'text-anchor': 'end' }, clockText(to));
      add('line', { class: 'detail-playhead', x1: x(this.time), x2: x(this.time), y1: top, y2: bottom });
      const segments = `${shown.length} ${shown.length === 1 ? 'segment' : 'segments'}`;
      $('detail-caption').textContent = shown.length === 0 ? `Around the playhead: ${clockText(from)} to ${clockText(to)}.`
        : `Around the playhead: ${clockText(from)} to ${clockText(to)}, the beat of each of its ${segments}, ` +
          `from ${low.toFixed(1)} to ${high.toFixed(1)} Hz.`;
    }
  }
  const DETAIL_SECONDS = 240; // the span of the closer look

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
  // sampleRate}). onTime(seconds) is told where the sound is, four times a
  // second while it plays; onEnd() when it reaches the end by itself;
  // onCannotStart() when the audio context is not running a second after
  // Listen (a browser with no sound device: its resume() never settles).
  class TonePlayback {
    constructor({ render, onTime, onEnd, onCannotStart }) {
      this.render = render;
      this.onTime = onTime;
      this.onEnd = onEnd;
      this.onCannotStart = onCannotStart;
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
        if (this.onCannotStart) this.onCannotStart();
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
        this.onTime(now);
        if (now >= this.session.seconds) {
          this.pause();
          this.onEnd();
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

  self.rndPage = self.rndPage || {};
  Object.assign(self.rndPage, { Player, TonePlayback, DetailView, clockText });
})();
