// "Save the tone track", below a session the page has made: rnd.wav, the
// bytes rnd --wav writes, and a smaller file for a phone made by the
// browser's own audio encoder. It says what each is and how large, shows a
// save's progress and how it ended, and offers what was made in memory as
// a download (one streamed into the browser's downloads is there already). What the person asks is reported as events: 'save-wave',
// 'save-phone', 'cancel'; the controller makes the files.
import * as rules from './rules.js';

const byId = (id) => document.getElementById(id);

export class ToneSave extends EventTarget {
  constructor() {
    super();
    this.section = byId('tone-save');
    this.waveButton = byId('save-wave');
    this.phoneButton = byId('save-phone');
    this.cancelButton = byId('tone-save-cancel');
    this.progress = byId('tone-save-progress');
    this.status = byId('tone-save-status');
    this.link = byId('tone-save-download');
    this.busy = false;
    this.said = -1;
    this.waveButton.addEventListener('click', () => this.tell('save-wave'));
    this.phoneButton.addEventListener('click', () => this.tell('save-phone'));
    this.cancelButton.addEventListener('click', () => this.tell('cancel'));
  }

  tell(name) {
    if (name !== 'cancel' && this.busy) return;
    this.dispatchEvent(new CustomEvent(name));
  }

  hide() {
    this.section.hidden = true;
    this.status.textContent = '';
    this.link.hidden = true;
    this.link.removeAttribute('href');
  }

  // What can be saved of the session shown. wave: {name, rate, bytes,
  // refused, command}: refused where it is more than the page can hold and
  // it cannot write a file chosen instead, with the program's command for
  // it. phone: null where this browser has no encoder for it, {measuring:
  // true} while its encoder is tried on the session's start, else {name,
  // codec, bitsPerSecond, bytes (about), refused}. A name is null while the
  // file name typed for the session cannot be used.
  show({ wave: named, phone: phoneNamed, limit }) {
    const wave = { ...named, name: named.name || 'The tone track' };
    const phone = phoneNamed && phoneNamed.name === null ? { ...phoneNamed, name: 'a smaller file' } : phoneNamed;
    const exact = `${rules.sizeText(wave.bytes)} (${wave.bytes} bytes)`;
    byId('tone-save-wave-text').textContent = wave.refused
      ? `${wave.name}, 16-bit stereo at ${wave.rate} Hz, will be ${exact}: more than the ` +
        `${rules.sizeText(limit)} this browser can hold. Make it with the program instead:`
      : `${wave.name}, 16-bit stereo at ${wave.rate} Hz, as rnd --wav writes it: ${exact}.`;
    byId('tone-save-command').textContent = wave.refused ? wave.command : '';
    byId('tone-save-command').parentNode.hidden = !wave.refused;
    this.waveButton.hidden = wave.refused;
    this.waveButton.textContent = named.name === null ? 'Save the tone track' : `Save ${wave.name}`;
    const phoneText = byId('tone-save-phone-text');
    this.phoneButton.hidden = phone === null || phone.refused || phone.measuring === true;
    if (phone !== null && phone.measuring) {
      phoneText.textContent = 'For a phone: a smaller file made by this browser\'s own encoder. Trying the encoder ' +
        'on the session\'s start…';
    } else if (phone === null) {
      phoneText.textContent = 'For a phone: this browser has no audio encoder for a smaller file. ' +
        (wave.refused ? 'Make rnd.wav with the program above instead.' : `Save ${wave.name} instead.`);
    } else {
      const rate = `${Math.round(phone.bitsPerSecond / 1000)} kbit/s`;
      const about = `about ${rules.sizeText(phone.bytes)}`;
      phoneText.textContent = phone.refused
        ? `For a phone: ${phone.name}, ${phone.codec} stereo made by this browser's own encoder, would be ` +
          `${about}: more than the ${rules.sizeText(limit)} this browser can hold. Choose a shorter session, ` +
          'or make rnd.wav with the program and turn it into a smaller file there.'
        : `For a phone: ${phone.name}, ${phone.codec} stereo made by this browser's own encoder, at ${rate} as ` +
          `measured on the session's start: ${about}.`;
      this.phoneButton.textContent = phoneNamed.name === null ? 'Save for a phone' : `Save ${phone.name}`;
    }
    this.section.hidden = false;
  }

  // A save of name under way: Cancel shows, the buttons wait.
  showBusy(name) {
    this.busy = true;
    this.waveButton.disabled = true;
    this.phoneButton.disabled = true;
    this.cancelButton.hidden = false;
    this.progress.hidden = false;
    this.progress.value = 0;
    this.link.hidden = true;
    this.said = -1;
    this.name = name;
    this.status.textContent = `Making ${name}…`;
    this.cancelButton.focus();
  }

  // The part made so far, from 0 to 1; the bar never goes back.
  showProgress(fraction) {
    this.progress.value = Math.max(this.progress.value, Math.min(1, fraction));
    const tenth = Math.floor(this.progress.value * 10);
    if (tenth > this.said) {
      this.said = tenth;
      this.status.textContent = `Making ${this.name}: ${tenth * 10}%`;
    }
  }

  // How the save ended: {made: bytes} in memory, {saved: bytes, as: the
  // chosen file's name}, {downloaded: bytes} into the browser's downloads as
  // it was made, {cancelled: true, streamed (whether it was such a
  // download)}, or {failed: message}. The focus goes back to the button of
  // the save.
  showEnded(button, ended) {
    this.busy = false;
    this.waveButton.disabled = false;
    this.phoneButton.disabled = false;
    this.cancelButton.hidden = true;
    this.progress.hidden = true;
    const name = this.name;
    const bytes = (count) => `${count} bytes`;
    if (ended.cancelled && ended.streamed) {
      this.status.textContent = `Cancelled: the download of ${name} was stopped before it was whole.`;
    } else if (ended.cancelled) this.status.textContent = `Cancelled: ${name} was not made.`;
    else if (ended.downloaded !== undefined) {
      this.status.textContent = `${name} went to your browser's downloads: ${bytes(ended.downloaded)}.`;
    } else if (ended.failed !== undefined) this.status.textContent = `${name} could not be made: ${ended.failed}`;
    else if (ended.as !== undefined) this.status.textContent = `${name} is saved as ${ended.as}: ${bytes(ended.saved)}.`;
    else this.status.textContent = `${name} is made: ${bytes(ended.made)}.`;
    const back = button === 'phone' ? this.phoneButton : this.waveButton;
    (back.hidden ? this.waveButton : back).focus();
  }

  // A file made in memory, at address, offered again as a link.
  offer(address, name) {
    this.link.href = address;
    this.link.download = name;
    this.link.textContent = `Download ${name} again`;
    this.link.hidden = false;
  }
}
