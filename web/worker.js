// Runs the program's core away from the page, so that the page stays
// responsive during a long session; the page ends a run by ending the
// worker. The messages are those of protocol.js.
//
// A session is handed back as the Blob the API makes of it, or, where the
// page gives a file the person chose (or a stream that writes one), written
// into it as it is made, at the pace the file takes it.
'use strict';
importScripts('protocol.js', 'rnd-api.js');

const { KIND } = self.rndProtocol;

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

function reply(id, kind, fields) {
  self.postMessage({ id, kind, ...fields });
}

// Tells the page the part of request id done, once a whole percent more.
function progressOf(id) {
  let last = -1;
  return (fraction) => {
    const percent = Math.floor(fraction * 100);
    if (percent <= last) return;
    last = percent;
    reply(id, KIND.PROGRESS, { fraction });
  };
}

// A run: its progress as the session is written, then its result. file: a
// file handle, a WritableStream, or null.
async function run(id, { job, file }) {
  const progress = progressOf(id);
  const consoleText = consoleKeeper();
  const options = { args: job.args, clock: job.clock, header: job.header, onConsole: (chunk) => consoleText.write(chunk) };
  if (file === null) {
    const result = await self.rnd.generate({ ...options, onProgress: progress });
    const session = result.finished ? result.session : null;
    result.session = null;
    result.console = consoleText.text();
    result.consoleLines = consoleText.lines;
    reply(id, KIND.DONE, { result, session });
    return;
  }
  const { plan, session, done } = await self.rnd.stream(options);
  const written = await writeToFile(session, file, plan.bytes, progress);
  const result = await done.catch(async (error) => {
    await written.end(false).catch(() => {});
    throw error;
  });
  // Only a whole session goes into the file; anything less is thrown away.
  await written.end(result.finished);
  result.console = consoleText.text();
  result.consoleLines = consoleText.lines;
  reply(id, KIND.DONE, { result, session: null, savedBytes: result.finished ? written.bytes : 0 });
}

// Writes the session's stream into file (a handle, or the page's stream),
// telling progress its part of total as it goes. Resolves once the stream
// has ended to {bytes, end(keep)}: end closes the file where keep is true
// and throws away what was written where not. Where the file fails (no room
// left, say), what was written is thrown away, the core is stopped, and the
// file's error is thrown.
async function writeToFile(session, file, total, progress) {
  // A file the page could hand over is written here; else the page's
  // stream, which writes it there.
  const writer = (typeof file.createWritable === 'function' ? await file.createWritable() : file).getWriter();
  // Read into one buffer of the worker's own, again and again, so that
  // writing a long session leaves no garbage behind it.
  let bytes = null;
  let reader;
  try {
    reader = session.getReader({ mode: 'byob' });
    bytes = new Uint8Array(1 << 20);
  } catch (error) {
    reader = session.getReader(); // a platform without streams of bytes
  }
  let written = 0;
  const end = async (keep) => {
    if (keep) await writer.close();
    else await writer.abort(new Error('no session was made'));
  };
  try {
    for (;;) {
      const { value, done: ended } = bytes === null ? await reader.read() : await reader.read(bytes);
      if (ended) break;
      await writer.ready;
      await writer.write(value);
      if (bytes !== null) bytes = new Uint8Array(value.buffer);
      written += value.length;
      if (total > 0) progress(written / total);
    }
  } catch (error) {
    await writer.abort(error).catch(() => {});
    await reader.cancel(error).catch(() => {});
    throw error;
  }
  return { bytes: written, end };
}

// rnd.wav of a session, as rnd --wav writes it: its progress as it is made,
// then {wave: a Blob of it, or null when it went into file (a handle or a
// WritableStream), savedBytes}. Gathered, it is held in Blobs of 16 MiB,
// each made as its blocks come, so that it is held once.
async function saveWave(id, { part, file }) {
  const { bytes, wave } = await self.rnd.wave(part);
  const progress = progressOf(id);
  if (file !== null) {
    const written = await writeToFile(wave, file, bytes, progress);
    await written.end(true);
    reply(id, KIND.DONE, { wave: null, savedBytes: written.bytes });
    return;
  }
  const reader = wave.getReader();
  const blobs = [];
  let blocks = [];
  let held = 0;
  let written = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    blocks.push(value);
    held += value.length;
    if (held >= 16 << 20) {
      blobs.push(new Blob(blocks));
      blocks = [];
      held = 0;
    }
    written += value.length;
    progress(written / bytes);
  }
  reply(id, KIND.DONE, { wave: new Blob([...blobs, ...blocks], { type: 'audio/wav' }), savedBytes: written });
}

const handlers = {
  [KIND.MODULE]: (id, { module }) => self.rnd.useModule(module),
  [KIND.WARM_UP]: () => self.rnd.warmUp().catch(() => {}),
  [KIND.PLAN]: async (id, { job }) => reply(id, KIND.PLAN, { plan: await self.rnd.plan(job) }),
  [KIND.TONES]: async (id, { part }) => {
    const samples = await self.rnd.renderTones(part);
    // The buffers move to the page rather than being copied.
    self.postMessage({ id, kind: KIND.TONES, samples }, [samples.left.buffer, samples.right.buffer]);
  },
  [KIND.SPAN]: async (id, { part }) => reply(id, KIND.SPAN, { span: await self.rnd.toneSpan(part) }),
  [KIND.RUN]: run,
  [KIND.WAVE]: saveWave,
  [KIND.PING]: (id) => reply(id, KIND.ALIVE, {}),
};

self.onmessage = (event) => {
  const { id, kind } = event.data;
  const handler = handlers[kind];
  if (handler === undefined) return;
  Promise.resolve().then(() => handler(id, event.data)).catch((error) => {
    reply(id, KIND.FAILED, { message: String(error && error.message ? error.message : error),
      name: error && typeof error.name === 'string' ? error.name : 'Error' });
  });
};
