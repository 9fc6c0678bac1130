// The player's view: what a person sees and does to hear the session's tone
// track (Listen and Pause, the position slider, the time, the volume, what
// is heard now, the playhead over the picture that can be clicked or
// dragged, and the phone's lock screen), and the closer look at a long
// session. The sound itself is TonePlayback's (tone-playback.js); the
// controller wires the two. Nothing here changes any colour or brightness
// while it plays: only the playhead moves, and the time's text changes.
'use strict';
(function () {
  const rules = self.rndRules;
  const byId = (id) => document.getElementById(id);

  const KEY_STEP = 10; // seconds an arrow key moves the position

  // m:ss, or h:mm:ss from an hour on.
  function clockText(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    const secondsText = String(whole % 60).padStart(2, '0');
    const minutes = Math.floor(whole / 60) % 60;
    const hours = Math.floor(whole / 3600);
    return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secondsText}` : `${minutes}:${secondsText}`;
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

  // Its events, what the person asked for: 'listen' (detail: from, in
  // seconds), 'pause', 'seek' (detail: seconds), 'volume' (detail: gain);
  // and 'place' (detail: seconds), the place shown changed (while playing,
  // or chosen).
  class Player extends EventTarget {
    constructor() {
      super();
      this.length = 0;
      this.panels = null;
      this.playing = false;
      this.time = 0;
      this.dragging = false;
      byId('listen').addEventListener('click', () => this.toggle());
      const position = byId('position');
      position.addEventListener('keydown', (event) => this.stepKey(event));
      position.addEventListener('input', () => this.showTime(Number(position.value), true));
      position.addEventListener('change', () => this.seek(Number(position.value)));
      byId('volume').addEventListener('input', () => this.volumeChanged());
      // A mouse clicks or drags anywhere on the picture. A finger that moves
      // is a swipe, which the browser turns into scrolling (and cancels the
      // pointer); only a tap, or a drag from the playhead, moves the position.
      const scrub = byId('scrub');
      const TAP_SLOP = 10; // CSS pixels a tap may wander
      this.tap = null; // {id, x, y} of a finger down that may be a tap
      scrub.addEventListener('pointerdown', (event) => {
        if (event.button !== 0) return;
        if (event.pointerType !== 'mouse' && event.target !== byId('playhead')) {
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
      this.mediaSession();
    }

    // Shows the player for a new session, at its start and paused. session:
    // {seconds, silent, oneEar} of its tone track, the picture's geometry
    // as the core gives it (or null) and its size on the page, and title,
    // the session's name for the lock screen.
    show({ seconds, silent, oneEar, geometry, pictureSize, title }) {
      this.length = seconds;
      this.title = title;
      this.panels = panelsOf(geometry);
      this.playing = false;
      const position = byId('position');
      position.max = String(Math.max(1, Math.ceil(seconds)));
      byId('scrub').hidden = this.panels === null;
      byId('player-silence').textContent = this.silenceText(seconds, silent, oneEar);
      this.showText('');
      byId('player').hidden = false;
      this.showPlaying(false);
      this.showTime(0);
      this.fitScrub(pictureSize);
      this.volumeChanged();
    }

    // What is heard now, in words, under the controls: the core's stretch of
    // the tone track at seconds, or null where none is known.
    showNow(seconds, stretch) {
      this.showText(rules.liveText(seconds, stretch, clockText));
    }

    showText(text) {
      if (byId('player-now').textContent !== text) byId('player-now').textContent = text;
    }

    hide() {
      byId('player').hidden = true;
      byId('scrub').hidden = true;
    }

    // The browser would not start the sound: said, with what to try; the
    // button is Listen again.
    showCannotStart() {
      this.showPlaying(false);
      byId('player-problem').textContent = 'Sound could not start in this browser. Check that a sound device is ' +
        'connected and not in use by another program, then click Listen again; or try another browser.';
      byId('player-problem').hidden = false;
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
      if (playing) byId('player-problem').hidden = true;
      byId('listen').textContent = playing ? 'Pause' : 'Listen';
      byId('listen').setAttribute('aria-label', playing ? 'Pause' : 'Listen to the tone track');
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
      if (byId('player-time').textContent !== text) byId('player-time').textContent = text;
      const position = byId('position');
      if (document.activeElement !== position || !preview) position.value = String(Math.floor(time));
      position.setAttribute('aria-valuetext', text);
      this.tell('place', time);
      if (this.panels !== null) {
        const panels = this.panels;
        const x = panels.left + (time / panels.axisSeconds) * panels.width;
        byId('playhead').style.left = `${(Math.min(x, panels.pictureWidth - 1) / panels.pictureWidth) * 100}%`;
        byId('playhead').style.top = `${(panels.top / panels.pictureHeight) * 100}%`;
        byId('playhead').style.height = `${((panels.bottom - panels.top) / panels.pictureHeight) * 100}%`;
      }
    }

    tell(name, detail) {
      this.dispatchEvent(new CustomEvent(name, { detail }));
    }

    toggle() {
      if (this.playing) this.tell('pause');
      else this.tell('listen', this.time >= this.length ? 0 : this.time);
    }

    seek(seconds) {
      const time = Math.min(this.length, Math.max(0, seconds));
      this.showTime(time);
      this.tell('seek', time);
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
      const box = byId('scrub').getBoundingClientRect();
      const panels = this.panels;
      const x = ((event.clientX - box.left) / box.width) * panels.pictureWidth;
      return Math.min(this.length, Math.max(0, ((x - panels.left) / panels.width) * panels.axisSeconds));
    }

    // The layer that takes clicks lies over the picture as it is drawn:
    // size, the picture's {width, height} on the page.
    fitScrub({ width, height }) {
      byId('scrub').style.width = `${width}px`;
      byId('scrub').style.height = `${height}px`;
    }

    volumeChanged() {
      const db = Number(byId('volume').value);
      byId('volume').setAttribute('aria-valuetext', `${db} dB`);
      byId('volume-text').textContent = `${db} dB`;
      this.tell('volume', 10 ** (db / 20));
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
      if (!session || byId('player').hidden || this.length <= 0) return;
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
      byId('detail').hidden = !crowded;
      this.crowded = crowded;
      if (crowded) this.at(0);
    }

    hide() {
      ++this.asked;
      byId('detail').hidden = true;
      this.crowded = false;
    }

    // The playhead is at seconds: the window follows it once it nears an edge.
    at(seconds) {
      if (!this.crowded) return;
      this.time = seconds;
      const drawn = this.window;
      const quarter = DETAIL_SECONDS / 4;
      const end = Math.floor(this.length);
      const nearEdge = drawn === null || seconds < drawn.from || seconds > drawn.to ||
        (seconds > drawn.to - quarter && drawn.to < end) || (seconds < drawn.from + quarter && drawn.from > 0);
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
      const line = byId('detail-picture').querySelector('.detail-playhead');
      if (line === null || this.drawn === undefined) return;
      const x = this.drawn.xOf(this.time);
      line.setAttribute('x1', x);
      line.setAttribute('x2', x);
    }

    draw(from, to, stretches) {
      const svg = byId('detail-picture');
      while (svg.firstChild) svg.removeChild(svg.firstChild);
      const shown = stretches.filter((stretch) => stretch.end > from && stretch.start < to);
      const beats = shown.map((stretch) => stretch.right - stretch.left);
      const low = Math.min(...beats);
      const high = Math.max(...beats);
      const [left, right, top, bottom] = [80, 990, 12, 128];
      const xOf = (seconds) =>
        (left + ((Math.min(to, Math.max(from, seconds)) - from) / Math.max(1, to - from)) * (right - left)).toFixed(1);
      const yOf = (beat) => (bottom - (high > low ? (beat - low) / (high - low) : 0.5) * (bottom - top)).toFixed(1);
      this.drawn = { xOf };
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
        const beat = yOf(stretch.right - stretch.left);
        steps += `${steps === '' ? 'M' : 'L'}${xOf(stretch.start)} ${beat}L${xOf(stretch.end)} ${beat}`;
      }
      if (steps !== '') add('path', { class: 'detail-beat', d: steps });
      add('text', { x: left - 6, y: top + 10, 'text-anchor': 'end' }, `${high.toFixed(1)} Hz`);
      add('text', { x: left - 6, y: bottom, 'text-anchor': 'end' }, `${low.toFixed(1)} Hz`);
      add('text', { x: left, y: bottom + 24 }, clockText(from));
      add('text', { x: right, y: bottom + 24, 'text-anchor': 'end' }, clockText(to));
      add('line', { class: 'detail-playhead', x1: xOf(this.time), x2: xOf(this.time), y1: top, y2: bottom });
      const segments = `${shown.length} ${shown.length === 1 ? 'segment' : 'segments'}`;
      byId('detail-caption').textContent = shown.length === 0 ? `Around the playhead: ${clockText(from)} to ${clockText(to)}.`
        : `Around the playhead: ${clockText(from)} to ${clockText(to)}, the beat of each of its ${segments}, ` +
          `from ${low.toFixed(1)} to ${high.toFixed(1)} Hz.`;
    }
  }
  const DETAIL_SECONDS = 240; // the span of the closer look

  self.rndPage = self.rndPage || {};
  Object.assign(self.rndPage, { Player, DetailView });
})();
