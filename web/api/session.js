// Sessions: the plan of a run, its rnd.nps as a stream the caller pulls,
// and the whole of it.
import {
  TURN_MS, aTurn, BYTE_STREAMS, textBuilder, joined, encodedArguments, checked, placed, planIn,
} from './calls.js';
import { load, emitting, OutOfMemory } from './module.js';

// plan({args, clock, header}) resolves, without writing the session, to
// what a run of the same options does: {status, usage, seed, segments,
// bytes, seconds, picture, header: {kind, markup, bytes}, refusal}.
// status is the run's exit status (a header the copy refuses gives 5);
// seed the seed as a string of digits; bytes the exact size of rnd.nps;
// seconds the length of the tone track; header.kind one of 'none',
// 'empty', 'text', 'utf-16', 'utf-32', 'not-text', header.markup whether
// it starts with '<', header.bytes the size of its copy. refusal is null,
// or {option, which ('min', 'max' or 'both'), settings (the names of the
// values refused), reason, message (the program's own) and the numbers
// that go with it: limit, or longestSegment and mostMinutes, or lowest
// and highest}.
export async function plan(options) {
  const { args, clock, headerBytes } = checked(options);
  const runtime = await load();
  const where = placed(runtime, encodedArguments(args), headerBytes);
  try {
    return planIn(runtime, where, clock);
  } finally {
    where.free();
  }
}

// The plan a caller gave, checked, or undefined.
function givenPlan({ plan: given }) {
  if (given === undefined) return undefined;
  if (given === null || typeof given !== 'object' || !['number', 'bigint'].includes(typeof given.bytes)) {
    throw new TypeError('rnd: plan must be what plan() gave for these options');
  }
  return given;
}

// The most one step of the core writes of rnd.nps: its buffer, and the
// part of a page it keeps back.
const PIECE_ROOM = 132 * 1024;
// The most a buffer that a session is gathered in holds, for generate. The
// fewer Blobs a session is made of, the less a browser spends on them:
// Chromium makes 185 MB into one Blob in about two thirds of the time it
// takes for twelve.
const GATHERED = 64 * 1024 * 1024;

// stream({args, clock, header, signal, onConsole}) resolves, before the
// session is written, to {plan, session, done}: plan as plan() gives it;
// session a ReadableStream of rnd.nps's bytes that the core writes only as
// it is read (a reader that reads slowly holds the core, so memory stays
// the same for any length; with a BYOB reader, in pieces of any size);
// done a promise of {status, finished, picture, geometry, console,
// messages}: the exit status, whether rnd.nps was finished, the bytes of
// rnd.svg (or null) with where its panels stand ({width, height, left,
// right, minutes, top, bottom, panels}, in its own units), and the
// standard output (null with onConsole, which takes each piece of it) and
// standard error as text. Cancelling the stream, or the signal, stops the
// run and rejects done. A caller that has the plan of these options (from
// plan(), for the same args, clock and header) may give it as plan, and the
// session is not planned again.
export async function stream(options) {
  const { args, clock, headerBytes, signal, onConsole } = checked(options);
  const given = givenPlan(options);
  if (signal !== undefined && signal.aborted) throw signal.reason;
  const runtime = await load();
  const where = placed(runtime, encodedArguments(args), headerBytes);
  let job = 0;
  let thePlan;
  try {
    thePlan = given !== undefined ? given : planIn(runtime, where, clock);
  } catch (error) {
    where.free();
    throw error;
  }
  const texts = { console: textBuilder(), messages: textBuilder() };
  const reportDecoder = new TextDecoder();
  const pictures = [];
  let reportText = '';
  let pending = []; // pieces of rnd.nps written and not yet read
  // A reader's own buffer, being filled straight from the module's memory:
  // {request, filled}, while a piece is made for a reader of bytes.
  let into = null;
  let stopped = null; // {error} that ends the run
  const take = (name, bytes) => {
    if (stopped !== null) return 1;
    if (name === 'session' && into !== null && pending.length === 0) {
      const { view } = into.request;
      const size = Math.min(view.byteLength - into.filled, bytes.length);
      new Uint8Array(view.buffer, view.byteOffset + into.filled, size).set(bytes.subarray(0, size));
      into.filled += size;
      if (size < bytes.length) pending.push(bytes.slice(size));
    } else if (name === 'session') pending.push(bytes.slice());
    else if (name === 'picture') pictures.push(bytes.slice());
    else if (name === 'report') reportText += reportDecoder.decode(bytes, { stream: true });
    else if (name === 'console' && onConsole !== undefined) {
      try {
        onConsole(bytes);
      } catch (error) {
        if (stopped === null) stopped = { error };
        return 1;
      }
    } else if (texts[name] !== undefined) texts[name].add(bytes);
    return 0;
  };
  // Whether the core is in a call on the run: a callback may stop the run
  // from inside one (onConsole, or an abort it fires), and the run is then
  // let go once the call is over, never under the core's feet.
  let inCore = false;
  const core = (call) => {
    inCore = true;
    try {
      return emitting(take, call);
    } finally {
      inCore = false;
    }
  };
  let settle;
  const done = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  done.catch(() => {}); // a caller that reads only the session need not wait for it
  let ended = false; // the run is let go, finished or not
  let cancelled = false; // by the session's reader
  let more = true; // the core has more of the session to write
  const onAbort = () => drop(signal.reason);
  // The run let go, finished or not. Where it was stopped, what it owed is
  // dropped and its result fails with why: returns whether it was.
  const letGo = () => {
    job = 0;
    ended = true;
    if (signal !== undefined) signal.removeEventListener('abort', onAbort);
    where.free();
    if (stopped === null) return false;
    pending = [];
    settle.reject(stopped.error);
    return true;
  };
  // The run's result, with what it wrote on the console and as messages.
  const outcome = (status, finished, picture, geometry) => settle.resolve({
    status, finished, picture, geometry,
    console: onConsole === undefined ? texts.console.text() : null,
    messages: texts.messages.text(),
  });
  // Stops the run for why: at once between calls into the core; from inside
  // one, the core's writes fail from then on, so that it unwinds as after a
  // failed write, and the caller of that call lets the run go after it.
  const drop = (why) => {
    if (ended) return;
    if (stopped === null) stopped = { error: why };
    if (inCore) return;
    if (job !== 0) runtime._rnd_drop(job);
    letGo();
  };
  // The module's memory ran out under the run, which ends as the program's
  // does, with its status and message; what it held stays in the module it
  // ran in, which is let go.
  const ranOut = (error) => {
    more = false;
    if (letGo()) return;
    texts.messages.add(new TextEncoder().encode(error.text));
    outcome(error.status, false, null, null);
  };
  // Calls into the core on the run, but for running out of memory.
  const coreOrRanOut = (call) => {
    try {
      return core(call);
    } catch (error) {
      if (!(error instanceof OutOfMemory)) throw error;
      ranOut(error);
      return 0;
    }
  };
  const end = () => {
    const status = coreOrRanOut(() => runtime._rnd_finish(job));
    if (ended) return; // ran out of memory
    // The core let the job go.
    if (letGo()) return;
    const report = JSON.parse(reportText + reportDecoder.decode());
    outcome(status, report.finished, pictures.length > 0 ? joined(pictures) : null, report.picture);
  };
  try {
    job = coreOrRanOut(() => where.call('_rnd_start', clock));
  } catch (error) {
    drop(error);
    throw error;
  }
  // A callback that stopped the run while it started.
  if (stopped !== null) {
    drop(stopped.error);
    throw stopped.error;
  }
  let lastTurn = Date.now();
  const aborted = () => signal !== undefined && signal.aborted;
  const session = new ReadableStream({
    type: BYTE_STREAMS ? 'bytes' : undefined,
    async pull(controller) {
      if (Date.now() - lastTurn >= TURN_MS) {
        await aTurn();
        lastTurn = Date.now();
      }
      if (cancelled) return;
      if (aborted()) drop(signal.reason);
      if (stopped !== null) {
        controller.error(stopped.error);
        return;
      }
      // A reader of bytes is given what the core writes in its own buffer,
      // which spares a copy.
      const request = BYTE_STREAMS && pending.length === 0 ? controller.byobRequest : null;
      into = request ? { request, filled: 0 } : null;
      const filled = () => into !== null && into.filled > 0;
      // Into a reader's buffer the core writes on while there is room for a
      // whole piece, until the page's turn is due; else one piece a pull.
      const room = () => into !== null && into.request.view.byteLength - into.filled >= PIECE_ROOM &&
        Date.now() - lastTurn < TURN_MS;
      const given = into;
      try {
        while (!ended && pending.length === 0 && (!filled() || room()) && more && stopped === null) {
          more = coreOrRanOut(() => runtime._rnd_step(job, 1)) !== 0;
        }
        if (stopped === null && !ended && !more) end();
      } finally {
        into = null; // whatever happened, the module writes into it no more
      }
      if (stopped !== null) {
        drop(stopped.error);
        if (!cancelled) controller.error(stopped.error);
        return;
      }
      if (given !== null && given.filled > 0) {
        given.request.respond(given.filled);
        return;
      }
      if (pending.length > 0) controller.enqueue(pending.shift());
      else if (aborted()) controller.error(signal.reason);
      else {
        controller.close();
        // A reader of bytes may still be waiting on its piece.
        if (controller.byobRequest) controller.byobRequest.respond(0);
      }
    },
    cancel(reason) {
      cancelled = true;
      drop(reason === undefined ? new Error('rnd: the session was cancelled') : reason);
    },
  }, { highWaterMark: 0 });
  if (signal !== undefined) signal.addEventListener('abort', onAbort, { once: true });
  return { plan: thePlan, session, done };
}

// generate({args, clock, header, onProgress, onSession, onConsole,
// signal}) resolves to {status, finished, session, picture, geometry,
// console, messages}: what stream() gives, with rnd.nps read whole into
// one Blob (null with onSession, which takes each piece of it in order,
// a Uint8Array of its own); onProgress is called with the part written so
// far, from 0 to 1. A callback that throws, or the signal, stops the run,
// and the call rejects with that error (or the signal's reason). plan, as
// stream() takes it.
export async function generate(options) {
  const { args, clock, headerBytes, onProgress, onSession, onConsole, signal } = checked(options);
  let streamed;
  try {
    streamed = await stream({ args, clock, header: headerBytes, signal, onConsole, plan: givenPlan(options) });
  } catch (error) {
    if (!(error instanceof OutOfMemory)) throw error;
    // Out of memory while it was planned: the run ends there, as the program's.
    return { status: error.status, finished: false,
      session: onSession === undefined ? new Blob([], { type: 'application/octet-stream' }) : null,
      picture: null, geometry: null, console: onConsole === undefined ? '' : null, messages: error.text };
  }
  const { plan: thePlan, session, done } = streamed;
  const progress = (got) => {
    // A size beyond what a Number holds exactly is near enough for a fraction.
    if (onProgress !== undefined && thePlan.bytes > 0) onProgress(Math.min(1, got / Number(thePlan.bytes)));
  };
  let pieces = [];
  const byBytes = onSession === undefined && BYTE_STREAMS;
  const reader = session.getReader(byBytes ? { mode: 'byob' } : undefined);
  try {
    if (byBytes) pieces = await gathered(reader, Number(thePlan.bytes), progress);
    else await handedOn(reader, onSession || ((piece) => pieces.push(piece)), progress);
  } catch (error) {
    // The stream is locked to its reader: the run is let go through it.
    reader.cancel(error).catch(() => {});
    throw error;
  }
  const result = await done;
  if (signal !== undefined && signal.aborted) throw signal.reason;
  return {
    ...result,
    session: onSession === undefined ? new Blob(pieces, { type: 'application/octet-stream' }) : null,
  };
}

// The session read whole by its reader of bytes into a staging buffer, the
// core writing straight into it, a megabyte a read; each time it is full its
// bytes become a Blob of their own, and the buffer is used again. The Blobs
// are the pieces of the session's one Blob. So the session is held once,
// beside the buffer, and a browser copies each byte into a Blob once. The
// buffer is as large as the session, up to GATHERED, so that most sessions
// are one Blob; it is kept for the next run, whose pages are then touched
// already, unless that run is much smaller.
let spareStaging = null;
async function gathered(reader, bytes, progress) {
  const size = Math.min(GATHERED, Math.ceil((bytes + PIECE_ROOM) / (1 << 20)) * (1 << 20));
  const spare = spareStaging;
  spareStaging = null;
  let buffer = spare !== null && spare.byteLength >= size && spare.byteLength <= 2 * size
    ? spare : new ArrayBuffer(size);
  const pieces = [];
  let filled = 0;
  let got = 0;
  for (;;) {
    const { value, done: end } = await reader.read(new Uint8Array(buffer, filled,
      Math.min(1 << 20, buffer.byteLength - filled)));
    // The buffer read into comes back with each answer, the last too.
    buffer = value.buffer;
    if (end) break;
    filled += value.length;
    got += value.length;
    progress(got);
    if (buffer.byteLength - filled < PIECE_ROOM) {
      pieces.push(new Blob([new Uint8Array(buffer, 0, filled)]));
      filled = 0;
    }
  }
  if (filled > 0) pieces.push(new Blob([new Uint8Array(buffer, 0, filled)]));
  spareStaging = buffer;
  return pieces;
}

// The session read piece by piece, each handed to take.
async function handedOn(reader, take, progress) {
  let got = 0;
  for (;;) {
    const { value, done: end } = await reader.read();
    if (end) break;
    take(value);
    got += value.length;
    progress(got);
  }
}
