// Runs the core for the page: in a worker where the page can have one, so
// that it stays responsive and a run can be cancelled; else on the page
// itself, once the page has drawn that it is busy. Each request to the
// worker carries an id, and a reply that is not for the run under way is
// dropped.
'use strict';
(function () {
  function nextFrame() {
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  }

  const whenIdle = (run) => (typeof requestIdleCallback === 'function'
    ? requestIdleCallback(run, { timeout: 1000 }) : setTimeout(run, 100));

  function loadApi() {
    if (self.rnd) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'rnd-api.js';
      script.onload = () => resolve();
      script.onerror = () => reject(new Error('rnd-api.js could not be loaded'));
      document.head.appendChild(script);
    });
  }

  class Runner {
    constructor() {
      // rnd.html carries the worker's code and starts it from a Blob, from a
      // file too; the site's index.html opened from a file cannot start
      // worker.js, and runs the core itself.
      this.workerSource = document.getElementById('rnd-worker-source');
      this.workerUsable = typeof Worker === 'function' &&
        (this.workerSource !== null || location.protocol !== 'file:');
      this.worker = null;
      this.lastId = 0;
      this.pending = null; // the run under way: {id, resolve, reject, onProgress}
      this.toneRequests = new Map(); // id -> {resolve, reject}, in the order asked
      // The core as rnd-api.js on the page compiles it, handed to each
      // worker before its first request, so that the worker does not
      // compile it again; without it (not made, or the browser will not
      // hand it on), a worker compiles its own.
      this.compiled = null;
      this.handed = new WeakSet(); // the workers given it
      this.compiling = self.rnd && typeof self.rnd.compiledModule === 'function'
        ? self.rnd.compiledModule().then((compiled) => { this.compiled = compiled; }, () => {})
        : Promise.resolve();
      // Whether the browser gives rnd.html its worker is known only by
      // asking, and is asked at once, so that the page shows Cancel only
      // where it works.
      if (this.workerUsable && this.workerSource !== null) {
        this.worker = this.startWorker();
        this.workerUsable = this.worker !== null;
      }
    }

    // The tone track of a session: part ({args, clock, start, seconds,
    // sampleRate}) resolves to renderTones' samples; with span: true, to
    // toneSpan's {seconds, silent, oneEar}. In the worker, after whatever
    // it is doing; a worker ended by Cancel rejects them.
    async tones(part, span = false) {
      if (this.workerUsable && this.worker === null) {
        this.worker = this.startWorker();
        if (this.worker === null) this.workerUsable = false; // refused: the core runs on the page
      }
      if (!this.workerUsable) {
        await loadApi();
        return span ? self.rnd.toneSpan(part) : self.rnd.renderTones(part);
      }
      const id = ++this.lastId;
      return new Promise((resolve, reject) => {
        this.toneRequests.set(id, { resolve, reject });
        this.worker.postMessage(span ? { id, span: part } : { id, tones: part });
      });
    }

    // Readies the core while the page is idle after loading: the worker
    // started, handed the compiled module and asked for a small run that it
    // throws away, so that the person's first run is not the worker's first
    // (on the page itself, rnd-api.js warms up by itself). A run asked for
    // meanwhile comes right after that small one.
    prepare() {
      if (!this.workerUsable) return;
      this.compiling.then(() => whenIdle(() => {
        if (this.pending !== null || !this.workerUsable) return;
        if (this.worker === null) {
          const worker = this.startWorker();
          if (worker === null) return; // refused: the first run finds that out again
          this.worker = worker;
        }
        this.handModule(this.worker);
        this.worker.postMessage({ id: ++this.lastId, warmUp: true });
      }));
    }

    handModule(worker) {
      if (this.compiled === null || this.handed.has(worker)) return;
      this.handed.add(worker);
      try {
        worker.postMessage({ module: this.compiled });
      } catch (error) {
        // a browser that will not hand a module on: the worker compiles its own
      }
    }

    // Rejects the tone requests of a worker that is gone.
    dropTones(why) {
      for (const request of this.toneRequests.values()) request.reject(new Error(why));
      this.toneRequests.clear();
    }

    // Whether a run can write a session straight to a file as it is made.
    get canWriteToFile() {
      return this.workerUsable && typeof self.showSaveFilePicker === 'function';
    }

    get canCancel() {
      return this.workerUsable;
    }

    // Runs job ({args, clock, header, file}) and resolves to {result,
    // session, savedBytes}: session a Blob, or null when it went to job.file.
    run(job, onProgress) {
      this.cancel();
      return this.workerUsable ? this.inWorker(job, onProgress) : this.onPage(job, onProgress);
    }

    // Stops the run under way, which then rejects with an error named 'cancelled'.
    cancel() {
      if (this.pending === null) return;
      const { reject } = this.pending;
      this.pending = null;
      if (this.worker !== null) this.worker.terminate();
      this.worker = null;
      this.dropTones('cancelled');
      const error = new Error('cancelled');
      error.name = 'cancelled';
      reject(error);
    }

    // The worker of rnd.html: the text of the scripts it imports, which the
    // page holds, then its own code; null where the browser refuses it.
    blobWorker() {
      try {
        if (!this.workerAddress) {
          const imports = this.workerSource.dataset.imports.split(' ').filter((name) => name !== '')
            .map((name) => document.querySelector(`script[data-src="${name}"]`).textContent);
          const code = new Blob([...imports, this.workerSource.textContent].map((part) => `${part}\n`),
            { type: 'text/javascript' });
          this.workerAddress = URL.createObjectURL(code);
        }
        return new Worker(this.workerAddress);
      } catch (error) {
        return null;
      }
    }

    startWorker() {
      const worker = this.workerSource === null ? new Worker('worker.js') : this.blobWorker();
      if (worker === null) return null;
      worker.onmessage = (event) => {
        const message = event.data;
        const toneRequest = this.toneRequests.get(message.id);
        if (toneRequest !== undefined) {
          this.toneRequests.delete(message.id);
          if (message.type === 'tones') toneRequest.resolve(message.samples);
          else if (message.type === 'span') toneRequest.resolve(message.span);
          else toneRequest.reject(new Error(message.message));
          return;
        }
        const run = this.pending;
        if (run === null || message.id !== run.id) return; // a reply to a run given up
        if (message.type === 'progress') {
          run.onProgress(message.fraction);
          return;
        }
        this.pending = null;
        if (message.type === 'done' || message.type === 'probed') run.resolve(message);
        else run.reject(new Error(message.message));
      };
      worker.onerror = (event) => {
        event.preventDefault();
        this.dropTones('the worker stopped');
        const run = this.pending;
        this.pending = null;
        worker.terminate();
        if (this.worker === worker) this.worker = null;
        if (run === null) return;
        if (!run.started) { // it could not even load: do without
          this.workerUsable = false;
          this.onPage(run.job, run.onProgress).then(run.resolve, run.reject);
        } else run.reject(new Error('the worker stopped'));
      };
      this.handModule(worker);
      return worker;
    }

    inWorker(job, onProgress) {
      if (this.worker === null) this.worker = this.startWorker();
      if (this.worker === null) { // refused: the core runs on the page
        this.workerUsable = false;
        return this.onPage(job, onProgress);
      }
      return new Promise((resolve, reject) => {
        const id = ++this.lastId;
        const run = { id, job, resolve, reject, started: false };
        run.onProgress = (fraction) => {
          run.started = true;
          onProgress(fraction);
        };
        this.pending = run;
        // After the module, where it is still being compiled on the page.
        const worker = this.worker;
        const send = () => {
          if (this.pending !== run || this.worker !== worker) return; // cancelled meanwhile
          this.handModule(worker);
          worker.postMessage({ id, job });
        };
        if (this.compiled !== null || this.handed.has(worker)) send();
        else this.compiling.then(send);
      });
    }

    // Whether the core makes a session of job ({args, clock, header}) at
    // all, without making it: resolves to the result of a run that ended by
    // itself (a refusal), or to null when it started on the segments.
    async probe(job) {
      if (this.workerUsable) return (await this.run({ ...job, probe: true }, () => {})).result;
      await loadApi();
      const started = new Error('started');
      try {
        return await self.rnd.generate({
          args: job.args, clock: job.clock, header: job.header, onSession: () => {},
          onProgress: () => { throw started; },
        });
      } catch (error) {
        if (error === started) return null;
        throw error;
      }
    }

    async onPage(job, onProgress) {
      await nextFrame(); // the busy state is drawn before the page is held up
      await loadApi();
      // The API's Blob holds the session once, as it was made.
      const result = await self.rnd.generate({
        args: job.args, clock: job.clock, header: job.header, onProgress,
      });
      const session = result.finished ? result.session : null;
      result.session = null;
      return { result, session };
    }
  }

  self.rndPage = self.rndPage || {};
  self.rndPage.Runner = Runner;
})();
