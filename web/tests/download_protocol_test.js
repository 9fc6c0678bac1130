// The worker's end of a streamed download (web/worker/jobs.js) under
// Node.js, the service worker's end played by the test as the service
// worker plays it (each ask handing back the buffer of the piece before): a
// piece is sent only when asked for, none larger than a megabyte; the
// pieces, joined, are the file the API makes; the browser's stop of the
// download stops the work as 'download-stopped', the page's Stop (while a
// piece waits to be asked for) as 'cancelled', and the service worker is
// told the download failed; a run that made no session fails its download.
//
//   node web/tests/download_protocol_test.js web build-web/site/rnd-api.js
'use strict';
const assert = require('assert');
const path = require('path');

const [webArgument, apiArgument] = process.argv.slice(2);
const web = path.resolve(webArgument);
const api = require(path.resolve(apiArgument));
const { KIND } = require(path.join(web, 'worker', 'protocol.js'));
const { makeJobs } = require(path.join(web, 'worker', 'jobs.js'));
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;

let passed = 0;
let failed = 0;
async function check(name, body) {
  let timer;
  try {
    await Promise.race([body(), new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('no end after 60 s')), 60000);
    })]);
    ++passed;
  } catch (error) {
    ++failed;
    console.log(`FAILED ${name}: ${error.stack || error}`);
  } finally {
    clearTimeout(timer);
  }
}

// The jobs, and what they answered the page: {jobs, answers}.
function jobsOfTheTest() {
  const answers = [];
  const jobs = makeJobs(api, (id, kind, fields) => answers.push({ id, kind, ...fields }));
  return { jobs, answers };
}

// The service worker's end of a download: it asks for a piece at a time,
// handing back the buffer of the one before, as service-worker.js does.
// ask() resolves to the maker's next message; stop() is the browser's stop.
function serviceWorkerEnd(port) {
  let waiting = null;
  const early = [];
  let spare = null;
  port.onmessage = ({ data }) => {
    if (waiting !== null) {
      const resolve = waiting;
      waiting = null;
      resolve(data);
    } else early.push(data);
  };
  return {
    ask() {
      if (early.length > 0) return Promise.resolve(early.shift());
      return new Promise((resolve) => {
        waiting = (data) => {
          if (data.kind === 'piece') spare = data.piece;
          resolve(data);
        };
        const handed = spare;
        spare = null;
        if (handed === null) port.postMessage({ kind: 'pull' });
        else port.postMessage({ kind: 'pull', spare: handed }, [handed]);
      });
    },
    stop: () => port.postMessage({ kind: 'cancel' }),
    // The next message the maker sends unasked, or null within a moment.
    unasked: () => new Promise((resolve) => {
      if (early.length > 0) {
        resolve(early.shift());
        return;
      }
      waiting = resolve;
      setTimeout(() => {
        waiting = null;
        resolve(null);
      }, 200);
    }),
  };
}

// Asks for every piece of a download until its end: resolves to {bytes, pieces, last}.
async function readAll(end) {
  const pieces = [];
  for (;;) {
    const data = await end.ask();
    if (data.kind !== 'piece') return { bytes: Buffer.concat(pieces), pieces, last: data };
    assert.ok(data.length > 0 && data.length <= 1 << 20, `a piece of ${data.length} bytes`);
    pieces.push(Buffer.from(new Uint8Array(data.piece, 0, data.length)));
  }
}

const job = { args: ['--seed:41', '--minutes:300', '--seglen:1:1'], clock: 0, header: null };
const key = JSON.stringify([job.args, job.clock, 'none']);

(async () => {
  const { session: wanted } = await api.generate({ ...job });
  const made = Buffer.from(await wanted.arrayBuffer());
  const { wave } = await api.wave({ args: ['--seed:41', '--minutes:2'], clock: 0 });
  const waveMade = Buffer.concat(await (async () => {
    const parts = [];
    for await (const part of wave) parts.push(Buffer.from(part));
    return parts;
  })());

  for (const row of [
    { what: 'session', job, key, expected: made },
    { what: 'wave', job: { args: ['--seed:41', '--minutes:2'], clock: 0, header: null }, key: 'wave', expected: waveMade },
  ]) {
    await check(`a ${row.what}'s download: a piece for each ask, the file the API makes`, async () => {
      const { jobs, answers } = jobsOfTheTest();
      const channel = new MessageChannel();
      const end = serviceWorkerEnd(channel.port2);
      const handled = jobs.handle({ id: 1, kind: KIND.DOWNLOAD, key: row.key, job: row.job, what: row.what,
        port: channel.port1 });
      // Nothing is sent before it is asked for.
      assert.strictEqual(await end.unasked(), null, 'a piece sent unasked');
      const { bytes, pieces, last } = await readAll(end);
      await handled;
      assert.strictEqual(last.kind, 'end');
      assert.ok(bytes.equals(row.expected), `${bytes.length} bytes, not the ${row.expected.length} made`);
      assert.ok(pieces.length > 5, `${pieces.length} pieces`);
      const done = answers.find((answer) => answer.kind === KIND.DONE);
      assert.ok(done !== undefined, JSON.stringify(answers.filter((answer) => answer.kind !== KIND.PROGRESS)));
      assert.strictEqual(done.savedBytes, row.expected.length);
      if (row.what === 'session') assert.strictEqual(done.result.finished, true);
      channel.port2.close();
    });
  }

  for (const row of [
    { how: 'the browser\'s stop', stop: (jobs, end) => end.stop(), name: 'download-stopped', told: null },
    { how: 'the page\'s Stop', stop: (jobs) => jobs.handle({ id: 2, kind: KIND.STOP, request: 1 }), name: 'cancelled',
      told: 'failed' },
  ]) {
    await check(`${row.how} mid-way stops the download's work as ${row.name}`, async () => {
      const { jobs, answers } = jobsOfTheTest();
      const channel = new MessageChannel();
      const end = serviceWorkerEnd(channel.port2);
      const handled = jobs.handle({ id: 1, kind: KIND.DOWNLOAD, key, job, what: 'session', port: channel.port1 });
      for (let i = 0; i < 3; ++i) assert.strictEqual((await end.ask()).kind, 'piece');
      row.stop(jobs, end);
      await handled;
      const failure = answers.find((answer) => answer.kind === KIND.FAILED);
      assert.ok(failure !== undefined, 'the request did not fail');
      assert.strictEqual(failure.name, row.name);
      assert.strictEqual(answers.some((answer) => answer.kind === KIND.DONE), false, 'answered as done');
      // Told, where it was not the service worker's own stop; never told it is whole.
      const told = await end.unasked();
      assert.strictEqual(told === null ? null : told.kind, row.told, JSON.stringify(told));
      channel.port2.close();
    });
  }

  await check('a run that makes no session fails its download', async () => {
    const { jobs, answers } = jobsOfTheTest();
    const channel = new MessageChannel();
    const end = serviceWorkerEnd(channel.port2);
    // Segments of no length never end the session: status 2, no rnd.nps.
    const refused = { args: ['--seed:3', '--seglen:0:0'], clock: 0, header: null };
    const handled = jobs.handle({ id: 1, kind: KIND.DOWNLOAD, key: 'refused', job: refused, what: 'session',
      port: channel.port1 });
    const { last } = await readAll(end);
    await handled;
    assert.strictEqual(last.kind, 'failed', JSON.stringify(last));
    const done = answers.find((answer) => answer.kind === KIND.DONE);
    assert.ok(done !== undefined && done.result.finished === false, JSON.stringify(done && done.result));
    assert.strictEqual(done.savedBytes, 0);
    channel.port2.close();
  });

  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
})();
