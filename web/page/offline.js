// The note on working offline, for the hosted site: said once, at the first
// install, and a Reload offered when a new version of the site waits. The
// Reload is reported as a 'reload' event; the controller decides.
const byId = (id) => document.getElementById(id);

export class OfflineNote extends EventTarget {
  constructor() {
    super();
    this.note = byId('offline-note');
  }

  say(words, ...rest) {
    this.note.replaceChildren(words, ...rest);
    this.note.hidden = false;
  }

  showReady() {
    this.say('Ready to work offline.');
  }

  offerReload() {
    const reload = document.createElement('button');
    reload.type = 'button';
    reload.textContent = 'Reload';
    reload.addEventListener('click', () => this.dispatchEvent(new CustomEvent('reload')));
    this.say('A new version of this page is ready.', ' ', reload);
  }
}
