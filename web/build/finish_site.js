// The build's last step on the site: rnd.html, the whole page in one file,
// the hosted index.html with its icons inside it, and service-worker.js,
// the service worker with the list of the site's files and a version made
// from their bytes.
//
//   node web/build/finish_site.js build-web/site web/page/service-worker.js
//
// rnd.html is the site's index.html with its modules bundled by esbuild
// into plain scripts inside it: the page (page/main.js and all it imports)
// and, as a block of text that the runner makes a worker of (a Blob), the
// worker (worker/worker.js and all it imports). Its style sheet is inlined,
// its icon is a data: URL, the manifest and from-file.js are left out (it is
// the page opened from a file), and its Content-Security-Policy names each
// inline script and style by its hash. The service worker keeps every file
// of the site's folder but rnd.html.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const esbuild = require('esbuild');

const [siteArgument, serviceWorkerTemplate] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const PAGE = 'page/main.js';
const WORKER = 'worker/worker.js';
const read = (name) => fs.readFileSync(path.join(site, name));
const text = (name) => read(name).toString('utf8');

function fail(message) {
  console.error(`finish_site.js: ${message}`);
  process.exit(1);
}

const attribute = (tag, name) => {
  const found = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  return found === null ? null : found[1];
};

// A module of the site and all it imports, as one plain script.
function bundled(entry) {
  const { outputFiles } = esbuild.buildSync({
    entryPoints: [path.join(site, entry)], bundle: true, format: 'iife', write: false, legalComments: 'none',
    target: ['es2020'], logLevel: 'warning',
  });
  return outputFiles[0].text;
}

// Text that can stand inside a <script> or <style> element as it is.
function inlined(name, content, element) {
  if (new RegExp(`</${element}`, 'i').test(content)) fail(`${name} holds "</${element}"`);
  return content;
}

const hash = (content) => `'sha256-${crypto.createHash('sha256').update(content, 'utf8').digest('base64')}'`;

function singleFile() {
  const page = text('index.html');
  const scriptHashes = [];
  const styleHashes = [];
  const entry = `<script type="module" src="${PAGE}"></script>`;
  if (!page.includes(entry)) fail(`index.html does not load ${PAGE} as a module`);
  const pageScript = inlined(PAGE, bundled(PAGE), 'script');
  scriptHashes.push(hash(pageScript));
  // The worker's text goes first, so that the page has it when its script runs.
  const worker = `<script type="text/plain" id="rnd-worker-source">${inlined(WORKER, bundled(WORKER), 'script')}</script>\n`;
  let out = page.replace(entry, () => `${worker}<script>${pageScript}</script>`);
  out = out.replace(/<script src="from-file\.js"><\/script>\n?/, '');
  out = out.replace(/<link [^>]*>\n?/g, (tag) => {
    const rel = attribute(tag, 'rel');
    const href = attribute(tag, 'href');
    if (rel === 'stylesheet') {
      const style = text(href);
      styleHashes.push(hash(style));
      return `<style>${inlined(href, style, 'style')}</style>\n`;
    }
    if (rel === 'icon') return tag; // a data: address already, made so by hostedPage
    return ''; // the manifest and the icons an installed site shows
  });
  const policy = ["default-src 'none'", `script-src ${scriptHashes.join(' ')} 'wasm-unsafe-eval'`,
    `style-src ${styleHashes.join(' ')}`, 'img-src blob: data:', 'worker-src blob:', 'connect-src blob: data:',
    "base-uri 'none'", "form-action 'none'"].join('; ');
  const meta = /<meta http-equiv="Content-Security-Policy" content="[^"]*">/;
  if (!meta.test(out)) fail('index.html has no Content-Security-Policy');
  out = out.replace(meta, `<meta http-equiv="Content-Security-Policy" content="${policy}">`);
  const markup = out.replace(/<(script|style)[^>]*>[^]*?<\/\1>/g, '');
  const named = /\s(?:src|href)="(?!data:|#)[^"]+"/.exec(markup);
  if (named !== null) fail(`rnd.html still names a file:${named[0]}`);
  fs.writeFileSync(path.join(site, 'rnd.html'), out);
}

// The files of the site's folder, its subfolders' too, by their names from
// it ('page/main.js').
function allFiles(folder = '') {
  return fs.readdirSync(path.join(site, folder), { withFileTypes: true }).flatMap((entry) => {
    const name = folder === '' ? entry.name : `${folder}/${entry.name}`;
    return entry.isDirectory() ? allFiles(name) : [name];
  });
}

// The files of the hosted site that the service worker keeps: every file of
// the site (the page's address, ./, for index.html too), but for rnd.html,
// which the hosted page does not use, and the service worker.
function siteFiles() {
  const names = allFiles().filter((name) => !['rnd.html', 'service-worker.js'].includes(name)).sort();
  return ['./', ...names];
}

function serviceWorker(files) {
  const digest = crypto.createHash('sha256');
  for (const name of files.filter((n) => n !== './')) digest.update(name).update(read(name));
  const version = digest.digest('hex').slice(0, 16);
  const template = fs.readFileSync(serviceWorkerTemplate, 'utf8');
  const serviceWorker = template.replace("'@VERSION@'", JSON.stringify(version))
    .replace("['@FILES@']", JSON.stringify(files));
  if (serviceWorker.includes('@VERSION@') || serviceWorker.includes('@FILES@')) fail('the service worker template has no place for the version or the files');
  fs.writeFileSync(path.join(site, 'service-worker.js'), serviceWorker);
}

// The hosted index.html with its icons in it, as data: URLs: the browser
// loads a page's icons after the page itself, and Firefox reports such a
// load as the service worker's failure when the page is left before the
// service worker has answered it (a page opened twice in quick succession).
// An icon in the page is never fetched, so never left half answered.
function hostedPage() {
  const page = text('index.html');
  const out = page.replace(/<link [^>]*>/g, (tag) => {
    const rel = attribute(tag, 'rel');
    const href = attribute(tag, 'href');
    if (!['icon', 'apple-touch-icon'].includes(rel) || href.startsWith('data:')) return tag;
    const type = attribute(tag, 'type') || (href.endsWith('.svg') ? 'image/svg+xml' : 'image/png');
    return tag.replace(`href="${href}"`, `href="data:${type};base64,${read(href).toString('base64')}"`);
  });
  if (out !== page) fs.writeFileSync(path.join(site, 'index.html'), out);
}

hostedPage(); // first, so that index.html is older than what is made from it
singleFile();
serviceWorker(siteFiles());
