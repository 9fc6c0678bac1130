// The worker of the page: the core runs here, away from the page, so that
// the page stays responsive through a long session, and the page ends a run
// by ending the worker. What each request does is jobs.js's; the messages
// are protocol.js's.
import * as api from '../rnd-api.js';
import { KIND } from './protocol.js';
import { makeJobs } from './jobs.js';

const jobs = makeJobs(api, (id, kind, fields, transfer = []) => {
  self.postMessage({ id, kind, ...fields }, transfer);
});

// The core compiled here, handed to the page once, so that the next worker
// (after a Cancel) need not compile it again.
let handedBack = false;
function handBack() {
  if (handedBack) return;
  handedBack = true;
  api.compiledModule().then((module) => {
    try {
      self.postMessage({ id: 0, kind: KIND.MODULE, module });
    } catch (error) {
      // a browser that will not hand a module on: each worker compiles its own
    }
  }, () => {});
}

self.onmessage = (event) => {
  if (event.data.kind === KIND.MODULE) handedBack = true; // the page has it already
  jobs.handle(event.data).then(handBack);
};
