// The peak memory of a Node.js process that makes the long session (3000
// minutes of 1-second segments, with the example header) through the API,
// against the session's size and against a process that only loads the
// API; each figure from a process of its own, several rounds.
//
//   node bench/node_memory.js build-web/site/rnd-api.js [rounds]
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const args = ['--seed:1766361600', '--minutes:3000', '--seglen:1:1'];

async function child(api, make) {
  const { generate } = require(path.resolve(api));
  let size = 0;
  if (make) {
    const header = fs.readFileSync(path.join(__dirname, '..', 'examples', 'header.xml'));
    const run = await generate({ args, clock: 0, header });
    size = run.session instanceof Blob ? run.session.size : run.session.length;
  }
  // maxRSS is in KiB.
  console.log(JSON.stringify({ size, peak: process.resourceUsage().maxRSS * 1024 }));
}

function measure(api, make) {
  const result = spawnSync(process.execPath, [__filename, '--child', api, make ? 'make' : 'load'],
    { encoding: 'utf8', timeout: 600000 });
  if (result.status !== 0) throw new Error(`the measuring process failed: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

if (process.argv[2] === '--child') {
  child(process.argv[3], process.argv[4] === 'make');
} else {
  const api = process.argv[2];
  const rounds = Number(process.argv[3] || 3);
  const made = [];
  const loaded = [];
  for (let round = 0; round < rounds; ++round) {
    made.push(measure(api, true));
    loaded.push(measure(api, false));
  }
  const size = made[0].size;
  const peak = median(made.map((figure) => figure.peak));
  const bare = median(loaded.map((figure) => figure.peak));
  const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
  console.log(`long session through the API under Node.js ${process.version}, ${rounds} rounds, median:`);
  console.log(`| session | peak, making it | peak, the API loaded only | peak / session |`);
  console.log(`|---|---|---|---|`);
  console.log(`| ${mb(size)} | ${mb(peak)} | ${mb(bare)} | ${(peak / size).toFixed(2)} |`);
}
