// Runs the program's core away from the page, so that the page stays
// responsive during a long session; the page ends a run by ending the worker.
'use strict';
importScripts('rnd-api.js');

self.onmessage = async (event) => {
  const { args, clock, header } = event.data;
  let last = -1;
  const onProgress = (fraction) => {
    const percent = Math.floor(fraction * 100);
    if (percent === last) return;
    last = percent;
    self.postMessage({ type: 'progress', fraction });
  };
  try {
    const result = await self.rnd.generate({ args, clock, header, onProgress });
    const transfer = [result.session.buffer];
    if (result.picture !== null) transfer.push(result.picture.buffer);
    self.postMessage({ type: 'done', result }, transfer);
  } catch (error) {
    self.postMessage({ type: 'failed', message: String(error) });
  }
};
