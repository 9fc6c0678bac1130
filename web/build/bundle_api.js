// rnd-api.js, the API as the site has it: the modules of web/api/ and the
// core's module (made by core_module.js into the build's folder) bundled by
// esbuild into one ES module, for a page, a worker and Node.js.
//
//   node web/build/bundle_api.js build-web/web/api/core.js build-web/site/rnd-api.js
'use strict';
const path = require('path');
const esbuild = require('esbuild');

const [core, out] = process.argv.slice(2).map((name) => path.resolve(name));
const api = path.resolve(__dirname, '..', 'api');

// The API imports the core as ./core.js: the file the build made of it.
const madeCore = {
  name: 'made-core',
  setup(build) {
    build.onResolve({ filter: /^\.\/core\.js$/ }, (found) =>
      (found.resolveDir === api ? { path: core } : undefined));
  },
};

esbuild.build({
  entryPoints: [path.join(api, 'index.js')],
  bundle: true,
  format: 'esm',
  outfile: out,
  plugins: [madeCore],
  legalComments: 'none',
  logLevel: 'warning',
  target: ['es2020'],
}).catch(() => process.exit(1));
