// The controls of a run beside Generate: its busy look, Cancel, the choice
// to write the session to a file as it is made, and the note where the core
// runs on the page's own thread. Cancel is reported as a 'cancel' event.
const byId = (id) => document.getElementById(id);

export class RunControls extends EventTarget {
  // canWriteToFile: whether the page can write a session to a chosen file.
  constructor({ canWriteToFile }) {
    super();
    this.generateButton = byId('generate');
    this.cancelButton = byId('cancel');
    this.toFileBox = byId('tofile');
    this.onPageNote = byId('on-page-note');
    byId('tofile-choice').hidden = !canWriteToFile;
    this.canWriteToFile = canWriteToFile;
    this.cancelButton.addEventListener('click', () => this.dispatchEvent(new CustomEvent('cancel')));
  }

  // Generate says it is busy, and Cancel shows where a run can be
  // cancelled. Generate is not disabled, so that the focus stays.
  showBusy(busy) {
    this.generateButton.setAttribute('aria-disabled', String(busy));
    this.generateButton.textContent = busy ? 'Working…' : 'Generate';
    this.cancelButton.hidden = !busy;
  }

  showOnPage(onPage) {
    this.onPageNote.hidden = !onPage;
  }

  // Whether the person chose to write the session to a file as it is made.
  get toFile() {
    return this.canWriteToFile && this.toFileBox.checked;
  }

  focusGenerate() {
    this.generateButton.focus();
  }
}

