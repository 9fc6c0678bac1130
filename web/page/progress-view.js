// The progress of a run: a bar, and text for a screen reader at every tenth.
export class ProgressView {
  constructor() {
    this.bar = document.getElementById('progress');
    this.text = document.getElementById('progress-text');
    this.shown = 0;
    this.said = -1;
  }

  // downloadedAs: the name of a session made into the browser's downloads, or null.
  start(downloadedAs = null) {
    this.shown = 0;
    this.said = -1;
    this.bar.value = 0;
    this.bar.hidden = false;
    this.making = downloadedAs === null ? 'the session' : `${downloadedAs} in your browser's downloads`;
    this.text.textContent = `Making ${this.making}…`;
  }

  // The part made so far, from 0 to 1; the bar never goes back.
  show(fraction) {
    this.shown = Math.max(this.shown, Math.min(1, fraction));
    this.bar.value = this.shown;
    const tenth = Math.floor(this.shown * 10);
    if (tenth > this.said) {
      this.said = tenth;
      this.text.textContent = `Making ${this.making}: ${tenth * 10}%`;
    }
  }

  // The run is over: the bar full where the session was made.
  finish() {
    this.bar.value = 1;
  }

  hide() {
    this.bar.hidden = true;
    this.text.textContent = '';
  }

  showMade() {
    this.text.textContent = 'The session is made.';
  }
}

