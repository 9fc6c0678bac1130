// A suite that stops on the way, at a promise that never settles, as a
// suite with a lost await would: it must end with a failure, never pass.
// ctest runs it and expects it to fail (Web.SuiteThatStopsHalfwayFails).
'use strict';
const { check, report } = require('./page_harness.js');

(async () => {
  await check('a case that passes', async () => {});
  await new Promise(() => {}); // never settles: the summary below is never reached
  report();
})();
