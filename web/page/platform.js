// What the page asks of the browser beyond its own elements, in one place:
// the clock, the storage that keeps settings, the file chooser, downloads,
// the clipboard, the page's address, the lock screen's media controls and
// the service worker. (The sound is tone-playback.js's, the worker and the
// files it writes are the runner's.) Each call says plainly what it does
// where the browser does not have it.

// The POSIX second now, as a BigInt.
export function nowSeconds() {
  return BigInt(Math.floor(Date.now() / 1000));
}

function storage() {
  try {
    return self.localStorage;
  } catch (error) {
    return null; // storage refused: nothing is kept
  }
}

// What was kept under name, or null.
export function kept(name) {
  try {
    const store = storage();
    return store === null ? null : JSON.parse(store.getItem(name) || 'null');
  } catch (error) {
    return null; // kept by another version, or refused
  }
}

// Keeps value under name, where the browser lets the page keep anything.
export function keep(name, value) {
  try {
    const store = storage();
    if (store !== null) store.setItem(name, JSON.stringify(value));
  } catch (error) {
    // storage full or refused: it is not kept
  }
}

export function forget(name) {
  try {
    const store = storage();
    if (store !== null) store.removeItem(name);
  } catch (error) {
    // storage refused
  }
}

// Whether the page can write a file that the person chooses as it is
// made: the browser lets it choose a file and open it for writing (a
// secure context, a file handle that can be written). Whether it then lets
// a page from a file write it is known only once a file is chosen.
export function canWriteToFile() {
  return typeof self.showSaveFilePicker === 'function' && typeof TransformStream === 'function' &&
    self.isSecureContext !== false && typeof FileSystemFileHandle === 'function' &&
    typeof FileSystemFileHandle.prototype.createWritable === 'function';
}

// The file the person chooses to save name in, or null when they close the
// chooser. Call it from the person's click.
export async function chooseFile(name, description) {
  try {
    return await self.showSaveFilePicker({
      suggestedName: name,
      types: [{ description, accept: { 'application/octet-stream': [name.slice(name.lastIndexOf('.'))] } }],
    });
  } catch (error) {
    return null;
  }
}

// An address of blob's bytes for the page's links, until released. As bytes
// with no type where a download is meant, which a browser saves under the
// name given (Firefox names an audio/ogg one after its type).
export function addressOf(blob, { download = false } = {}) {
  return URL.createObjectURL(download ? new Blob([blob], { type: 'application/octet-stream' }) : blob);
}

export function release(address) {
  URL.revokeObjectURL(address);
}

// Downloads what address holds under name, at once.
export function download(address, name) {
  const link = Object.assign(document.createElement('a'), { href: address, download: name, hidden: true });
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Copies field's text: through the clipboard where the page may use it,
// else by selecting it (a page from a file).
export async function copyText(field) {
  field.select();
  try {
    await navigator.clipboard.writeText(field.value);
  } catch (error) {
    document.execCommand('copy');
  }
}

// The page's address: what follows its '#', and the whole of it.
export const addressHash = () => location.hash;
export const pageAddress = () => location.href;

// Whether the page was opened by a reload (not by a link, an address typed
// or a new tab).
export function isReload() {
  const [opened] = typeof performance.getEntriesByType === 'function' ? performance.getEntriesByType('navigation') : [];
  return opened !== undefined && opened.type === 'reload';
}

// Puts hash in the page's address without a reload; '' for none.
export function setAddressHash(hash) {
  history.replaceState(null, '', hash === '' ? location.pathname + location.search : hash);
}

export function whenIdle(run) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 100);
}

// Runs run ms after the page has loaded.
export function afterLoad(ms, run) {
  const later = () => setTimeout(run, ms);
  if (document.readyState === 'complete') later();
  else self.addEventListener('load', later, { once: true });
}

// Runs run once the person first does something on the page (a click, a
// tap, a key, the focus moved).
export function onFirstUse(run) {
  const kinds = ['pointerdown', 'keydown', 'focusin'];
  const once = () => {
    for (const kind of kinds) document.removeEventListener(kind, once, true);
    run();
  };
  for (const kind of kinds) document.addEventListener(kind, once, true);
}

export function onLeaving(run) {
  self.addEventListener('pagehide', run);
}

// The lock screen's and the headset's controls, where the browser has them
// (Media Session): handlers {play, pause, seekbackward, seekforward, seekto}.
export const mediaControls = {
  handle(handlers) {
    const session = navigator.mediaSession;
    if (!session) return;
    for (const [action, handler] of Object.entries(handlers)) {
      try {
        session.setActionHandler(action, handler);
      } catch (error) {
        // an action this browser does not know
      }
    }
  },
  // What the lock screen shows: the title, playing or paused, and where.
  show({ title, playing, length, position }) {
    const session = navigator.mediaSession;
    if (!session) return;
    session.playbackState = playing ? 'playing' : 'paused';
    if (length <= 0) return;
    if (typeof MediaMetadata === 'function' && (!session.metadata || session.metadata.title !== title)) {
      session.metadata = new MediaMetadata({ title, artist: 'rnd', album: 'Tone track preview' });
    }
    if (typeof session.setPositionState === 'function') {
      try {
        session.setPositionState({ duration: length, position: Math.min(position, length), playbackRate: 1 });
      } catch (error) {
        // a position the browser will not take
      }
    }
  },
};

// The hosted site's service worker, which keeps the site's files so that
// the page works offline (never on a page from a file, and only for the
// page that names its manifest). onFirstInstall(): the site now works
// offline; onNewVersion(): a new version waits. Resolves to takeOver(),
// which lets the waiting version take over and reloads the page once it
// has; or to null where there is no service worker.
export function offlineSupport({ onFirstInstall, onNewVersion }) {
  if (!('serviceWorker' in navigator) || location.protocol === 'file:' ||
    document.querySelector('link[rel=manifest]') === null) return null;
  const firstInstall = navigator.serviceWorker.controller === null;
  let waiting = null;
  let takingOver = false;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (takingOver) location.reload();
  });
  const waits = (worker) => {
    waiting = worker;
    onNewVersion();
  };
  navigator.serviceWorker.register('service-worker.js').then((registration) => {
    if (registration.waiting && !firstInstall) waits(registration.waiting);
    registration.addEventListener('updatefound', () => {
      const worker = registration.installing;
      worker.addEventListener('statechange', () => {
        if (worker.state === 'installed' && !firstInstall) waits(worker);
        if (worker.state === 'activated' && firstInstall) onFirstInstall();
      });
    });
  }, () => {}); // no service worker: the page works online as before
  return () => {
    if (waiting === null) return;
    takingOver = true;
    waiting.postMessage('take over');
  };
}
