// The hosted site's offline part: it registers the service worker
// (service-worker.js), says once, at the first install, that the page works
// offline, and reports a new version of the site that waits; the controller
// decides whether it takes over at once or a reload is offered. page.js
// loads it only for the hosted site, never on a page from a file.
'use strict';
(function () {
  const byId = (id) => document.getElementById(id);

  class Offline {
    // onNewVersion(): a new version waits; takeOver() or offerReload() follows.
    constructor({ onNewVersion }) {
      this.note = byId('offline-note');
      this.waiting = null;
      this.takingOver = false;
      const firstInstall = navigator.serviceWorker.controller === null;
      const waits = (worker) => {
        this.waiting = worker;
        onNewVersion();
      };
      navigator.serviceWorker.addEventListener('controllerchange', () => {
        if (this.takingOver) location.reload();
      });
      navigator.serviceWorker.register('service-worker.js').then((registration) => {
        if (registration.waiting && !firstInstall) waits(registration.waiting);
        registration.addEventListener('updatefound', () => {
          const worker = registration.installing;
          worker.addEventListener('statechange', () => {
            if (worker.state === 'installed' && !firstInstall) waits(worker);
            if (worker.state === 'activated' && firstInstall) this.say('Ready to work offline.');
          });
        });
      }, () => {}); // no service worker: the page works online as before
    }

    say(words, ...rest) {
      this.note.replaceChildren(words, ...rest);
      this.note.hidden = false;
    }

    // The new version takes over; the page reloads once it has.
    takeOver() {
      this.takingOver = true;
      this.waiting.postMessage('take over');
    }

    offerReload() {
      const reload = document.createElement('button');
      reload.type = 'button';
      reload.textContent = 'Reload';
      reload.addEventListener('click', () => this.takeOver());
      this.say('A new version of this page is ready.', ' ', reload);
    }
  }

  self.rndPage = self.rndPage || {};
  self.rndPage.Offline = Offline;
})();
