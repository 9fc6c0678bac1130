// The result of a run: the session in plain words, its downloads under the
// name the person typed, the picture, the command line and the link that
// make it again, and the program's own console lines. It holds the session
// once (a Blob) and lets go of the one before when a new one is shown. Its
// events: 'picture-size' (detail: {width, height}), the picture's size on the
// page as it changes; 'rename' (detail: {session, picture}, or null while
// the name typed cannot be used), the names the person typed for the files.
import * as rules from './rules.js';
import * as platform from './platform.js';

const byId = (id) => document.getElementById(id);

// What the picture says it shows: its own description, for the picture's
// text alternative.
function descriptionOf(svgText) {
  const desc = new DOMParser().parseFromString(svgText, 'image/svg+xml').querySelector('desc');
  return desc === null ? '' : desc.textContent;
}

export class ResultView extends EventTarget {
  // canWriteToFile: whether the page can write a session to a chosen file.
  constructor({ canWriteToFile }) {
    super();
    this.urls = [];
    this.names = { session: 'rnd.nps', picture: 'rnd.svg' }; // null while the name typed cannot be used
    byId('download-dialog-help').hidden = !canWriteToFile;
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => this.dispatchEvent(new CustomEvent('picture-size', { detail: this.pictureSize() })))
        .observe(byId('picture'));
    }
    byId('filename').addEventListener('input', () => this.rename());
    byId('copy').addEventListener('click', () => this.copy('command', byId('copy')));
    byId('copylink').addEventListener('click', () => this.copy('link', byId('copylink')));
    for (const link of [byId('download'), byId('downloadpicture')]) {
      link.addEventListener('click', (event) => {
        if (!this.rename()) {
          event.preventDefault();
          byId('filename').focus();
        }
      });
    }
  }

  // Whether a session is shown.
  get shown() {
    return !byId('result').hidden;
  }

  // The name to suggest for a session saved to a file, from the one typed.
  get sessionName() {
    return rules.fileNames(byId('filename').value).session || 'rnd.nps';
  }

  // The picture's size on the page, in CSS pixels.
  pictureSize() {
    return { width: byId('picture').offsetWidth, height: byId('picture').offsetHeight };
  }

  // Lets go of the session shown, if any.
  release() {
    while (this.urls.length > 0) platform.release(this.urls.pop());
    byId('download').removeAttribute('href');
    byId('downloadpicture').removeAttribute('href');
    byId('picture').removeAttribute('src');
  }

  url(blob) {
    const url = platform.addressOf(blob);
    this.urls.push(url);
    return url;
  }

  // The focus to the file name, whose message says why it cannot be used.
  focusName() {
    byId('filename').focus();
  }

  // The names from the one typed; false, with its message, when it cannot be used.
  rename() {
    const names = rules.fileNames(byId('filename').value);
    const error = byId('filename-error');
    if (names.error) {
      error.textContent = names.error;
      error.hidden = false;
      byId('filename').setAttribute('aria-invalid', 'true');
      byId('filename').setAttribute('aria-describedby', 'filename-error');
      // The buttons name no file while the name typed cannot be used, nor do the tone track's.
      byId('download').textContent = 'Download the session';
      byId('downloadpicture').textContent = 'Download the picture';
      this.names = null;
      this.dispatchEvent(new CustomEvent('rename', { detail: null }));
      return false;
    }
    error.hidden = true;
    byId('filename').removeAttribute('aria-invalid');
    byId('filename').removeAttribute('aria-describedby');
    this.names = names;
    this.dispatchEvent(new CustomEvent('rename', { detail: names }));
    byId('download').download = names.session;
    byId('download').textContent = `Download ${names.session}`;
    byId('downloadpicture').download = names.picture;
    byId('downloadpicture').textContent = `Download ${names.picture}`;
    return true;
  }

  async copy(id, button) {
    await platform.copyText(byId(id));
    const label = button.textContent;
    button.textContent = 'Copied';
    byId('copied').textContent = 'Copied';
    setTimeout(() => {
      button.textContent = label;
      byId('copied').textContent = '';
    }, 2000);
  }

  // Shows a finished run. run: {result, plan, session (a Blob, or null
  // when it was saved to a file or downloaded as it was made), savedTo,
  // downloadedAs (the name it went into the browser's downloads under),
  // args (as the core read them), seed, header, address}.
  show(run) {
    this.release();
    if (run.savedTo) byId('filename').value = run.savedTo; // the name it was saved under, for the picture's too
    const { result, seed, header } = run;
    const lines = result.console.split('\n').filter((line) => line !== '');
    const { segments } = run.plan;
    const allLines = result.consoleLines === undefined ? lines.length : result.consoleLines;
    const size = run.session !== null ? run.session.size : run.savedBytes;
    byId('result-words').textContent = rules.sessionWords({ settings: run.plan.settings, segments, bytes: size, seed }) +
      (run.savedTo ? ` It is saved as ${run.savedTo}.` : '') +
      (run.downloadedAs ? ` It went to your browser's downloads as ${run.downloadedAs}.` : '');
    // A file that is not text is copied in front of the session all the same, as the program does.
    const copied = header.choice === 'file' && run.plan.header && run.plan.header.kind === 'not-text' &&
      run.plan.header.bytes > 0
      ? `Its first ${run.plan.header.bytes} bytes were copied as the header ` +
        `although it is not text: “${header.name}” is probably not your header.xml.` : null;
    const warnings = [header.warning, copied, result.messages.trim()].filter(Boolean);
    byId('result-warning').hidden = warnings.length === 0;
    byId('result-warning').textContent = warnings.join('\n');
    byId('summary').textContent = lines.join('\n') +
      (allLines > lines.length ? `\n… and ${allLines - lines.length} more lines` : '');
    this.rename();
    byId('download').hidden = run.session === null;
    if (run.session !== null) byId('download').href = this.url(run.session);
    this.showPicture(result.picture, result.geometry);
    byId('command').value = rules.commandOf(run.args);
    byId('command-note').textContent = `${rules.headerPlace(header)} ${rules.PROGRAM_PLACES}`;
    byId('link').value = run.address;
    byId('result').hidden = false;
    byId('result-heading').focus({ preventScroll: true });
    byId('result-heading').scrollIntoView({ block: 'start' });
  }

  // The picture, and where its panels stand in its own units, as the
  // core gave them.
  showPicture(picture, geometry) {
    const image = byId('picture');
    byId('downloadpicture').hidden = picture === null;
    byId('picture-box').hidden = picture === null;
    if (picture === null) return;
    const blob = new Blob([picture], { type: 'image/svg+xml' });
    byId('downloadpicture').href = this.url(blob);
    image.alt = descriptionOf(new TextDecoder().decode(picture));
    // Never drawn smaller than its smallest text can be read at: 10 CSS
    // pixels. A narrow screen scrolls the picture instead.
    image.style.minWidth = `${Math.ceil((geometry.width * 10) / geometry.smallestText)}px`;
    image.style.setProperty('--aspect', String(geometry.width / geometry.height));
    image.src = byId('downloadpicture').href;
  }
}
