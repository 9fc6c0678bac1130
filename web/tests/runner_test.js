// The page's runner (web/worker/runner.js) and its worker's protocol
// (web/worker/protocol.js) under Node.js, with a worker of the test's own:
// each reply goes to the request of its id, and a reply to a request given
// up (a plan the page asked for again, a run cancelled) is dropped.
//
//   node web/tests/runner_test.js web
'use strict';
const assert = require('assert');
const path = require('path');

const web = path.resolve(process.argv[2]);
// What runner.js finds of a page: no worker source of rnd.html, a served
// page, and workers that the test answers for.
const workers = [];
class TestWorker {
  constructor(address) {
    this.address = address;
    this.sent = [];
    this.moved = []; // what each message moved to the worker
    this.terminated = false;
    workers.push(this);
  }
  postMessage(message, transfer = []) {
    this.sent.push(message);
    this.moved.push(...transfer);
  }
  terminate() { this.terminated = true; }
  reply(message) { this.onmessage({ data: message }); }
}
Object.assign(globalThis, {
  self: globalThis,
  document: { getElementById: () => null },
  location: { protocol: 'http:' },
  Worker: TestWorker,
});
const { KIND } = require(path.join(web, 'worker', 'protocol.js'));
const { Runner } = require(path.join(web, 'worker', 'runner.js'));
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    ++passed;
  } catch (error) {
    ++failed;
    console.log(`FAILED ${name}: ${error.stack || error}`);
  }
}
const settled = (promise) => Promise.race([promise.then((value) => ({ value }), (error) => ({ error })),
  new Promise((resolve) => setTimeout(() => resolve(null), 20))]);
const job = { args: ['--minutes:3'], clock: 0, header: null };

(async () => {
  await check('every request and reply is {id, kind, ...}, and each reply goes to its own request', async () => {
    const runner = new Runner();
    const first = runner.plan(job);
    const second = runner.sound(job);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const [worker] = workers.slice(-1);
    const [planAsked, spanAsked] = worker.sent;
    assert.strictEqual(planAsked.kind, KIND.PLAN);
    assert.strictEqual(spanAsked.kind, KIND.SOUND);
    assert.notStrictEqual(planAsked.id, spanAsked.id);
    // A session is asked for by its job and a key that names it.
    assert.deepStrictEqual(planAsked.job, job);
    assert.strictEqual(planAsked.key, spanAsked.key, 'one key for one job');
    worker.reply({ id: spanAsked.id, kind: KIND.SOUND, sound: { seconds: 1 } });
    worker.reply({ id: planAsked.id, kind: KIND.PLAN, plan: { bytes: 7 } });
    assert.deepStrictEqual(await first, { bytes: 7 });
    assert.deepStrictEqual(await second, { seconds: 1 });
  });

  await check('the reply to a plan asked for again is dropped, and the new one answered', async () => {
    const runner = new Runner();
    const old = settled(runner.plan(job, true));
    await new Promise((resolve) => setTimeout(resolve, 0)); // sent before it is given up
    const now = runner.plan(job, true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const [worker] = workers.slice(-1);
    const [oldAsked, nowAsked] = worker.sent;
    assert.match(String((await old).error), /superseded/);
    worker.reply({ id: oldAsked.id, kind: KIND.PLAN, plan: { bytes: 1 } });
    assert.strictEqual(await settled(now), null, 'the old reply answered the new request');
    worker.reply({ id: nowAsked.id, kind: KIND.PLAN, plan: { bytes: 2 } });
    assert.deepStrictEqual(await now, { bytes: 2 });
  });

  await check('the progress and the end of a cancelled run are dropped', async () => {
    const runner = new Runner();
    const progress = [];
    const ran = runner.run(job, (fraction) => progress.push(fraction));
    const run = settled(ran);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const [worker] = workers.slice(-1);
    const asked = worker.sent.find((message) => message.kind === KIND.RUN);
    worker.reply({ id: asked.id, kind: KIND.PROGRESS, fraction: 0.5 });
    runner.cancel();
    assert.strictEqual(worker.terminated, true);
    assert.strictEqual((await run).error.name, 'cancelled');
    worker.reply({ id: asked.id, kind: KIND.PROGRESS, fraction: 0.9 });
    worker.reply({ id: asked.id, kind: KIND.DONE, result: { finished: true } });
    assert.deepStrictEqual(progress, [0.5]);
  });

  await check('a plan the worker could not make rejects with the worker\'s message, never resolves empty', async () => {
    const runner = new Runner();
    const planned = settled(runner.plan(job));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const [worker] = workers.slice(-1);
    const asked = worker.sent.find((message) => message.kind === KIND.PLAN);
    worker.reply({ id: asked.id, kind: KIND.FAILED, message: 'rnd: no plan', name: 'TypeError' });
    const { value, error } = await planned;
    assert.strictEqual(value, undefined, 'a failed plan answered as a plan');
    assert.strictEqual(error.message, 'rnd: no plan');
    assert.strictEqual(error.name, 'TypeError');
  });

  // A worker that has answered once, then stops: with an error, or with a
  // message the page cannot read.
  const stops = [
    { how: 'an error', stop: (worker) => worker.onerror({ preventDefault() {} }) },
    { how: 'a message that cannot be read', stop: (worker) => worker.onmessageerror({}) },
  ];
  for (const row of stops) {
    await check(`a worker that stops with ${row.how} mid-run: the run and a plan waiting reject as stopped, and the next run has a new worker`, async () => {
      const runner = new Runner();
      const run = settled(runner.run(job, () => {}));
      await new Promise((resolve) => setTimeout(resolve, 0));
      const [worker] = workers.slice(-1);
      const asked = worker.sent.find((message) => message.kind === KIND.RUN);
      worker.reply({ id: asked.id, kind: KIND.PROGRESS, fraction: 0.7 });
      const plan = settled(runner.plan(job));
      await new Promise((resolve) => setTimeout(resolve, 0));
      row.stop(worker);
      assert.strictEqual(worker.terminated, true);
      for (const ended of [await run, await plan]) {
        assert.ok(ended !== null && ended.error, 'no answer');
        assert.strictEqual(ended.error.name, 'stopped');
        assert.strictEqual(ended.error.message, 'the browser stopped the work');
      }
      const again = settled(runner.run(job, () => {}));
      await new Promise((resolve) => setTimeout(resolve, 0));
      const [next] = workers.slice(-1);
      assert.notStrictEqual(next, worker, 'the stopped worker asked again');
      const second = next.sent.find((message) => message.kind === KIND.RUN);
      next.reply({ id: second.id, kind: KIND.DONE, result: { finished: true }, session: null });
      assert.deepStrictEqual((await again).value.result, { finished: true });
    });
  }

  // A streamed download's request moves its port to the worker; a
  // session's is the run, which cancel() stops by ending the worker, a sound
  // file's is the save, which stopSave() stops with a word to the worker.
  for (const row of [
    { what: 'session', stop: (runner) => runner.cancel(), terminated: true },
    { what: 'wave', stop: (runner) => runner.stopSave(), terminated: false },
  ]) {
    await check(`a download of a ${row.what} moves its port to the worker, and is stopped as cancelled`, async () => {
      const runner = new Runner();
      const { port1 } = new MessageChannel();
      const download = settled(runner.download(row.what, job, () => {}, port1));
      await new Promise((resolve) => setTimeout(resolve, 0));
      const [worker] = workers.slice(-1);
      const asked = worker.sent.find((message) => message.kind === KIND.DOWNLOAD);
      assert.ok(asked !== undefined, 'no download asked for');
      assert.strictEqual(asked.what, row.what);
      assert.strictEqual(asked.port, port1);
      assert.ok(worker.moved.includes(port1), 'the port was not moved');
      row.stop(runner);
      assert.strictEqual((await download).error.name, 'cancelled');
      assert.strictEqual(worker.terminated, row.terminated);
      const told = worker.sent.find((message) => message.kind === KIND.STOP);
      assert.strictEqual(told === undefined ? null : told.request, row.terminated ? null : asked.id);
      port1.close();
    });
  }

  // A worker that has answered, and is idle: the next request asks it for a
  // word first. One that answers gets the request; one that has ended
  // (which no event tells) says nothing, is let go within a few seconds, far
  // before the silence a run waits out, and the requests go, in the order
  // asked, to a new worker.
  const until = async (what, condition) => {
    for (const started = Date.now(); !condition(); await new Promise((resolve) => setTimeout(resolve, 10))) {
      if (Date.now() - started > 5000) assert.fail(`no ${what} within 5 s`);
    }
  };
  const idleWorker = async (runner) => {
    const planned = runner.plan(job);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const [worker] = workers.slice(-1);
    const asked = worker.sent.find((message) => message.kind === KIND.PLAN);
    worker.reply({ id: asked.id, kind: KIND.PLAN, plan: { bytes: 7 } });
    await planned;
    worker.sent.length = 0;
    return worker;
  };
  await check('an idle worker that answers the word asked before a run gets the run', async () => {
    const runner = new Runner();
    const worker = await idleWorker(runner);
    const run = runner.run(job, () => {});
    await until('word asked', () => worker.sent.some((message) => message.kind === KIND.PING));
    assert.ok(!worker.sent.some((message) => message.kind === KIND.RUN), 'the run sent before the word came');
    const ping = worker.sent.find((message) => message.kind === KIND.PING);
    worker.reply({ id: ping.id, kind: KIND.ALIVE });
    await until('run sent', () => worker.sent.some((message) => message.kind === KIND.RUN));
    const asked = worker.sent.find((message) => message.kind === KIND.RUN);
    worker.reply({ id: asked.id, kind: KIND.DONE, result: { finished: true }, session: null });
    assert.deepStrictEqual((await run).result, { finished: true });
    assert.strictEqual(worker.terminated, false);
    assert.strictEqual(workers[workers.length - 1], worker, 'a new worker for a worker that answered');
  });
  await check('a worker that ended while the page was idle: the next run and a plan after it go to a new worker', async () => {
    const runner = new Runner();
    const worker = await idleWorker(runner);
    const run = runner.run(job, () => {});
    const planned = runner.plan(job);
    run.catch(() => {}); // awaited below
    planned.catch(() => {});
    await until('new worker', () => workers[workers.length - 1] !== worker);
    assert.strictEqual(worker.terminated, true, 'the silent worker let go');
    assert.deepStrictEqual(worker.sent.filter((message) => message.kind !== KIND.PING), [], 'asked of the ended worker');
    const [next] = workers.slice(-1);
    assert.deepStrictEqual(next.sent.filter((message) => message.kind !== KIND.MODULE).map((message) => message.kind),
      [KIND.RUN, KIND.PLAN], 'the requests, in the order asked');
    const [askedRun, askedPlan] = next.sent.filter((message) => message.kind !== KIND.MODULE);
    next.reply({ id: askedPlan.id, kind: KIND.PLAN, plan: { bytes: 9 } });
    next.reply({ id: askedRun.id, kind: KIND.DONE, result: { finished: true }, session: null });
    assert.deepStrictEqual((await run).result, { finished: true });
    assert.deepStrictEqual(await planned, { bytes: 9 });
  });

  // A worker that ends with a plan sent to it: the run asked at once (no
  // word since the plan was sent), or a second on (no word for that long).
  for (const wait of [0, 1100]) {
    await check(`a worker that ended with a plan sent to it: a run ${wait} ms on asks again, and the plan and the run go to a new worker`, async () => {
      const runner = new Runner();
      const worker = await idleWorker(runner);
      const planned = runner.plan(job);
      planned.catch(() => {}); // awaited below
      await until('word asked', () => worker.sent.some((message) => message.kind === KIND.PING));
      worker.reply({ id: worker.sent.find((message) => message.kind === KIND.PING).id, kind: KIND.ALIVE });
      await until('plan sent', () => worker.sent.some((message) => message.kind === KIND.PLAN));
      const sentPlan = worker.sent.find((message) => message.kind === KIND.PLAN);
      await new Promise((resolve) => setTimeout(resolve, wait));
      const run = runner.run(job, () => {});
      run.catch(() => {});
      await until('new worker', () => workers[workers.length - 1] !== worker);
      assert.strictEqual(worker.terminated, true, 'the silent worker let go');
      assert.ok(!worker.sent.some((message) => message.kind === KIND.RUN), 'the run sent to the ended worker');
      const [next] = workers.slice(-1);
      const asked = next.sent.filter((message) => message.kind !== KIND.MODULE);
      assert.deepStrictEqual(asked.map((message) => message.kind), [KIND.PLAN, KIND.RUN], 'asked of the new worker');
      assert.strictEqual(asked[0].id, sentPlan.id, 'the plan asked again under its own id');
      next.reply({ id: asked[1].id, kind: KIND.DONE, result: { finished: true }, session: null });
      next.reply({ id: asked[0].id, kind: KIND.PLAN, plan: { bytes: 11 } });
      assert.deepStrictEqual((await run).result, { finished: true });
      assert.deepStrictEqual(await planned, { bytes: 11 });
    });
  }

  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
})();
