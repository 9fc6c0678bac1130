// A closer look at a long session, where the picture has more segments
// than it has room for: the beat of each segment in the minutes around the
// playhead, drawn from the core's stretches of the tone track. It asks for
// those with a 'window' event (detail: {from, to, asked}, in seconds); the
// controller answers with draw(asked, stretches).
import { clockText } from './rules.js';

const byId = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
const DETAIL_SECONDS = 240; // the span of the closer look

// The drawing's size on the page, in whole CSS pixels.
function sizeOf(svg) {
  const box = svg.getBoundingClientRect();
  return { width: Math.round(box.width), height: Math.round(box.height) };
}

export class DetailView extends EventTarget {
  constructor() {
    super();
    this.window = null; // {from, to} drawn or asked for
    this.asked = 0;
    this.length = 0;
    this.time = 0;
    this.stretches = null; // those drawn last, drawn again when the width changes
    // Drawn for the width it has, one unit of the drawing a CSS pixel, so
    // that its labels keep their size on a phone as on a wide screen.
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        if (this.stretches !== null && this.window !== null && this.drawnWidth !== sizeOf(byId('detail-picture')).width) {
          this.draw(this.window.from, this.window.to, this.stretches);
        }
      }).observe(byId('detail-picture'));
    }
  }

  // A new session: shown where its picture is too crowded to read.
  show(seconds, crowded) {
    this.length = seconds;
    this.window = null;
    this.stretches = null;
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
    this.dispatchEvent(new CustomEvent('window', { detail: { from, to, asked: ++this.asked } }));
  }

  // The stretches ([{start, end, left, right}]) of the window asked for:
  // drawn, unless a newer window was asked for meanwhile.
  showStretches(asked, stretches) {
    if (asked !== this.asked || this.window === null) return;
    this.stretches = stretches;
    this.draw(this.window.from, this.window.to, stretches);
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
    const size = sizeOf(svg);
    const width = Math.max(200, size.width);
    const height = Math.max(120, size.height);
    this.drawnWidth = size.width;
    svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
    const shown = stretches.filter((stretch) => stretch.end > from && stretch.start < to);
    const beats = shown.map((stretch) => stretch.right - stretch.left);
    const low = Math.min(...beats);
    const high = Math.max(...beats);
    const [left, right, top, bottom] = [64, width - 12, 12, height - 32];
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
    add('text', { x: left - 6, y: top + 12, 'text-anchor': 'end' }, `${high.toFixed(1)} Hz`);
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
