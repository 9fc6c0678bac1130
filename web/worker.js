// Runs the program's core away from the page, so that the page stays
// responsive during a long session; the page ends a run by ending the
// worker. Each request carries an id, and so does each reply to it.
//
// The session is handed back as the Blob the API builds up as it is written,
// so that it is held once; or, when the page gives a file to save it in, it is written
// to a file of the browser's own storage as it comes (its memory stays flat)
// and then copied into the chosen file.
'use strict';
importScripts('rnd-api.js');

const PIECE = 16 * 1024 * 1024; // bytes copied into the chosen file at a time

// Keeps the start of the console text, which is all a page shows of a long
// session's line a segment, and counts its lines.
function consoleKeeper() {
  const HEAD = 64 * 1024;
  const kept = [];
  let keptBytes = 0;
  let lines = 0;
  return {
    write(chunk) {
      for (let at = chunk.indexOf(0x0A); at >= 0; at = chunk.indexOf(0x0A, at + 1)) ++lines;
      if (keptBytes < HEAD) {
        const part = chunk.slice(0, HEAD - keptBytes);
        kept.push(part);
        keptBytes += part.length;
      }
    },
    text() {
      const text = new TextDecoder().decode(new Uint8Array(kept.flatMap((part) => Array.from(part))));
      return keptBytes < HEAD ? text : text.slice(0, text.lastIndexOf('\n') + 1);
    },
    get lines() { return lines; },
  };
}

const SCRATCH = 'rnd-session.tmp';

// Writes the session to a file of the browser's storage as it comes, then
// copies it into the file the person chose, telling how far the copy is.
async function fileSink(handle, onCopied) {
  const storage = await navigator.storage.getDirectory();
  const scratch = await storage.getFileHandle(SCRATCH, { create: true });
  const access = await scratch.createSyncAccessHandle();
  access.truncate(0);
  let at = 0;
  return {
    write(chunk) {
      const written = access.write(chunk, { at });
      if (written !== chunk.length) throw new Error('the browser could not store the session');
      at += written;
    },
    async close() {
      access.flush();
      access.close();
      const file = await scratch.getFile();
      // Written as Blobs, which the browser copies file to file, not
      // through this worker's memory.
      const writable = await handle.createWritable();
      for (let at = 0; at < file.size; at += PIECE) {
        await writable.write(file.slice(at, at + PIECE));
        onCopied(Math.min(file.size, at + PIECE) / file.size);
      }
      await writable.close();
      await storage.removeEntry(SCRATCH);
      return { session: null, savedBytes: file.size };
    },
    discard() {
      access.close();
    },
  };
}

// Whether the core makes a session of job at all: {type: 'probed', result}
// with the result of a run that ended by itself (a refusal, say), or with
// null once the run has started to write its segments.
async function probe(job) {
  const started = new Error('started');
  try {
    const result = await self.rnd.generate({
      args: job.args, clock: job.clock, header: job.header, onSession: () => {},
      onProgress: () => { throw started; },
    });
    return { type: 'probed', result };
  } catch (error) {
    if (error === started) return { type: 'probed', result: null };
    return { type: 'failed', message: String(error && error.message ? error.message : error) };
  }
}

// The tone track for the player: {id, tones: {args, clock, start, seconds,
// sampleRate}} is answered with the samples, {id, span: {args, clock,
// sampleRate}} with the track's length and silence; their buffers move to
// the page rather than being copied.
async function tones(id, { tones: part, span }) {
  try {
    if (span) {
      self.postMessage({ id, type: 'span', span: await self.rnd.toneSpan(span) });
      return;
    }
    const samples = await self.rnd.renderTones(part);
    self.postMessage({ id, type: 'tones', samples }, [samples.left.buffer, samples.right.buffer]);
  } catch (error) {
    self.postMessage({ id, type: 'tones-failed', message: String(error && error.message ? error.message : error) });
  }
}

self.onmessage = async (event) => {
  // The page's compiled module, handed before any request; and a small run
  // thrown away, asked for while the page is idle.
  if (event.data.module) {
    self.rnd.useModule(event.data.module);
    return;
  }
  if (event.data.warmUp) {
    self.rnd.warmUp().catch(() => {});
    return;
  }
  if (event.data.tones || event.data.span) {
    tones(event.data.id, event.data);
    return;
  }
  const { id, job } = event.data;
  const reply = (message) => self.postMessage({ id, ...message });
  // Writing to a file takes the first nine tenths, the copy the rest.
  const share = job.file ? 0.9 : 1;
  let last = -1;
  const progress = (fraction) => {
    const percent = Math.floor(fraction * 100);
    if (percent <= last) return;
    last = percent;
    reply({ type: 'progress', fraction });
  };
  if (job.probe) {
    reply(await probe(job));
    return;
  }
  try {
    const sink = job.file ? await fileSink(job.file, (part) => progress(share + (1 - share) * part)) : null;
    const consoleText = consoleKeeper();
    const result = await self.rnd.generate({
      args: job.args, clock: job.clock, header: job.header,
      onProgress: (fraction) => progress(fraction * share),
      onSession: sink === null ? undefined : (chunk) => sink.write(chunk),
      onConsole: (chunk) => consoleText.write(chunk),
    });
    result.console = consoleText.text();
    result.consoleLines = consoleText.lines;
    let kept = { session: null };
    if (sink !== null) {
      if (result.finished) kept = await sink.close();
      else sink.discard();
    } else if (result.finished) kept = { session: result.session };
    result.session = null;
    reply({ type: 'done', result, ...kept });
  } catch (error) {
    reply({ type: 'failed', message: String(error && error.message ? error.message : error) });
  }
};
