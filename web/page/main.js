// The page's entry: the controller, made once the page's elements are
// there, and started. rnd.html carries its worker's code in the page
// itself; the site's page starts worker/worker.js.
import { Controller } from './controller.js';

const workerSource = document.getElementById('rnd-worker-source');
new Controller({ workerSource: workerSource === null ? null : workerSource.textContent }).start();
