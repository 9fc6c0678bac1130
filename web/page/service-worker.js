// Keeps the hosted site's files, so that after one visit the page opens and
// makes sessions with the network off. The files are kept in a cache named
// after the version of the site (made by finish_site.js from their bytes);
// a new version is fetched whole while the old one still serves, and takes
// over when the page asks (the page offers a reload), removing the caches of
// other versions. Every request for a file of the site is answered from the
// cache first.
'use strict';
const VERSION = '@VERSION@';
const FILES = ['@FILES@'];
const CACHE = `rnd-${VERSION}`;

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

// The page asks a waiting version to take over.
self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(request)));
});
