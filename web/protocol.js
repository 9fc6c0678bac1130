// The messages between the page's runner and its worker. Every request and
// every reply is {id, kind, ...}; a reply carries the id of its request.
(function (exports) {
  'use strict';
  exports.KIND = Object.freeze({
    MODULE: 'module', // to the worker, {module}: the compiled core, before any request; no reply
    WARM_UP: 'warm-up', // to the worker: a small session made and thrown away; no reply
    PLAN: 'plan', // {job} asked; {plan} answered
    RUN: 'run', // {job, file}: file a WritableStream to write rnd.nps into, or null
    PROGRESS: 'progress', // {fraction} of a run, from 0 to 1
    DONE: 'done', // {result, session, savedBytes}: the end of a run
    TONES: 'tones', // {part} asked; {samples} answered
    SPAN: 'span', // {part} asked; {span} answered
    WAVE: 'wave', // {part, file}: rnd.wav of part ({args, clock, sampleRate}) into file, or gathered; PROGRESS, then DONE {wave, savedBytes}
    FAILED: 'failed', // {message, name}: the request could not be answered; name the error's
    PING: 'ping', // to the worker during a run: asks for a word
    ALIVE: 'alive', // the worker's answer to a ping
  });
})(self.rndProtocol = self.rndProtocol || {});
