// The question before a session too large for the tab to hold: write it to
// a file chosen now, or, where the page cannot, the command that makes it
// with the program, a Copy button for it, and where the program and the
// header are; or change the settings.
import * as rules from './rules.js';
import * as platform from './platform.js';

const byId = (id) => document.getElementById(id);

export class SizeQuestion {
  // limit: the most bytes a session held in the page may have.
  constructor({ limit, canWriteToFile }) {
    this.limit = limit;
    this.canWriteToFile = canWriteToFile;
    this.box = byId('size-question');
    this.yes = byId('size-yes');
    this.no = byId('size-no');
    byId('size-copy').addEventListener('click', async () => {
      await platform.copyText(byId('size-question-command'));
      byId('size-copy').textContent = 'Copied';
      setTimeout(() => { byId('size-copy').textContent = 'Copy'; }, 2000);
    });
  }

  // Asks about a session of bytes, made with command (the header as
  // header: {choice, name}); resolves to 'file' (write it to a file chosen
  // now), 'settings' (change them: where the page cannot make it), null
  // (do not make it) or 'left' (taken away by close()).
  ask(bytes, command, header) {
    const size = rules.sizeText(bytes);
    const limit = rules.sizeText(this.limit);
    this.yes.hidden = !this.canWriteToFile;
    byId('size-question-text').textContent = this.canWriteToFile
      ? `This session will be ${size}: more than the ${limit} a browser tab can ` +
        'safely hold. The page can write it straight to a file on your computer as it is made.'
      : `This session will be ${size}: more than the ${limit} this browser can ` +
        'hold. Make it with the program instead, or make it shorter:';
    byId('size-question-program').hidden = this.canWriteToFile;
    byId('size-question-command').value = this.canWriteToFile ? '' : command;
    byId('size-question-where').textContent = `${rules.headerPlace(header)} ${rules.PROGRAM_PLACES}`;
    this.no.textContent = this.canWriteToFile ? 'Don\'t make it' : 'Change the settings';
    this.box.hidden = false;
    (this.yes.hidden ? byId('size-copy') : this.yes).focus();
    return new Promise((resolve) => {
      const answer = (choice) => {
        this.box.hidden = true;
        this.yes.onclick = null;
        this.no.onclick = null;
        this.close = () => false;
        resolve(choice);
      };
      this.yes.onclick = () => answer('file');
      this.no.onclick = () => answer(this.canWriteToFile ? null : 'settings');
      this.close = () => {
        answer('left');
        return true;
      };
    });
  }

  // Takes the question away unanswered (the person went on without it):
  // whether it was asked.
  close() {
    return false;
  }
}
