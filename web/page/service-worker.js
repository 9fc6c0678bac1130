// Keeps the hosted site's files, so that after one visit the page opens and
// makes sessions with the network off. The files are kept in a cache named
// after the version of the site (made by finish_site.js from their bytes);
// a new version is fetched whole while the old one still serves, and takes
// over when the page asks (the page offers a reload), removing the caches of
// other versions. Every request for a file of the site is answered from the
// cache first.
//
// It also answers the page's streamed downloads: the page registers one (its
// file's name, its size where known, and a port whose other end is the
// page's worker, which makes the file), then opens the download's address,
// download/<id>/<name> under the site. The answer is the file as the worker
// makes it, one piece asked for at a time as the browser writes it, so that
// neither the page nor this worker holds more than a piece or two of it,
// however long it is.
'use strict';
const VERSION = '@VERSION@';
const FILES = ['@FILES@'];
const CACHE = `rnd-${VERSION}`;
// Beside this file, at the top of the site. (Not from the registration's
// scope: WebKit never installs a service worker that reads it as it starts.)
const DOWNLOADS = new URL('download/', self.location.href).href;
// How often a download asks whether its page is still there: a download
// whose page has gone fails, rather than wait for pieces that never come.
const WATCH_MS = 1000;

self.addEventListener('install', (event) => {
  // The network's copy, not the browser's HTTP cache, which may be older.
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((name) => new Request(name, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('rnd-') && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The downloads registered, by id: {name, bytes, page (the client's id),
// control (the page's port), maker (the worker's port), answered, stream
// (the controller of the answer's body, once answered), waiting (what the
// next message of the maker goes to), next (its messages not yet taken),
// spare (the buffer of the last piece, to hand back), watch (the timer)}.
const downloads = new Map();

// A download's end, whole or not: it is forgotten, and its page is told.
function ended(download, failure) {
  if (downloads.get(download.id) !== download) return;
  downloads.delete(download.id);
  clearInterval(download.watch);
  if (failure !== null && download.stream !== null) {
    try {
      download.stream.error(new Error(failure));
    } catch (error) {
      // the body is closed already
    }
  }
  if (download.waiting !== null) download.waiting(null);
  download.control.postMessage(failure === null ? { kind: 'ended' } : { kind: 'failed', message: failure });
  download.maker.close();
  download.control.close();
}

function register(event) {
  const { id, name, bytes } = event.data;
  const [control, maker] = event.ports;
  const download = { id, name, bytes, page: event.source.id, control, maker, answered: false, stream: null,
    waiting: null, next: [], spare: null, watch: 0 };
  downloads.set(id, download);
  maker.onmessage = ({ data }) => {
    if (data.kind === 'failed') {
      ended(download, data.message);
      return;
    }
    if (download.waiting === null) download.next.push(data);
    else download.waiting(data);
  };
  download.watch = setInterval(() => {
    self.clients.get(download.page).then((page) => {
      if (page === undefined) ended(download, 'the page was closed');
    });
  }, WATCH_MS);
  control.postMessage({ kind: 'registered' });
}

self.addEventListener('message', (event) => {
  const message = event.data;
  // The page asks a waiting version to take over.
  if (message === 'take over') {
    self.skipWaiting();
    return;
  }
  if (message === null || typeof message !== 'object') return;
  const download = downloads.get(message.id);
  if (message.kind === 'downloads?') event.ports[0].postMessage({ kind: 'downloads' });
  else if (message.kind === 'download') register(event);
  // Each word from the page keeps this worker running (a browser ends an
  // idle one, and with it the download, after half a minute or so).
  else if (message.kind === 'keep' && download !== undefined) download.control.postMessage({ kind: 'kept' });
  else if (message.kind === 'stop' && download !== undefined) ended(download, 'stopped by the page');
});

// The next message of a download's maker: {kind: 'piece', piece, length},
// {kind: 'end'}, or null when the download has ended meanwhile. The ask
// hands back the buffer of the piece before, for the maker's next piece.
function nextOf(download) {
  if (download.next.length > 0) return Promise.resolve(download.next.shift());
  return new Promise((resolve) => {
    download.waiting = (data) => {
      download.waiting = null;
      resolve(data);
    };
    const spare = download.spare;
    download.spare = null;
    if (spare === null) download.maker.postMessage({ kind: 'pull' });
    else download.maker.postMessage({ kind: 'pull', spare }, [spare]);
  });
}

// A name as Content-Disposition gives it: plain ASCII in filename, for the
// browsers that read only that, and the name itself in filename*.
function disposition(name) {
  const plain = name.replace(/[^\x20-\x7e]|["\\%]/g, '_');
  const encoded = encodeURIComponent(name).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `attachment; filename="${plain}"; filename*=UTF-8''${encoded}`;
}

// The answer to a download's address: its file as the maker makes it. An
// address that names no download registered (or one answered already) has
// no content, so that the page that opened it stays as it was.
function answerDownload(address) {
  const download = downloads.get(address.slice(DOWNLOADS.length).split('/')[0]);
  if (download === undefined || download.answered) return new Response(null, { status: 204 });
  download.answered = true;
  download.control.postMessage({ kind: 'started' });
  // Not a stream of bytes: WebKit answers one of those with an empty body.
  const body = new ReadableStream({
    start(stream) {
      download.stream = stream;
    },
    async pull(stream) {
      const data = await nextOf(download);
      if (data === null) return; // ended meanwhile
      // A copy goes into the answer, so that the piece's buffer can go back.
      if (data.kind === 'piece') {
        stream.enqueue(new Uint8Array(data.piece, 0, data.length).slice());
        download.spare = data.piece;
      } else if (data.kind === 'end') {
        stream.close();
        ended(download, null);
      }
    },
    // The browser stopped the download: the person cancelled it, say.
    cancel() {
      download.maker.postMessage({ kind: 'cancel' });
      download.stream = null;
      ended(download, 'the browser stopped the download');
    },
  });
  // Bytes of no type, so that the browser keeps the name given (Firefox
  // names Ogg bytes of the type audio/ogg .ogx).
  const headers = new Headers({ 'Content-Type': 'application/octet-stream', 'Content-Disposition':
    disposition(download.name), 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
  if (download.bytes !== null) headers.set('Content-Length', String(download.bytes));
  return new Response(body, { headers });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  if (request.url.startsWith(DOWNLOADS)) {
    // The page opens the address itself: whatever goes wrong here, the
    // answer must not take the page's place.
    let answer;
    try {
      answer = answerDownload(request.url);
    } catch (error) {
      answer = new Response(null, { status: 204 });
    }
    event.respondWith(answer);
    return;
  }
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(request)));
});
