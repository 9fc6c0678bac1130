// Runs the core for the page: in a worker where the page can have one;
// else on the page itself, where the API's run gives the page a turn now
// and then, so that it answers clicks, Cancel among them. The messages
// to and from the worker are those of protocol.js; a reply to a request
// that was given up is dropped.
'use strict';
(function () {
  const { KIND } = self.rndProtocol;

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

  function cancelled() {
    const error = new Error('cancelled');
    error.name = 'cancelled';
    return error;
  }

  // Counts the bytes that pass, telling onProgress their part of total.
  function counting(total, onProgress) {
    let written = 0;
    return new TransformStream({
      transform(chunk, controller) {
        written += chunk.length;
        if (total > 0) onProgress(Math.min(1, written / total));
        controller.enqueue(chunk);
      },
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
      this.requests = new Map(); // id -> {kind, resolve, reject, onProgress, started}
      this.runId = 0; // the run under way, or 0
      this.planId = 0; // the plan asked for last, or 0
      this.stopFile = null; // ends the writing of a chosen file, where a run writes one
      this.pageRun = null; // the AbortController of a run on the page itself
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

    // The worker, started if need be; null where the core runs on the page.
    ensureWorker() {
      if (this.workerUsable && this.worker === null) {
        this.worker = this.startWorker();
        if (this.worker === null) this.workerUsable = false; // refused: the core runs on the page
      }
      return this.workerUsable ? this.worker : null;
    }

    // Sends a request of kind to the worker; resolves to its reply.
    request(kind, fields, transfer = [], onProgress = () => {}) {
      const worker = this.worker;
      const id = ++this.lastId;
      return {
        id,
        reply: new Promise((resolve, reject) => {
          const request = { kind, fields, resolve, reject, onProgress, started: false };
          this.requests.set(id, request);
          // After the module, where it is still being compiled on the page.
          const send = () => {
            if (!this.requests.has(id) || this.worker !== worker) return; // given up meanwhile
            this.handModule(worker);
            worker.postMessage({ id, kind, ...fields }, transfer);
          };
          if (this.compiled !== null || this.handed.has(worker)) send();
          else this.compiling.then(send);
        }),
      };
    }

    // Gives a request up: its reply, if one comes, is dropped.
    giveUp(id, why) {
      const request = this.requests.get(id);
      if (request === undefined) return;
      this.requests.delete(id);
      request.reject(why);
    }

    // The tone track of a session: part ({args, clock, start, seconds,
    // sampleRate}) resolves to renderTones' samples; with span: true, to
    // toneSpan's {seconds, silent, oneEar}.
    async tones(part, span = false) {
      if (this.ensureWorker() === null) {
        await loadApi();
        return span ? self.rnd.toneSpan(part) : self.rnd.renderTones(part);
      }
      return this.request(span ? KIND.SPAN : KIND.TONES, { part }).reply;
    }

    // What a run of job ({args, clock, header}) will do: the core's plan.
    // With live, for what the page shows as the fields change: it gives up
    // the live plan asked for before, which the page no longer needs.
    async plan(job, live = false) {
      if (this.ensureWorker() === null) {
        await loadApi();
        return self.rnd.plan(job);
      }
      if (live && this.planId !== 0) this.giveUp(this.planId, new Error('superseded'));
      const { id, reply } = this.request(KIND.PLAN, { job });
      if (live) this.planId = id;
      try {
        return (await reply).plan;
      } finally {
        if (this.planId === id) this.planId = 0;
      }
    }

    // Readies the core while the page is idle after loading: the worker
    // started, handed the compiled module and asked for a small run that it
    // throws away, so that the person's first run is not the worker's first
    // (on the page itself, rnd-api.js warms up by itself).
    prepare() {
      if (!this.workerUsable) return;
      this.compiling.then(() => whenIdle(() => {
        if (this.runId !== 0 || this.ensureWorker() === null) return;
        this.handModule(this.worker);
        this.worker.postMessage({ id: ++this.lastId, kind: KIND.WARM_UP });
      }));
    }

    handModule(worker) {
      if (this.compiled === null || this.handed.has(worker)) return;
      this.handed.add(worker);
      try {
        worker.postMessage({ id: ++this.lastId, kind: KIND.MODULE, module: this.compiled });
      } catch (error) {
        // a browser that will not hand a module on: the worker compiles its own
      }
    }

    // Whether a run can write a session straight to a file as it is made.
    get canWriteToFile() {
      return typeof self.showSaveFilePicker === 'function' && typeof TransformStream === 'function';
    }

    // A run in the worker ends with it; one on the page, at its next turn.
    get canCancel() {
      return true;
    }

    // Whether the core runs on the page's own thread, for want of a worker.
    get runsOnPage() {
      return !this.workerUsable;
    }

    // Runs job ({args, clock, header}) and resolves to {result, session,
    // savedBytes}: session a Blob, or null when the session went into file
    // (a handle of the file the person chose), as it was made.
    async run(job, onProgress, file = null) {
      this.cancel();
      if (this.ensureWorker() === null) {
        return this.onPage(job, onProgress, file === null ? null : await file.createWritable());
      }
      // The worker writes the file itself where the browser hands it the
      // file; else the page writes it from a stream whose other end the
      // worker writes into. Either way Cancel, which ends the worker, ends
      // the writing, and the browser throws away what was written.
      let handOver = file;
      let piping = null;
      if (file !== null && !this.canHand(file)) {
        const pipe = new TransformStream();
        const stop = new AbortController();
        piping = pipe.readable.pipeTo(await file.createWritable(), { signal: stop.signal });
        piping.catch(() => {});
        this.stopFile = () => stop.abort(cancelled());
        handOver = pipe.writable;
      }
      const { id, reply } = this.request(KIND.RUN, { job, file: handOver },
        piping !== null ? [handOver] : [], onProgress);
      this.runId = id;
      try {
        const done = await reply;
        if (piping !== null && done.result.finished) await piping;
        return done;
      } finally {
        if (this.runId === id) {
          this.runId = 0;
          this.stopFile = null;
        }
      }
    }

    // rnd.wav of part ({args, clock, sampleRate}), as rnd --wav writes it:
    // resolves to {wave, savedBytes}, wave a Blob, or null when it went into
    // file (a handle the person chose) as it was made. Cancel stops it as it
    // stops a run, and the browser throws away what was written.
    async saveWave(part, onProgress, file = null) {
      this.cancel();
      if (this.ensureWorker() === null) {
        return this.waveOnPage(part, onProgress, file === null ? null : await file.createWritable());
      }
      let handOver = file;
      let piping = null;
      if (file !== null && !this.canHand(file)) {
        const pipe = new TransformStream();
        const stop = new AbortController();
        piping = pipe.readable.pipeTo(await file.createWritable(), { signal: stop.signal });
        piping.catch(() => {});
        this.stopFile = () => stop.abort(cancelled());
        handOver = pipe.writable;
      }
      const { id, reply } = this.request(KIND.WAVE, { part, file: handOver },
        piping !== null ? [handOver] : [], onProgress);
      this.runId = id;
      try {
        const done = await reply;
        if (piping !== null) await piping;
        return { wave: done.wave, savedBytes: done.savedBytes };
      } finally {
        if (this.runId === id) {
          this.runId = 0;
          this.stopFile = null;
        }
      }
    }

    // rnd.wav made on the page itself, where there is no worker.
    async waveOnPage(part, onProgress, writable) {
      const stop = new AbortController();
      this.pageRun = stop;
      try {
        await loadApi();
        const { bytes, wave } = await self.rnd.wave({ ...part, signal: stop.signal });
        const counted = wave.pipeThrough(counting(bytes, onProgress));
        if (writable !== null) {
          await counted.pipeTo(writable);
          return { wave: null, savedBytes: bytes };
        }
        const made = await new Response(counted).blob();
        return { wave: new Blob([made], { type: 'audio/wav' }), savedBytes: bytes };
      } catch (error) {
        if (writable !== null) await writable.abort(error).catch(() => {});
        throw stop.signal.aborted ? stop.signal.reason : error;
      } finally {
        if (this.pageRun === stop) this.pageRun = null;
      }
    }

    // Whether a file handle can be handed to the worker as it is.
    canHand(file) {
      if (typeof FileSystemFileHandle !== 'function' || !(file instanceof FileSystemFileHandle)) return false;
      try {
        structuredClone(file);
        return true;
      } catch (error) {
        return false;
      }
    }

    // Stops the run under way, which then rejects with an error named 'cancelled'.
    cancel() {
      if (this.pageRun !== null) this.pageRun.abort(cancelled());
      this.pageRun = null;
      if (this.runId === 0 && this.stopFile === null) return;
      if (this.stopFile !== null) this.stopFile();
      this.stopFile = null;
      if (this.worker !== null) this.worker.terminate();
      this.worker = null;
      for (const id of Array.from(this.requests.keys())) this.giveUp(id, cancelled());
      this.runId = 0;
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
      worker.onmessage = (event) => this.answer(event.data);
      worker.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        if (this.worker === worker) this.worker = null;
        const waiting = Array.from(this.requests.entries());
        this.requests.clear();
        for (const [, request] of waiting) {
          // A worker that could not even load: do without it.
          if (request.kind === KIND.RUN && !request.started) {
            this.workerUsable = false;
            const { job } = request.fields;
            this.onPage(job, request.onProgress, null).then(request.resolve, request.reject);
          } else request.reject(new Error('the worker stopped'));
        }
      };
      this.handModule(worker);
      return worker;
    }

    // A reply of the worker, to the request of its id.
    answer(message) {
      const request = this.requests.get(message.id);
      if (request === undefined) return; // a reply to a request given up
      if (message.kind === KIND.PROGRESS) {
        request.started = true;
        request.onProgress(message.fraction);
        return;
      }
      this.requests.delete(message.id);
      if (message.kind === KIND.FAILED) request.reject(new Error(message.message));
      else if (message.kind === KIND.TONES) request.resolve(message.samples);
      else if (message.kind === KIND.SPAN) request.resolve(message.span);
      else request.resolve(message);
    }

    // On the page itself: the API gives the page a turn now and then, so
    // that it answers clicks while the session is made.
    async onPage(job, onProgress, writable) {
      const stop = new AbortController();
      this.pageRun = stop;
      try {
        await nextFrame(); // the busy state is drawn before the run starts
        await loadApi();
        const options = { args: job.args, clock: job.clock, header: job.header, signal: stop.signal };
        if (writable === null) {
          const result = await self.rnd.generate({ ...options, onProgress });
          const session = result.finished ? result.session : null;
          result.session = null;
          return { result, session };
        }
        const { plan, session, done } = await self.rnd.stream(options);
        await session.pipeThrough(counting(plan.bytes, onProgress)).pipeTo(writable, { preventClose: true });
        const result = await done;
        if (result.finished) await writable.close();
        else await writable.abort(new Error('no session was made'));
        return { result, session: null, savedBytes: result.finished ? plan.bytes : 0 };
      } catch (error) {
        if (writable !== null) await writable.abort(error).catch(() => {});
        throw stop.signal.aborted ? stop.signal.reason : error;
      } finally {
        if (this.pageRun === stop) this.pageRun = null;
      }
    }
  }

  self.rndPage = self.rndPage || {};
  self.rndPage.Runner = Runner;
})();
