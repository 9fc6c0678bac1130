// The page's one door to the core: every request of the page (a plan, a
// run, the sound of a session, rnd.wav, the phone's file, each of the last
// three into memory, a chosen file or a streamed download) goes through the
// one worker this runner keeps, where the page can have one; else the same
// work (jobs.js) runs on the page itself, where the API gives the page a
// turn now and then, so that it answers clicks, Cancel among them. The
// messages to and from the worker are those of protocol.js; a reply to a
// request that was given up is dropped.
import { KIND, named, cancelled } from './protocol.js';
import { makeJobs } from './jobs.js';

// A request stopped, as the page tells it from a failure.
export { cancelled };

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
// A worker may have ended while the page was idle, which no event tells
// (one the browser ended, or that closed itself): a request to a worker that
// had nothing to do, or that has said nothing since the last request was
// sent to it or for WORKER_PROBE_MS, asks it for a word first. One that says
// nothing in WORKER_PROBE_MS more is taken as ended, and the requests go to
// a new worker. A worker that is there answers within a few milliseconds,
// even while it runs a session.
const WORKER_PROBE_MS = 1000;

const whenIdle = (run) => (typeof requestIdleCallback === 'function'
  ? requestIdleCallback(run, { timeout: 1000 }) : setTimeout(run, 100));

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// Whether a file handle can be handed to the worker as it is.
function canHand(file) {
  if (typeof FileSystemFileHandle !== 'function' || !(file instanceof FileSystemFileHandle)) return false;
  try {
    structuredClone(file);
    return true;
  } catch (error) {
    return false;
  }
}

// The requests that write a chosen file as they go.
const WRITES = new Set([KIND.RUN, KIND.WAVE, KIND.PHONE]);

// Whether a request's field moves to the worker with it, rather than being
// copied: a stream into a chosen file, a download's port.
const moves = (field) => (typeof WritableStream === 'function' && field instanceof WritableStream) ||
  (typeof MessagePort === 'function' && field instanceof MessagePort);

export class Runner {
  // workerSource: the text of the worker, for a page that carries it (rnd.html,
  // which starts it from a Blob, from a file too), or null for the site's
  // own worker/worker.js, which a page from a file cannot start.
  // askBeforeLeaving: the page's question before it is left while a chosen
  // file is written (platform.js's, which knows what is no leaving); it
  // returns the function that takes the question back.
  constructor({ workerSource = null, askBeforeLeaving = () => () => {} } = {}) {
    this.workerSource = workerSource;
    this.askBeforeLeaving = askBeforeLeaving;
    this.workerUsable = typeof Worker === 'function' && (workerSource !== null || location.protocol !== 'file:');
    this.worker = null;
    this.lastId = 0;
    this.requests = new Map(); // id -> {kind, message, resolve, reject, onProgress, started}
    this.runId = 0; // the session run under way, or 0
    this.saveId = 0; // the save of a sound file under way, or 0
    this.planId = 0; // the live plan asked for last, or 0
    this.stopFile = null; // ends the page's writing of a chosen file, where a run writes one
    this.watching = null; // {worker, timer} that asks the worker for a word while requests wait
    this.onPage = null; // the jobs run on the page itself, once loaded: a promise
    this.headers = new WeakMap(); // header bytes -> a number that names them in a key
    this.lastHeader = 0;
    // The core as the first worker compiled it, handed to each later one
    // before its first request, so that it does not compile it again.
    this.compiled = null;
    // Whether the browser gives rnd.html its worker is known only by
    // asking, and is asked at once, so that the page shows Cancel only
    // where it works.
    if (this.workerUsable && workerSource !== null) this.ensureWorker();
  }

  // The worker, started if need be; null where the core runs on the page.
  ensureWorker() {
    if (this.workerUsable && this.worker === null) {
      this.worker = this.startWorker();
      if (this.worker === null) this.workerUsable = false; // refused: the core runs on the page
    }
    return this.workerUsable ? this.worker : null;
  }

  // The key of a job ({args, clock, header}): the same for the same job,
  // so that the worker plans it once.
  keyOf(job) {
    let header = 'none';
    if (job.header) {
      if (!this.headers.has(job.header)) this.headers.set(job.header, ++this.lastHeader);
      header = `header ${this.headers.get(job.header)}`;
    }
    return JSON.stringify([job.args, job.clock, header]);
  }

  // Sends a request of kind to the worker (or to the jobs on the page);
  // resolves to its reply.
  request(kind, message, onProgress = () => {}) {
    const id = ++this.lastId;
    const worker = this.ensureWorker();
    return {
      id,
      reply: new Promise((resolve, reject) => {
        const idle = this.requests.size === 0;
        this.requests.set(id, { kind, message, resolve, reject, onProgress, started: false });
        if (worker === null) {
          // A run on the page starts once its busy look is drawn.
          (kind === KIND.RUN ? nextFrame() : Promise.resolve()).then(() => this.post(id));
          return;
        }
        // Requests asked while a word is awaited follow in the order asked. A
        // worker that never said anything is still loading, and is not asked.
        const quiet = worker.answered &&
          (idle || worker.heard <= worker.posted || Date.now() - worker.heard > WORKER_PROBE_MS);
        if (worker.probing !== null || quiet) this.probe(worker).then(() => this.post(id));
        else this.post(id);
      }),
    };
  }

  // Sends the request of id, unless it was given up meanwhile, to the
  // worker there is now (or to the jobs on the page, where none can be had).
  post(id) {
    const request = this.requests.get(id);
    if (request === undefined) return;
    const { kind, message } = request;
    const worker = this.ensureWorker();
    if (worker === null) {
      this.jobsOnPage().then((jobs) => jobs.handle({ id, kind, ...message }), request.reject);
      return;
    }
    this.watch(worker);
    this.handModule(worker);
    const transfer = [message.file, message.port].filter(moves);
    request.worker = worker;
    worker.posted = Date.now();
    worker.postMessage({ id, kind, ...message }, transfer);
  }

  // Resolves once worker has said a word, or has been taken as ended and
  // replaced.
  probe(worker) {
    if (worker.probing === null) {
      worker.probing = new Promise((resolve) => {
        const timer = setTimeout(() => {
          worker.heardBack = null;
          this.replace(worker);
          resolve();
        }, WORKER_PROBE_MS);
        worker.heardBack = () => {
          clearTimeout(timer);
          resolve();
        };
      }).then(() => { worker.probing = null; });
      worker.postMessage({ id: ++this.lastId, kind: KIND.PING });
    }
    return worker.probing;
  }

  // A session's request: the job and its key.
  sessionRequest(kind, job, fields = {}, onProgress = undefined) {
    return this.request(kind, { key: this.keyOf(job), job, ...fields }, onProgress);
  }

  // Gives a request up: its reply, if one comes, is dropped.
  giveUp(id, why) {
    const request = this.requests.get(id);
    if (request === undefined) return;
    this.requests.delete(id);
    request.reject(why);
  }

  // The jobs on the page itself, where there is no worker: the API loaded
  // at the first request.
  jobsOnPage() {
    if (this.onPage === null) {
      this.onPage = import('../rnd-api.js').then((api) => makeJobs(api,
        (id, kind, fields) => this.answer({ id, kind, ...fields })));
      this.onPage.catch(() => { this.onPage = null; });
    }
    return this.onPage;
  }

  // What a run of job ({args, clock, header}) will do: the core's plan,
  // which the worker keeps for the run. With live, for what the page shows
  // as the fields change: it gives up the live plan asked for before, which
  // the page no longer needs.
  async plan(job, live = false) {
    if (live && this.planId !== 0) this.giveUp(this.planId, named('superseded', 'superseded'));
    const { id, reply } = this.sessionRequest(KIND.PLAN, job);
    if (live) this.planId = id;
    try {
      return (await reply).plan;
    } finally {
      if (this.planId === id) this.planId = 0;
    }
  }

  // The tone track of job's session: its length and silence, and the size
  // of its rnd.wav: {seconds, silent, oneEar, waveBytes}.
  async sound(job) {
    return (await this.sessionRequest(KIND.SOUND, job).reply).sound;
  }

  // The samples of a stretch of a tone track: part ({args, clock, start,
  // seconds, sampleRate}), as renderTones gives them.
  async tones(part) {
    return (await this.request(KIND.TONES, { part }).reply).samples;
  }

  // rnd.wav's samples over a stretch: part ({args, clock, sampleRate,
  // start, frames}, start and frames in frames), as waveSamples gives them.
  async waveSamples(part) {
    return (await this.request(KIND.WAVE_SAMPLES, { part }).reply).samples;
  }

  // What the phone's file of job's session would be: {codec, bitsPerSecond},
  // or {codec: null} where the browser has no encoder for it.
  async phone(job) {
    return (await this.sessionRequest(KIND.PHONE_CODEC, job).reply).phone;
  }

  // Readies the core while the page is idle: the worker started and asked
  // for a small run that it throws away, so that the person's first run is
  // not the worker's first.
  prepare() {
    if (!this.workerUsable) return;
    whenIdle(() => {
      if (this.runId !== 0 || this.ensureWorker() === null) return;
      this.worker.postMessage({ id: ++this.lastId, kind: KIND.WARM_UP });
    });
  }

  handModule(worker) {
    if (this.compiled === null || worker.handed) return;
    worker.handed = true;
    try {
      worker.postMessage({ id: ++this.lastId, kind: KIND.MODULE, module: this.compiled });
    } catch (error) {
      // a browser that will not hand a module on: the worker compiles its own
    }
  }

  // Whether the core runs on the page's own thread, for want of a worker.
  get runsOnPage() {
    return !this.workerUsable;
  }

  // Runs job and resolves to {result, session, savedBytes}: session a Blob,
  // or null when the session went into file (a handle of the file the
  // person chose) as it was made. Cancel() stops it.
  async run(job, onProgress, file = null) {
    this.cancel();
    return this.writing(KIND.RUN, job, onProgress, file, (done) => done.result.finished, true);
  }

  // rnd.wav of job's session, as rnd --wav writes it: resolves to {file,
  // savedBytes}, file a Blob, or null when it went into file (a handle the
  // person chose) as it was made. stop() of the promise's request stops it.
  saveWave(job, onProgress, file = null) {
    return this.writing(KIND.WAVE, job, onProgress, file, () => true, false);
  }

  // The phone's file of job's session, as saveWave.
  savePhone(job, onProgress, file = null) {
    return this.writing(KIND.PHONE, job, onProgress, file, () => true, false);
  }

  // What ('session', 'wave' or 'phone') of job's session made into a
  // streamed download: port, the channel on which the service worker asks
  // for its pieces (platform.js's streamedDownload). Resolves as run (a
  // session, session null) or saveWave (a sound file, file null) do, once
  // the last piece is sent. A session's is the run under way, which
  // cancel() stops; a sound file's is the save under way, which stopSave()
  // stops. Either way the download then fails, as it does when the browser
  // stops it (an error named 'download-stopped').
  async download(what, job, onProgress, port) {
    if (what === 'session') this.cancel();
    const { id, reply } = this.sessionRequest(KIND.DOWNLOAD, job, { what, port }, onProgress);
    if (what === 'session') this.runId = id;
    else this.saveId = id;
    try {
      return await reply;
    } finally {
      if (this.runId === id) this.runId = 0;
      if (this.saveId === id) this.saveId = 0;
    }
  }

  // A request of kind that writes file (or null) as it goes. The worker
  // writes the file itself where the browser hands it the file; else the
  // page writes it (writeFromPage), and waits for that where whole(answer)
  // says the file is to be kept. Either way a Cancel ends the writing, and
  // the browser throws away what was written. A session's run is the run
  // under way, which Cancel stops by ending the worker; a save is stopped by
  // stopSave(), and the worker goes on.
  async writing(kind, job, onProgress, file, whole, isRun) {
    const leaving = file !== null ? this.askBeforeLeaving() : null;
    let piping = null;
    try {
      piping = file !== null && !canHand(file) && this.workerUsable ? await this.writeFromPage(file) : null;
      const handOver = piping !== null ? piping.writable : file;
      const { id, reply } = this.sessionRequest(kind, job, { file: handOver }, onProgress);
      if (isRun) this.runId = id;
      else this.saveId = id;
      try {
        const done = await reply;
        if (piping !== null && whole(done)) await piping.written;
        return done;
      } catch (error) {
        // The file's own failure, where the page's writing of it ended the request.
        throw piping !== null && piping.failure() !== null ? piping.failure() : error;
      } finally {
        if (this.runId === id) this.runId = 0;
        if (this.saveId === id) this.saveId = 0;
        if (piping !== null && this.stopFile === piping.stop) this.stopFile = null;
      }
    } catch (error) {
      throw file === null ? error : fileProblem(error);
    } finally {
      if (leaving !== null) leaving();
    }
  }

  // The chosen file written on the page from a stream whose other end the
  // worker writes into: {writable, written, failure(), stop}, written the
  // end of the writing, failure() what ended it, or null.
  async writeFromPage(file) {
    const pipe = new TransformStream();
    const stop = new AbortController();
    let failure = null;
    const written = pipe.readable.pipeTo(await file.createWritable(), { signal: stop.signal });
    written.catch((error) => { if (!stop.signal.aborted) failure = error; });
    const end = () => stop.abort(cancelled());
    this.stopFile = end;
    return { writable: pipe.writable, written, failure: () => failure, stop: end };
  }

  // Stops the save under way (rnd.wav or the phone's file): it rejects
  // with an error named 'cancelled', and its file keeps what it held.
  stopSave() {
    const id = this.saveId;
    if (!id) return;
    this.saveId = 0;
    if (this.worker !== null) this.worker.postMessage({ id: ++this.lastId, kind: KIND.STOP, request: id });
    else if (this.onPage !== null) this.onPage.then((jobs) => jobs.handle({ id: ++this.lastId, kind: KIND.STOP, request: id }));
    this.giveUp(id, cancelled());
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

  // A worker that said nothing when asked: ended, and the requests sent to
  // it asked again of a new one, but for those it had begun or that handed it
  // the stream of a file (which went with it), given up as stopped.
  replace(worker) {
    worker.terminate();
    if (this.worker !== worker) return;
    this.worker = null;
    let fileLost = false;
    for (const [id, request] of Array.from(this.requests.entries())) {
      if (request.worker !== worker) continue; // not sent yet
      // What moved to it (a stream into a chosen file, a download's port) is gone with it.
      const handedFile = typeof WritableStream === 'function' && request.message.file instanceof WritableStream;
      const handed = handedFile || moves(request.message.port);
      if (request.started || handed) {
        fileLost = fileLost || handedFile;
        this.giveUp(id, stopped());
      } else this.post(id);
    }
    if (fileLost && this.stopFile !== null) {
      this.stopFile();
      this.stopFile = null;
    }
    if (!this.requests.has(this.runId)) this.runId = 0;
    if (!this.requests.has(this.saveId)) this.saveId = 0;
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

  // Stops the session's run under way, which then rejects with an error
  // named 'cancelled'. In a worker, it ends the worker, and every request
  // waiting on it; on the page, the run stops at its next turn.
  cancel() {
    if (this.runId === 0 && this.stopFile === null) return;
    if (this.worker === null) {
      if (this.runId !== 0 && this.onPage !== null) {
        const request = this.runId;
        this.onPage.then((jobs) => jobs.handle({ id: ++this.lastId, kind: KIND.STOP, request }));
      }
      this.giveUp(this.runId, cancelled());
      this.runId = 0;
      return;
    }
    if (this.stopFile !== null) this.stopFile();
    this.stopFile = null;
    this.worker.terminate();
    this.worker = null;
    for (const id of Array.from(this.requests.keys())) this.giveUp(id, cancelled());
    this.runId = 0;
    this.saveId = 0;
  }

  startWorker() {
    let worker;
    try {
      worker = this.workerSource === null ? new Worker('worker/worker.js', { type: 'module' })
        : new Worker(URL.createObjectURL(new Blob([this.workerSource], { type: 'text/javascript' })));
    } catch (error) {
      return null;
    }
    worker.heard = Date.now();
    worker.answered = false; // whether it ever said anything: else it could not even load
    worker.handed = false; // whether it was given the compiled core
    worker.posted = 0; // when the last request was sent to it
    worker.probing = null; // while a word is awaited: a promise of its coming, or of the worker's end
    worker.heardBack = null; // the word's coming
    worker.onmessage = (event) => {
      worker.heard = Date.now();
      worker.answered = true;
      if (worker.heardBack !== null) {
        worker.heardBack();
        worker.heardBack = null;
      }
      if (event.data.kind === KIND.MODULE) {
        if (this.compiled === null) this.compiled = event.data.module;
        worker.handed = true; // its own
        return;
      }
      this.answer(event.data);
    };
    // A message that cannot be read is a worker gone wrong.
    worker.onmessageerror = () => this.lose(worker);
    worker.onerror = (event) => {
      event.preventDefault();
      if (worker.answered || this.worker !== worker) this.lose(worker);
      else this.doWithout(worker);
    };
    return worker;
  }

  // A worker that could not even load: the core runs on the page, the
  // requests asked meanwhile among the rest, but for those that write a
  // file, or a download, the worker was to have.
  doWithout(worker) {
    worker.terminate();
    this.worker = null;
    this.workerUsable = false;
    const waiting = Array.from(this.requests.entries());
    for (const [id, request] of waiting) {
      if ((WRITES.has(request.kind) && request.message.file !== null) || request.kind === KIND.DOWNLOAD) {
        this.giveUp(id, stopped());
      } else this.post(id);
    }
  }

  // A reply to the request of its id.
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
    else request.resolve(message);
  }
}
