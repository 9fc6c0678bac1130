// The core's work for the page, request by request, as protocol.js names
// it: the worker runs it (worker.js), and so does the runner on the page
// where no worker can be had. Each session is planned once and kept, with
// its sound's facts, for whatever is asked of it next: its run, its player,
// rnd.wav and the phone's file, each into memory, a chosen file or a
// streamed download.
import { KIND, named, cancelled } from './protocol.js';
// The phone's file is fetched only once one is asked for: a worker's first
// answer waits for no more than the files it needs.
const phoneFile = () => import('./phone-file.js');

// rnd.wav's rate, as rnd --wav writes it unless asked for another.
const WAVE_RATE = 44100;
// The sessions kept, the latest first: the next one and the one shown, and
// a few the fields went through on the way.
const KEPT_SESSIONS = 8;
// The pieces of a streamed download: few enough a second that their
// messages cost nothing, small enough that the two or three on their way
// to the browser are nothing beside a tab's memory. A piece is sent once
// less than DOWNLOAD_ROOM of it is left, so that each read into it has room
// for a whole piece of the core's (a session's are 132 KiB at most), which
// the core then writes straight into it.
const DOWNLOAD_PIECE = 1 << 20;
const DOWNLOAD_ROOM = 256 * 1024;

// Keeps the start of the console text, which is all a page shows of a long
// session's line a segment, and counts its lines.
function consoleKeeper() {
  const HEAD = 64 * 1024;
  const decoder = new TextDecoder();
  let text = '';
  let keptBytes = 0; // of text, at most HEAD
  let lines = 0;
  return {
    write(chunk) {
      for (let at = chunk.indexOf(0x0A); at >= 0; at = chunk.indexOf(0x0A, at + 1)) ++lines;
      if (keptBytes >= HEAD) return;
      const part = chunk.subarray(0, HEAD - keptBytes);
      text += decoder.decode(part, { stream: true });
      keptBytes += part.length;
    },
    text() {
      return keptBytes < HEAD ? text + decoder.decode() : text.slice(0, text.lastIndexOf('\n') + 1);
    },
    get lines() { return lines; },
  };
}


// Where a file is written: a handle of the person's choice, or the page's
// stream that writes one (where the browser would not hand the handle on).
// Its writer takes plain bytes one after another, or Mediabunny's pieces
// with their place. Nothing is kept of it unless end(true) closes it: any
// other end throws away what was written, and the file keeps what it held.
async function fileWriter(file) {
  const writer = (typeof file.createWritable === 'function' ? await file.createWritable() : file).getWriter();
  let ended = false;
  return {
    write: async (piece) => {
      await writer.ready;
      await writer.write(piece);
    },
    end: async (keep) => {
      if (ended) return;
      ended = true;
      if (keep) await writer.close();
      else await writer.abort(cancelled()).catch(() => {});
    },
  };
}

// Reads stream into file, telling progress its part of total as it goes;
// resolves to the bytes written. Read into one buffer of its own, again and
// again, so that writing a long file leaves no garbage behind it.
async function readInto(stream, written, total, progress) {
  let bytes = null;
  let reader;
  try {
    reader = stream.getReader({ mode: 'byob' });
    bytes = new Uint8Array(1 << 20);
  } catch (error) {
    reader = stream.getReader(); // a platform without streams of bytes
  }
  let count = 0;
  try {
    for (;;) {
      const { value, done } = bytes === null ? await reader.read() : await reader.read(bytes);
      if (done) break;
      await written.write(value);
      if (bytes !== null) bytes = new Uint8Array(value.buffer);
      count += value.length;
      if (total > 0) progress(count / total);
    }
  } catch (error) {
    await reader.cancel(error).catch(() => {});
    throw error;
  }
  return count;
}

// The worker's end of a streamed download (port): each piece goes out
// when the service worker asks for one, so that the file is made as fast
// as the browser writes it and no faster. The browser's stop of the
// download aborts stop (the request's AbortController); a piece waiting to
// be asked for when stop is aborted, by either, goes no further.
// write(piece) resolves once the piece is sent: piece a Uint8Array at the
// start of a buffer of its own, which moves to the service worker; the
// service worker hands each buffer back with its next ask, and spare()
// gives one of those, or null, for the next piece. (Firefox holds the bytes
// of a message until it collects its garbage, not soon: buffers that come
// and go keep hundreds of megabytes held on the way; buffers that go back
// and forth, none.) end(whole, why) ends the download: whole, or failed
// with why, so that the browser keeps nothing of it as a whole file.
function downloadWriter(port, stop) {
  let asked = 0;
  let wake = null;
  let stoppedHere = false; // by the browser, which needs no word of it
  let ended = false;
  const spares = [];
  const woken = () => {
    if (wake !== null) wake();
  };
  stop.signal.addEventListener('abort', woken);
  port.onmessage = ({ data }) => {
    if (data.kind === 'pull') {
      ++asked;
      if (data.spare) spares.push(data.spare);
    } else if (data.kind === 'cancel' && !stop.signal.aborted) {
      stoppedHere = true;
      stop.abort(named('download-stopped', 'the browser stopped the download'));
    }
    woken();
  };
  return {
    write: async (piece) => {
      while (asked === 0 && !stop.signal.aborted) await new Promise((resolve) => { wake = resolve; });
      wake = null;
      if (stop.signal.aborted) throw stop.signal.reason;
      --asked;
      port.postMessage({ kind: 'piece', piece: piece.buffer, length: piece.length }, [piece.buffer]);
    },
    end: (whole, why) => {
      if (ended) return;
      ended = true;
      stop.signal.removeEventListener('abort', woken);
      if (!stoppedHere) {
        port.postMessage(whole ? { kind: 'end' } : { kind: 'failed', message: String(why && why.message ? why.message : why) });
      }
      port.close();
    },
    spare: () => (spares.length > 0 ? spares.pop() : null),
  };
}

// Bytes gathered into pieces of DOWNLOAD_PIECE bytes, each in a buffer of
// its own (one that the service worker handed back, where there is one),
// each written to written (downloadWriter's) once full, the last at
// flush(). A reader of bytes reads straight into room(), then says what it
// read with took(); other bytes are copied in by add().
function gatherer(written) {
  const fresh = () => {
    const spare = written.spare();
    return spare !== null ? new Uint8Array(spare) : new Uint8Array(DOWNLOAD_PIECE);
  };
  let piece = fresh();
  let filled = 0;
  let count = 0;
  const send = async () => {
    const full = piece.subarray(0, filled);
    filled = 0;
    await written.write(full);
    piece = fresh();
  };
  return {
    room: () => new Uint8Array(piece.buffer, filled, DOWNLOAD_PIECE - filled),
    // view: what the reader gives back, in the piece's own buffer.
    took: async (view) => {
      piece = new Uint8Array(view.buffer);
      filled += view.length;
      count += view.length;
      if (DOWNLOAD_PIECE - filled < DOWNLOAD_ROOM) await send();
    },
    add: async (bytes) => {
      for (let at = 0; at < bytes.length;) {
        const part = Math.min(DOWNLOAD_PIECE - filled, bytes.length - at);
        piece.set(bytes.subarray(at, at + part), filled);
        filled += part;
        at += part;
        if (filled === DOWNLOAD_PIECE) await send();
      }
      count += bytes.length;
    },
    flush: async () => {
      if (filled > 0) await send();
    },
    get count() { return count; },
  };
}

// Reads stream into a streamed download (downloadWriter's), telling
// progress its part of total as it goes; resolves to the bytes sent.
async function readIntoDownload(stream, written, total, progress) {
  const gather = gatherer(written);
  let reader = null;
  try {
    reader = stream.getReader({ mode: 'byob' });
  } catch (error) {
    // a platform without streams of bytes: their pieces are copied
  }
  const plain = reader === null ? stream.getReader() : null;
  try {
    for (;;) {
      const { value, done } = reader !== null ? await reader.read(gather.room()) : await plain.read();
      if (reader !== null && value !== undefined) await gather.took(value);
      if (done) break;
      if (plain !== null) await gather.add(value);
      if (total > 0) progress(gather.count / total);
    }
    await gather.flush();
  } catch (error) {
    await (reader || plain).cancel(error).catch(() => {});
    throw error;
  }
  return gather.count;
}

// Reads stream whole into a Blob of type, held in Blobs of 32 MiB at most,
// each made as its bytes come, so that it is held once. A stream of bytes
// is read into one buffer again and again (a Blob copies what it is made
// of), no larger than the file, so that no memory is taken anew for each
// piece.
async function gathered(stream, total, type, progress) {
  const PIECE = 32 << 20;
  let bytes = null;
  let reader;
  try {
    reader = stream.getReader({ mode: 'byob' });
    bytes = new Uint8Array(total > 0 ? Math.min(total, PIECE) : PIECE);
  } catch (error) {
    reader = stream.getReader(); // a platform without streams of bytes
  }
  const blobs = [];
  let blocks = [];
  let held = 0;
  let count = 0;
  for (;;) {
    const { value, done } = bytes === null ? await reader.read() : await reader.read(bytes);
    if (done) break;
    if (bytes !== null) {
      blobs.push(new Blob([value]));
      bytes = new Uint8Array(value.buffer);
    } else {
      blocks.push(value);
      held += value.length;
      if (held >= PIECE) {
        blobs.push(new Blob(blocks));
        blocks = [];
        held = 0;
      }
    }
    count += value.length;
    if (total > 0) progress(count / total);
  }
  return { blob: new Blob([...blobs, ...blocks], { type }), bytes: count };
}

// The jobs over api (rnd-api.js). reply(id, kind, fields, transfer) answers
// a request. handle(message) takes a request and resolves once it is
// answered.
export function makeJobs(api, reply) {
  const sessions = new Map(); // key -> {job, plan, sound, phone}: promises, each made once
  const stops = new Map(); // id -> AbortController of a request that can be stopped

  // The session of key, kept: planned once, its other facts found once when
  // first asked for.
  function sessionOf({ key, job }) {
    let session = sessions.get(key);
    if (session === undefined) {
      session = { job, plan: api.plan(job), sound: null, phone: null };
      session.plan.catch(() => sessions.delete(key));
    }
    sessions.delete(key);
    sessions.set(key, session); // the latest last
    while (sessions.size > KEPT_SESSIONS) sessions.delete(sessions.keys().next().value);
    return session;
  }

  // The tone track's length and silence, and rnd.wav's rate and size.
  function soundOf(session) {
    if (session.sound === null) {
      session.sound = api.toneSpan({ args: session.job.args, clock: session.job.clock, sampleRate: WAVE_RATE })
        .then((span) => ({ ...span, rate: WAVE_RATE }));
    }
    return session.sound;
  }

  // Tells the page the part of request id done, once a whole percent more.
  const progressOf = (id) => {
    let last = -1;
    return (fraction) => {
      const percent = Math.floor(fraction * 100);
      if (percent <= last) return;
      last = percent;
      reply(id, KIND.PROGRESS, { fraction });
    };
  };

  // A request that can be stopped: its signal, aborted by STOP.
  function stoppable(id) {
    const stop = new AbortController();
    stops.set(id, stop);
    return stop.signal;
  }

  // What a run of a session asks of the API: its plan, the options of
  // stream() and generate(), and what adds the console's text to its result.
  async function runOf(message, signal) {
    const session = sessionOf(message);
    const plan = await session.plan;
    const consoleText = consoleKeeper();
    const options = { ...session.job, plan, signal, onConsole: (chunk) => consoleText.write(chunk) };
    const withConsole = (result) => ({ ...result, console: consoleText.text(), consoleLines: consoleText.lines });
    return { plan, options, withConsole };
  }

  // A run: its progress as the session is written, then its result. The
  // session goes into file (a handle, a WritableStream) or, without one,
  // back as a Blob.
  async function run(id, message) {
    const { plan, options, withConsole } = await runOf(message, stoppable(id));
    const progress = progressOf(id);
    if (message.file === null) {
      const result = await api.generate({ ...options, onProgress: progress });
      const made = result.finished ? result.session : null;
      reply(id, KIND.DONE, { result: withConsole({ ...result, session: null }), session: made });
      return;
    }
    const { session: bytes, done } = await api.stream(options);
    const written = await fileWriter(message.file);
    let count;
    let result;
    try {
      count = await readInto(bytes, written, plan.bytes, progress);
      result = await done;
    } catch (error) {
      await written.end(false);
      throw error;
    }
    // Only a whole session goes into the file; anything less is thrown away.
    await written.end(result.finished);
    reply(id, KIND.DONE, { result: withConsole(result), session: null, savedBytes: result.finished ? count : 0 });
  }

  // rnd.wav of a session at rnd.wav's rate, as rnd --wav writes it: into
  // file, or back as a Blob.
  async function saveWave(id, message) {
    const { bytes, wave } = await waveOf(message, stoppable(id));
    const progress = progressOf(id);
    if (message.file === null) {
      const { blob, bytes: count } = await gathered(wave, bytes, 'audio/wav', progress);
      reply(id, KIND.DONE, { file: blob, savedBytes: count });
      return;
    }
    const written = await fileWriter(message.file);
    try {
      const count = await readInto(wave, written, bytes, progress);
      await written.end(true);
      reply(id, KIND.DONE, { file: null, savedBytes: count });
    } finally {
      await written.end(false);
    }
  }

  // What the phone's file of a session would be: the codec this browser
  // encodes it with, and how many bits a second it makes of it, measured on
  // the session's own start; {codec: null} without an encoder.
  async function phoneOf(session) {
    if (session.phone === null) session.phone = phoneFile().then(({ phoneChoice }) => phoneChoice(api, session.job));
    return session.phone;
  }

  // rnd.wav of the session of message, as the API streams it: {bytes, wave}.
  function waveOf(message, signal) {
    const { job } = sessionOf(message);
    return api.wave({ args: job.args, clock: job.clock, sampleRate: WAVE_RATE, signal });
  }

  // The codec the phone's file of session is encoded with, where this
  // browser has one.
  async function phoneCodecOf(session) {
    const { codec } = await phoneOf(session);
    if (codec === null) throw new Error('this browser has no audio encoder for it');
    return codec;
  }

  async function savePhone(id, message) {
    const session = sessionOf(message);
    const codec = await phoneCodecOf(session);
    const signal = stoppable(id);
    const written = message.file === null ? null : await fileWriter(message.file);
    try {
      const made = await (await phoneFile()).encodePhone({ api, job: session.job, codec, written, signal, onProgress: progressOf(id) });
      if (written !== null) await written.end(true);
      reply(id, KIND.DONE, { file: made.blob, savedBytes: made.bytes });
    } finally {
      if (written !== null) await written.end(false);
    }
  }

  // A session, its rnd.wav or its phone's file (message.what) made into a
  // streamed download (message.port), as the service worker asks for it.
  // Only a whole file ends the download as whole; else it fails.
  async function download(id, message) {
    const signal = stoppable(id);
    const written = downloadWriter(message.port, stops.get(id));
    const makers = { session: sessionDownload, wave: waveDownload, phone: phoneDownload };
    try {
      const { whole, answer } = await makers[message.what](id, message, written, signal);
      written.end(whole, 'the program made no session');
      reply(id, KIND.DONE, answer);
    } catch (error) {
      written.end(false, error);
      throw error;
    }
  }

  async function sessionDownload(id, message, written, signal) {
    const { plan, options, withConsole } = await runOf(message, signal);
    const { session: bytes, done } = await api.stream(options);
    const count = await readIntoDownload(bytes, written, plan.bytes, progressOf(id));
    const result = await done;
    return { whole: result.finished,
      answer: { result: withConsole(result), session: null, savedBytes: result.finished ? count : 0 } };
  }

  async function waveDownload(id, message, written, signal) {
    const { bytes, wave } = await waveOf(message, signal);
    const count = await readIntoDownload(wave, written, bytes, progressOf(id));
    return { whole: true, answer: { file: null, savedBytes: count } };
  }

  async function phoneDownload(id, message, written, signal) {
    const session = sessionOf(message);
    const codec = await phoneCodecOf(session);
    const gather = gatherer(written);
    await (await phoneFile()).encodePhone({ api, job: session.job, codec, written: { inOrder: true, write: (bytes) => gather.add(bytes) },
      signal, onProgress: progressOf(id) });
    await gather.flush();
    return { whole: true, answer: { file: null, savedBytes: gather.count } };
  }

  const handlers = {
    [KIND.MODULE]: (id, { module }) => api.useModule(module),
    [KIND.WARM_UP]: () => api.warmUp().catch(() => {}),
    [KIND.PLAN]: async (id, message) => reply(id, KIND.PLAN, { plan: await sessionOf(message).plan }),
    [KIND.SOUND]: async (id, message) => reply(id, KIND.SOUND, { sound: await soundOf(sessionOf(message)) }),
    [KIND.TONES]: async (id, { part }) => {
      const samples = await api.renderTones(part);
      // The buffers move to the page rather than being copied.
      reply(id, KIND.TONES, { samples }, [samples.left.buffer, samples.right.buffer]);
    },
    [KIND.WAVE_SAMPLES]: async (id, { part }) => {
      const samples = await api.waveSamples(part);
      reply(id, KIND.WAVE_SAMPLES, { samples }, [samples.left.buffer, samples.right.buffer]);
    },
    [KIND.RUN]: run,
    [KIND.WAVE]: saveWave,
    [KIND.PHONE_CODEC]: async (id, message) => reply(id, KIND.PHONE_CODEC, { phone: await phoneOf(sessionOf(message)) }),
    [KIND.PHONE]: savePhone,
    [KIND.DOWNLOAD]: download,
    [KIND.STOP]: (id, { request }) => {
      if (stops.has(request)) stops.get(request).abort(cancelled());
    },
    [KIND.PING]: (id) => reply(id, KIND.ALIVE, {}),
  };

  return {
    async handle(message) {
      const { id, kind } = message;
      const handler = handlers[kind];
      if (handler === undefined) return;
      try {
        await handler(id, message);
      } catch (error) {
        // Stopped: as STOP names it (cancelled), or as the browser's end of a download does.
        const stopped = stops.has(id) && stops.get(id).signal.aborted;
        const why = stopped ? stops.get(id).signal.reason : error;
        reply(id, KIND.FAILED, { message: String(why && why.message ? why.message : why),
          name: why && typeof why.name === 'string' ? why.name : 'Error' });
      } finally {
        stops.delete(id);
      }
    },
  };
}
