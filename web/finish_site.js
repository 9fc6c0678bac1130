// The build's last step on the site: rnd.html, the whole page in one file,
// the hosted index.html with its icons inside it, and service-worker.js,
// the service worker with the list of the site's files and a version made
// from their bytes.
//
//   node web/finish_site.js build-web/site web/service-worker.js
//
// The page's files are found, not listed here: for rnd.html, the scripts
// index.html names, in their order, its style sheet and icon, and the
// worker's importScripts; for the service worker, the files of the site's
// folder. A script added to index.html or to the worker is taken in without
// a change here.
//
// In rnd.html every script index.html names is inlined, and so is each
// script the worker imports (classic scripts that work on a page as well as
// in a worker), before them; the worker's own code follows as a block of
// text that runner.js makes a worker of (a Blob), after the text of the
// scripts it imports; it is wrapped in a function, so that its 'use strict'
// still holds there. The style sheet is inlined, the icon is a data: URL,
// the manifest is left out (a page from a file cannot have one), and the
// Content-Security-Policy becomes one that names each inline script and
// style by its hash.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const [siteArgument, serviceWorkerTemplate] = process.argv.slice(2);
const site = path.resolve(siteArgument);
const WORKER = 'worker.js';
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

// The scripts the worker imports, in order, and its code without the calls.
function workerParts() {
  const imports = [];
  const body = text(WORKER).replace(/^[ \t]*importScripts\(([^)]*)\);?[ \t]*\n/gm, (call, list) => {
    for (const name of list.split(',')) {
      const literal = /^\s*['"]([^'"]+)['"]\s*$/.exec(name);
      if (literal === null) fail(`${WORKER}: importScripts(${list}) takes names that are not plain strings`);
      imports.push(literal[1]);
    }
    return '';
  });
  if (/importScripts\s*\(/.test(body)) fail(`${WORKER}: an importScripts call that is not a statement of its own`);
  return { imports, body };
}

// Text that can stand inside a <script> or <style> element as it is.
function inlined(name, content, element) {
  if (new RegExp(`</${element}`, 'i').test(content)) fail(`${name} holds "</${element}"`);
  return content;
}

const hash = (content) => `'sha256-${crypto.createHash('sha256').update(content, 'utf8').digest('base64')}'`;

function singleFile() {
  const page = text('index.html');
  const { imports, body } = workerParts();
  const pageScripts = Array.from(page.matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
  const scriptHashes = [];
  const styleHashes = [];
  const script = (name, content) => {
    scriptHashes.push(hash(content));
    return `<script data-src="${name}">${inlined(name, content, 'script')}</script>`;
  };
  const workerBlock = `<script type="text/plain" id="rnd-worker-source" data-imports="${imports.join(' ')}">` +
    `(function () {\n${inlined(WORKER, body, 'script')}})();\n</script>\n`;
  let first = true;
  let out = page.replace(/<script src="([^"]+)"><\/script>/g, (tag, name) => {
    // The worker and the scripts it imports go first, so that the page has
    // them before its own scripts run.
    const before = first ? [workerBlock, ...imports.filter((i) => !pageScripts.includes(i))
      .map((i) => script(i, text(i)) + '\n')] : [];
    first = false;
    return before.join('') + script(name, text(name));
  });
  out = out.replace(/<link [^>]*>\n?/g, (tag) => {
    const rel = attribute(tag, 'rel');
    const href = attribute(tag, 'href');
    if (rel === 'stylesheet') {
      const style = text(href);
      styleHashes.push(hash(style));
      return `<style>${inlined(href, style, 'style')}</style>\n`;
    }
    if (rel === 'icon') {
      if (href.startsWith('data:')) return tag; // made so by hostedPage, on an earlier run
      const type = attribute(tag, 'type') || 'image/png';
      return tag.replace(`href="${href}"`, `href="data:${type};base64,${read(href).toString('base64')}"`);
    }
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

// The files of the hosted site that the service worker keeps: every file of
// the site's folder (the page's address, ./, for index.html too), but for
// rnd.html, which the hosted page does not use, and the service worker.
function siteFiles() {
  const names = fs.readdirSync(site).filter((name) => fs.statSync(path.join(site, name)).isFile() &&
    !['rnd.html', 'service-worker.js'].includes(name)).sort();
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
