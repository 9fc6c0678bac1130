// The question before a session too large for the tab to hold: write it to
// a file chosen now, or, where the page cannot, the command that makes it.
import * as rules from './rules.js';

const byId = (id) => document.getElementById(id);

export class SizeQuestion {
  // limit: the most bytes a session held in the page may have.
  constructor({ limit, canWriteToFile }) {
    this.limit = limit;
    this.canWriteToFile = canWriteToFile;
    this.box = byId('size-question');
    this.yes = byId('size-yes');
    this.no = byId('size-no');
  }

  // Asks about a session of bytes, made with command; resolves to 'file'
  // (write it to a file chosen now) or null (do not make it).
  ask(bytes, command) {
    const size = rules.sizeText(bytes);
    const limit = rules.sizeText(this.limit);
    this.yes.hidden = !this.canWriteToFile;
    byId('size-question-text').textContent = this.canWriteToFile
      ? `This session will be ${size}: more than the ${limit} a browser tab can ` +
        'safely hold. The page can write it straight to a file on your computer as it is made.'
      : `This session will be ${size}: more than the ${limit} this browser can ` +
        'hold. Make it with the program instead:';
    byId('size-question-command').textContent = this.canWriteToFile ? '' : command;
    byId('size-question-command').hidden = this.canWriteToFile;
    this.box.hidden = false;
    (this.yes.hidden ? this.no : this.yes).focus();
    return new Promise((resolve) => {
      const answer = (choice) => {
        this.box.hidden = true;
        this.yes.onclick = null;
        this.no.onclick = null;
        resolve(choice);
      };
      this.yes.onclick = () => answer('file');
      this.no.onclick = () => answer(null);
    });
  }
}

