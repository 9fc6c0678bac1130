// The player's view: what a person sees and does to hear the session's tone
// track (Listen and Pause, the position slider, the time, the volume, what
// is heard now, the playhead over the picture that can be clicked or
// dragged, and the phone's lock screen). The sound itself is
// TonePlayback's (tone-playback.js); the controller wires the two. Nothing here changes any colour or brightness
// while it plays: only the playhead moves, and the time's text changes.
import * as rules from './rules.js';
import * as platform from './platform.js';

const { clockText } = rules;
const byId = (id) => document.getElementById(id);

const KEY_STEP = 10; // seconds an arrow key moves the position
// The volume slider's value at which rnd.wav plays at its own level (its
// tones at -20 dBFS, as the file has them): its first value.
const WAVE_LEVEL_DB = -20;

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
// seconds), 'pause', 'seek' (detail: seconds), 'volume' (detail: the gain
// over rnd.wav's own level), 'noise' (detail: the noise's level in dB
// below the tones, or null for none); and 'place' (detail: seconds), the
// place shown changed (while playing, or chosen).
export class Player extends EventTarget {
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
    byId('noise').addEventListener('change', () => this.noiseChanged());
    byId('noise-level').addEventListener('change', () => this.noiseChanged());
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

  // Listen waits for the browser to start the sound.
  showStarting() {
    this.showText('Starting the sound…');
  }

  // The browser would not start the sound (why 'no-start'), or plays it
  // where nothing can be heard (why 'no-output'): said, with what to try;
  // the button is Listen again.
  showCannotStart(why) {
    this.showPlaying(false);
    this.showText('');
    byId('player-problem').textContent = why === 'no-output'
      ? 'No sound can be heard: this browser has no sound device to play to. Connect headphones or ' +
        'speakers, or check that the sound device is not in use by another program, then click Listen ' +
        'again; or try another browser.'
      : 'Sound could not start in this browser. Check that a sound device is connected and not in use by ' +
        'another program, then click Listen again; or try another browser.';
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
    this.tell('volume', 10 ** ((Number(byId('volume').value) - WAVE_LEVEL_DB) / 20));
  }

  // The volume as it plays: gain, over rnd.wav's own level, held below
  // the one asked for where the loudest sample would pass full scale.
  showVolume(gain) {
    const db = Number(byId('volume').value);
    const playing = WAVE_LEVEL_DB + 20 * Math.log10(gain);
    const held = playing < db - 0.05;
    const text = held ? `${db} dB, held at ${playing.toFixed(1)} dB so that nothing clips` : `${db} dB`;
    byId('volume').setAttribute('aria-valuetext', text);
    byId('volume-text').textContent = text;
  }

  // The noise under the tones: its level in dB below them, or null for none.
  get noise() {
    return byId('noise').checked ? Number(byId('noise-level').value) : null;
  }

  // Shows the noise chosen (as kept from an earlier visit): a level, or null.
  setNoise(level) {
    const known = Array.from(byId('noise-level').options, (option) => Number(option.value));
    byId('noise').checked = level !== null && known.includes(level);
    if (byId('noise').checked) byId('noise-level').value = String(level);
    byId('noise-level').disabled = !byId('noise').checked;
  }

  noiseChanged() {
    byId('noise-level').disabled = !byId('noise').checked;
    this.tell('noise', this.noise);
  }

  // The lock screen and the media keys, where the browser offers them.
  mediaSession() {
    platform.mediaControls.handle({
      play: () => { if (!this.playing) this.toggle(); },
      pause: () => { if (this.playing) this.toggle(); },
      seekbackward: () => this.seek(this.time - KEY_STEP),
      seekforward: () => this.seek(this.time + KEY_STEP),
      seekto: (details) => this.seek(details.seekTime),
    });
  }

  positionState() {
    if (byId('player').hidden) return;
    platform.mediaControls.show({ title: this.title, playing: this.playing, length: this.length, position: this.time });
  }
}
