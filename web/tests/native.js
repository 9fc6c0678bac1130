// The native rnd beside the web module: one run of it in a folder of its
// own, with a header or none, seeded by the clock of the second it ran in.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Runs the program as "rnd" with args in a new folder holding header (bytes,
// or null for none). Returns its status, rnd.nps, rnd.svg and rnd.wav (null
// when not there), standard output and error, and the second it started in; a run
// whose second changed while it ran is made again, so that the second is
// the one it was seeded with.
function runNative(program, args, header) {
  for (let attempt = 1; ; ++attempt) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rnd-native-'));
    try {
      if (header !== null) fs.writeFileSync(path.join(folder, 'header.xml'), header);
      const before = Math.floor(Date.now() / 1000);
      const run = spawnSync(program, args, { cwd: folder, argv0: 'rnd', maxBuffer: 1 << 30 });
      const after = Math.floor(Date.now() / 1000);
      if (before !== after && attempt < 5) continue;
      const read = (name) => {
        const file = path.join(folder, name);
        return fs.existsSync(file) ? fs.readFileSync(file) : null;
      };
      return {
        status: run.status,
        session: read('rnd.nps'),
        picture: read('rnd.svg'),
        wave: read('rnd.wav'),
        console: run.stdout.toString(),
        messages: run.stderr.toString(),
        second: before,
      };
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  }
}

// The console text without its first line, the banner, whose build stamp
// differs from build to build.
function afterBanner(text) {
  return text.slice(text.indexOf('\n') + 1);
}

module.exports = { runNative, afterBanner };
