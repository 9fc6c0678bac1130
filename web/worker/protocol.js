// The messages between the page's runner and its worker. Every request and
// every reply is {id, kind, ...}; a reply carries the id of its request.
// A session is asked for as {key, job}: job {args, clock, header} as the API
// takes it, key what names that job, so that the worker plans each session
// once and keeps the plan for its run and its sound.
export const KIND = Object.freeze({
  // To the worker, {module}: the compiled core, before any request; no
  // reply. From the worker, unasked (id 0): the core it compiled itself,
  // for the next worker.
  MODULE: 'module',
  WARM_UP: 'warm-up', // to the worker: a small session made and thrown away; no reply
  PLAN: 'plan', // {key, job} asked; {plan} answered, and kept
  RUN: 'run', // {key, job, file}: file a handle or a WritableStream to write rnd.nps into, or null
  PROGRESS: 'progress', // {fraction} of a run or a save, from 0 to 1
  DONE: 'done', // the end of a run {result, session, savedBytes}, or of a save {file, savedBytes}
  SOUND: 'sound', // {key, job} asked; {sound} answered: {seconds, silent, oneEar, rate, waveBytes}: rnd.wav's
  TONES: 'tones', // {part} asked; {samples} answered
  // {part: {args, clock, sampleRate, start, frames}} asked, start and frames
  // in frames; {samples: {left, right, frames}} answered: rnd.wav's samples there
  WAVE_SAMPLES: 'wave-samples',
  WAVE: 'wave', // {key, job, file}: rnd.wav into file, or gathered; PROGRESS, then DONE
  PHONE_CODEC: 'phone-codec', // {key, job} asked; {phone} answered: {codec, bitsPerSecond} or {codec: null}
  PHONE: 'phone', // {key, job, file}: the phone's file into file, or gathered; PROGRESS, then DONE
  // {key, job, what, port}: what ('session', 'wave' or 'phone') of the
  // session made into a streamed download, piece by piece as the service
  // worker asks for them on port (a MessagePort: it asks {kind: 'pull'} or
  // {kind: 'cancel'}, and is answered {kind: 'piece', piece, length}, the
  // piece's ArrayBuffer moved, {kind: 'end'} or {kind: 'failed', message});
  // PROGRESS, then DONE as RUN's (a session) or WAVE's (a sound file)
  DOWNLOAD: 'download',
  STOP: 'stop', // {request}: the request of that id stops as a cancelled one; no reply
  FAILED: 'failed', // {message, name}: the request could not be answered; name the error's
  PING: 'ping', // to the worker during a run: asks for a word
  ALIVE: 'alive', // the worker's answer to a ping
});

// An error of that name, as a failure crosses between the runner and the
// worker ({name, message}); a request stopped is 'cancelled'.
export function named(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}
export const cancelled = () => named('cancelled', 'cancelled');
