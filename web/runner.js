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

  function named(name, message) {
    const error = new Error(message);
    error.name = name;
    return error;
  }
  const cancelled = () => named('cancelled', 'cancelled');
  // The worker ended without a word: crashed, out of memory, or ended by the browser.
  const stopped = () => named('stopped', 'the browser stopped the work');

  // What went wrong with the chosen file, in the names the page tells apart:
  // 'full' where the browser has no room left, 'cannot-write' where it will
  // not let this page write the file at all; else the error as it is.
  function fileProblem(error) {
    const name = error && error.name;
    if (name === 'QuotaExceededError') return named('full', String(error.message));
    if (name === 'SecurityError') return named('cannot-write', String(error.message));
    return error;
  }

  // While requests wait on it, the worker is asked for a word this often,
  // and one that has said nothing for WORKER_SILENCE_MS is taken as stopped
  // (three times that for one still loading the core); a running worker
  // gives its event loop a turn every few milliseconds.
  const WORKER_PING_MS = 1000;
  const WORKER_SILENCE_MS = 10000;

  // Asks before the page is closed or reloaded while a session is written
  // to a file; browsers show words of their own, older ones these.
  function leaveGuard(event) {
    event.preventDefault();
    event.returnValue = 'Leave the page? The session being made will be lost'; // eslint-disable-line no-param-reassign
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
      this.watching = null; // {worker, timer} that asks the worker for a word while requests wait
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
          this.watch(worker);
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
    // The browser must let this page choose a file and open it for writing
    // (a secure context, a file handle that can be written); whether it then
    // lets a page from a file write it is known only once a file is chosen.
    get canWriteToFile() {
      return typeof self.showSaveFilePicker === 'function' && typeof TransformStream === 'function' &&
        self.isSecureContext !== false && typeof FileSystemFileHandle === 'function' &&
        typeof FileSystemFileHandle.prototype.createWritable === 'function';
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
    // (a handle of the file the person chose), as it was made. A run into a
    // file asks before the page is left, which would lose it.
    async run(job, onProgress, file = null) {
      this.cancel();
      return this.intoFile(file, () => this.runOnce(job, onProgress, file));
    }

    // What body does with file, the person's chosen file or null: while it
    // writes, leaving the page asks first, and a failure of the file's is
    // said as the file's.
    async intoFile(file, body) {
      const guarded = file !== null && typeof self.addEventListener === 'function';
      if (guarded) self.addEventListener('beforeunload', leaveGuard);
      try {
        return await body();
      } catch (error) {
        throw file === null ? error : fileProblem(error);
      } finally {
        if (guarded) self.removeEventListener('beforeunload', leaveGuard);
      }
    }

    async runOnce(job, onProgress, file) {
      if (this.ensureWorker() === null) {
        return this.onPage(job, onProgress, file === null ? null : await file.createWritable());
      }
      return this.inWorker(KIND.RUN, { job }, onProgress, file, (done) => done.result.finished);
    }

    // A request of kind to the worker that writes file (or null) as it goes.
    // The worker writes the file itself where the browser hands it the file;
    // else the page writes it (writeFromPage), and waits for that where
    // whole(answer) says the file is to be kept. Either way Cancel, which
    // ends the worker, ends the writing, and the browser throws away what
    // was written.
    async inWorker(kind, message, onProgress, file, whole) {
      const piping = file !== null && !this.canHand(file) ? await this.writeFromPage(file) : null;
      const handOver = piping !== null ? piping.writable : file;
      const { id, reply } = this.request(kind, { ...message, file: handOver },
        piping !== null ? [handOver] : [], onProgress);
      this.runId = id;
      try {
        const done = await reply;
        if (piping !== null && whole(done)) await piping.written;
        return done;
      } catch (error) {
        // The file's own failure, where the page's writing of it ended the run.
        throw piping !== null && piping.failure() !== null ? piping.failure() : error;
      } finally {
        if (this.runId === id) {
          this.runId = 0;
          this.stopFile = null;
        }
      }
    }

    // The chosen file written on the page from a stream whose other end the
    // worker writes into: {writable, written, failure()}, written the end
    // of the writing, failure() what ended it, or null.
    async writeFromPage(file) {
      const pipe = new TransformStream();
      const stop = new AbortController();
      let failure = null;
      const written = pipe.readable.pipeTo(await file.createWritable(), { signal: stop.signal });
      written.catch((error) => { if (!stop.signal.aborted) failure = error; });
      this.stopFile = () => stop.abort(cancelled());
      return { writable: pipe.writable, written, failure: () => failure };
    }

    // While requests wait on the worker, asks it for a word now and then; one
    // that has said nothing for too long (ended while idle, or mid-run) is
    // taken as stopped.
    watch(worker) {
      if (this.watching !== null && this.watching.worker === worker) return;
      if (this.watching !== null) clearInterval(this.watching.timer);
      worker.heard = Date.now();
      const timer = setInterval(() => {
        if (this.worker !== worker || this.requests.size === 0) {
          clearInterval(timer);
          if (this.watching !== null && this.watching.timer === timer) this.watching = null;
          return;
        }
        if (Date.now() - worker.heard > (worker.answered ? 1 : 3) * WORKER_SILENCE_MS) {
          this.lose(worker);
          return;
        }
        worker.postMessage({ id: ++this.lastId, kind: KIND.PING });
      }, WORKER_PING_MS);
      this.watching = { worker, timer };
    }

    // A worker that stopped: ended, and every request waiting on it given up.
    lose(worker) {
      worker.terminate();
      if (this.worker !== worker) return;
      this.worker = null;
      if (this.stopFile !== null) this.stopFile();
      this.stopFile = null;
      for (const id of Array.from(this.requests.keys())) this.giveUp(id, stopped());
      this.runId = 0;
    }

    // rnd.wav of part ({args, clock, sampleRate}), as rnd --wav writes it:
    // resolves to {wave, savedBytes}, wave a Blob, or null when it went into
    // file (a handle the person chose) as it was made. Cancel stops it as it
    // stops a run, and the browser throws away what was written.
    async saveWave(part, onProgress, file = null) {
      this.cancel();
      return this.intoFile(file, () => this.saveWaveOnce(part, onProgress, file));
    }

    async saveWaveOnce(part, onProgress, file) {
      if (this.ensureWorker() === null) {
        return this.waveOnPage(part, onProgress, file === null ? null : await file.createWritable());
      }
      const done = await this.inWorker(KIND.WAVE, { part }, onProgress, file, () => true);
      return { wave: done.wave, savedBytes: done.savedBytes };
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
        const read = await new Response(counted).blob();
        return { wave: new Blob([read], { type: 'audio/wav' }), savedBytes: bytes };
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
      worker.heard = Date.now();
      worker.answered = false; // whether it ever said anything: else it could not even load
      worker.onmessage = (event) => {
        worker.heard = Date.now();
        worker.answered = true;
        this.answer(event.data);
      };
      // A message that cannot be read is a worker gone wrong.
      worker.onmessageerror = () => this.lose(worker);
      worker.onerror = (event) => {
        event.preventDefault();
        if (worker.answered || this.worker !== worker) this.lose(worker);
        else this.doWithout(worker);
      };
      this.handModule(worker);
      return worker;
    }

    // A worker that could not even load: the core runs on the page, the
    // run asked for among the rest.
    doWithout(worker) {
      worker.terminate();
      this.worker = null;
      this.workerUsable = false;
      const waiting = Array.from(this.requests.values());
      this.requests.clear();
      for (const request of waiting) {
        if (request.kind === KIND.RUN && !request.started) {
          this.onPage(request.fields.job, request.onProgress, null).then(request.resolve, request.reject);
        } else request.reject(stopped());
      }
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
      if (message.kind === KIND.FAILED) request.reject(named(message.name || 'Error', message.message));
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
