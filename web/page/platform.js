// What the page asks of the browser beyond its own elements, in one place:
// the clock, the storage that keeps settings, the file chooser, downloads
// (those streamed through the service worker too), the clipboard, the
// page's address, the lock screen's media controls and the service worker.
// (The sound is tone-playback.js's, the worker and the files it writes are
// the runner's.) Each call says plainly what it does where the browser does
// not have it.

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

// How long the service worker is given to take a download, and then the
// browser to ask for it, before the download is taken as failed.
const DOWNLOAD_ANSWER_MS = 10000;
const DOWNLOAD_START_MS = 30000;
// While a download is under way, the page keeps the service worker running
// with a word this often (a browser ends an idle one after half a minute or
// so, and with it the download); one that has not answered the last few
// has stopped.
const DOWNLOAD_KEEP_MS = 5000;
const DOWNLOAD_UNANSWERED = 3;

function named(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}

// Calls onKnown(can) with whether a download can be streamed through the
// site's service worker (streamedDownload): once the service worker in
// control is active and has said so, and again whenever another takes
// control. With no service worker (a page from a file, rnd.html), once,
// with false.
export function watchStreamedDownloads(onKnown) {
  if (!('serviceWorker' in navigator) || location.protocol === 'file:') {
    onKnown(false);
    return;
  }
  let asked = 0;
  const ask = () => {
    const worker = navigator.serviceWorker.controller;
    const question = ++asked;
    if (worker === null) {
      onKnown(false);
      return;
    }
    // One still activating holds back every request of the page, a
    // download's too (WebKit's is now and then held so for good).
    if (worker.state !== 'activated') {
      onKnown(false);
      worker.addEventListener('statechange', () => {
        if (question === asked && worker.state === 'activated') ask();
      });
      return;
    }
    const answer = new MessageChannel();
    answer.port1.onmessage = ({ data }) => {
      answer.port1.close();
      if (question === asked) onKnown(data.kind === 'downloads');
    };
    worker.postMessage({ kind: 'downloads?' }, [answer.port2]);
  };
  navigator.serviceWorker.addEventListener('controllerchange', ask);
  ask();
}

// A download streamed through the service worker, made as the browser
// writes it: name, and bytes, its exact size or null. Resolves, once the
// service worker has taken it, to {port, open(), failure, stop(), end()}:
// port, the channel on which the maker of the file (the page's worker)
// answers each of the service worker's asks with a piece; open() starts the
// download (the page opens its address, and stays, the answer being a
// download or, where the service worker knows no such download, nothing);
// failure,
// a promise that rejects when the download fails on the browser's side (an
// error named 'download-stopped': the person stopped it, the service worker
// ended; or 'download-not-started'); stop() makes the download fail, so that
// the browser keeps nothing of it as a whole file; end(), once the maker is
// done. Leaving the page while it runs asks first, and stops it.
export async function streamedDownload({ name, bytes }) {
  const worker = 'serviceWorker' in navigator ? navigator.serviceWorker.controller : null;
  if (worker === null) throw named('download-not-started', 'no service worker is in control of the page');
  const id = crypto.randomUUID();
  const control = new MessageChannel();
  const maker = new MessageChannel();
  let fail;
  const failure = new Promise((resolve, reject) => { fail = reject; });
  failure.catch(() => {}); // a failure after the maker's own end is no one's
  let over = false;
  let started = false;
  let unanswered = 0;
  let keeper = 0;
  let startTimer = 0;
  let leaving = null; // ends the question before leaving the page
  const finish = (error) => {
    if (over) return;
    over = true;
    clearInterval(keeper);
    clearTimeout(startTimer);
    if (leaving !== null) leaving();
    self.removeEventListener('pagehide', stop);
    opening.delete(id);
    control.port1.close();
    if (error !== null) fail(error);
  };
  function stop() {
    if (!over) worker.postMessage({ kind: 'stop', id });
    finish(null);
  }
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(named('download-not-started', 'the service worker did not answer')),
      DOWNLOAD_ANSWER_MS);
    control.port1.onmessage = ({ data }) => {
      unanswered = 0;
      if (data.kind === 'registered') {
        clearTimeout(timer);
        resolve();
      } else if (data.kind === 'started') {
        started = true;
        opening.delete(id);
        clearTimeout(startTimer);
        if (leaving === null && !over) leaving = askBeforeLeaving();
      } else if (data.kind === 'failed') finish(named('download-stopped', data.message));
    };
    worker.postMessage({ kind: 'download', id, name, bytes }, [control.port2, maker.port2]);
  });
  self.addEventListener('pagehide', stop);
  return {
    port: maker.port1,
    failure,
    open() {
      // The page itself opens it, not a frame: Firefox names a frame's
      // download after the type it finds in the bytes (rnd.opus as rnd.ogx),
      // whatever the name and type given. (A link with a download
      // attribute would not reach the service worker in Chromium and WebKit.)
      opening.add(id);
      location.assign(new URL(`download/${id}/${encodeURIComponent(name)}`, location.href).href);
      startTimer = setTimeout(() => {
        if (!started) finish(named('download-not-started', 'the browser did not start the download'));
      }, DOWNLOAD_START_MS);
      // Counted in words unanswered, not in time: a page in the background
      // has its timers slowed.
      keeper = setInterval(() => {
        if (++unanswered > DOWNLOAD_UNANSWERED) finish(named('download-stopped', 'the service worker stopped answering'));
        else worker.postMessage({ kind: 'keep', id });
      }, DOWNLOAD_KEEP_MS);
    },
    stop,
    end: () => finish(null),
  };
}

// The downloads whose address the page is opening: the opening is no
// leaving of the page, and asks nothing.
const opening = new Set();
let askers = 0;

// Asks before the page is closed or reloaded, while a file is written or a
// download made, until the function it returns is called (once for each
// call); browsers show words of their own, older ones these.
export function askBeforeLeaving() {
  if (askers++ === 0) self.addEventListener('beforeunload', leaveGuard);
  let asking = true;
  return () => {
    if (!asking) return;
    asking = false;
    if (--askers === 0) self.removeEventListener('beforeunload', leaveGuard);
  };
}

function leaveGuard(event) {
  if (opening.size > 0) return;
  event.preventDefault();
  event.returnValue = 'Leave the page? The file being made will be lost'; // eslint-disable-line no-param-reassign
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
