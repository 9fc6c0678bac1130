// The page: reads the form, runs the program's core with rnd.generate (in a
// worker where the page can have one), and shows what it made. Everything the
// program decides, what it refuses and why included, comes from the core.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const form = $('settings');
  const downloadUrls = [];
  // A page opened from a file cannot start a worker; it runs the core itself.
  let workerUsable = location.protocol !== 'file:';
  let worker = null;
  let running = null; // the run under way: {cancel()}

  function newSeed() {
    $('seed').value = String(Math.floor(Date.now() / 1000));
  }

  // A word as a POSIX shell takes it back.
  function quoted(word) {
    return /^[A-Za-z0-9_:.+\-=/]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
  }

  function formArguments() {
    const value = (id) => $(id).value.trim();
    return [
      `--seed:${value('seed')}`,
      `--minutes:${value('minutes')}`,
      `--beatfreq:${value('beatmin')}:${value('beatmax')}`,
      `--seglen:${value('segmin')}:${value('segmax')}`,
      `--carrier:${value('carrierbase')}:${value('carriermult')}`,
      '--plot',
    ];
  }

  async function formHeader() {
    const choice = form.elements.header.value;
    if (choice === 'none') return null;
    if (choice === 'example') return self.rndExampleHeader;
    const file = $('headerfile').files[0];
    if (!file) throw new Error('Choose your header.xml first, or another header.');
    return new Uint8Array(await file.arrayBuffer());
  }

  // The file name to save the session as: the one given, as a plain name
  // that ends in .nps.
  function sessionFileName() {
    let name = $('filename').value.trim().replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_');
    if (name === '') name = 'rnd.nps';
    if (!/\.nps$/i.test(name)) name += '.nps';
    return name;
  }

  function loadApi() {
    if (self.rnd) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'rnd-api.js';
      script.onload = () => resolve();
      script.onerror = () => reject(new Error('rnd-api.js could not be loaded'));
      document.head.appendChild(script);
    });
  }

  function runHere(job, onProgress) {
    running = null;
    return loadApi().then(() => self.rnd.generate({ ...job, onProgress }));
  }

  function runInWorker(job, onProgress) {
    return new Promise((resolve, reject) => {
      try {
        if (worker === null) worker = new Worker('worker.js');
      } catch (error) {
        workerUsable = false;
        runHere(job, onProgress).then(resolve, reject);
        return;
      }
      let started = false;
      worker.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        worker = null;
        if (started) {
          reject(new Error('the worker stopped'));
          return;
        }
        workerUsable = false; // it could not even load: do without
        runHere(job, onProgress).then(resolve, reject);
      };
      worker.onmessage = (event) => {
        started = true;
        const message = event.data;
        if (message.type === 'progress') onProgress(message.fraction);
        if (message.type === 'done') resolve(message.result);
        if (message.type === 'failed') reject(new Error(message.message));
      };
      running = {
        cancel() {
          worker.terminate();
          worker = null;
          reject(new Error('cancelled'));
        },
      };
      worker.postMessage(job);
    });
  }

  function showBusy(busy) {
    $('generate').disabled = busy;
    $('cancel').hidden = !busy || !workerUsable;
    $('progress').hidden = !busy;
    if (busy) $('progress').value = 0;
    form.setAttribute('aria-busy', String(busy));
  }

  function showRefusal(text) {
    $('refusal').textContent = text;
    $('refusal').hidden = text === '';
  }

  function blobUrl(bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    downloadUrls.push(url);
    return url;
  }

  // The exit statuses after which the program has finished rnd.nps: success,
  // and the failures that leave the session whole (a header that could not
  // be read is left out of it), as sessionFinished() in src/app/outcome.h.
  const FINISHED = [0, 4, 5, 6];

  function showResult(result, args) {
    while (downloadUrls.length > 0) URL.revokeObjectURL(downloadUrls.pop());
    const finished = FINISHED.includes(result.status);
    showRefusal(result.messages || (finished ? '' : result.console));
    $('result').hidden = !finished;
    if (!finished) return;
    // The console: the banner, four lines of settings, a line per segment.
    const lines = result.console.split('\n').filter((line) => line !== '');
    const segments = Math.max(0, lines.length - 5);
    $('segments').textContent = `${segments} ${segments === 1 ? 'segment' : 'segments'}, ` +
      `${result.session.length.toLocaleString('en')} bytes.`;
    $('summary').textContent = lines.slice(1, 5).join('\n');
    const name = sessionFileName();
    $('download').href = blobUrl(result.session, 'application/octet-stream');
    $('download').download = name;
    $('download').textContent = `Download ${name}`;
    $('downloadpicture').hidden = result.picture === null;
    $('picture').hidden = result.picture === null;
    if (result.picture !== null) {
      $('downloadpicture').href = blobUrl(result.picture, 'image/svg+xml');
      $('picture').src = $('downloadpicture').href;
    }
    $('command').value = ['rnd', ...args].map(quoted).join(' ');
  }

  async function generate(event) {
    event.preventDefault();
    if (running !== null) return;
    let job;
    try {
      job = { args: formArguments(), clock: Math.floor(Date.now() / 1000), header: await formHeader() };
    } catch (error) {
      showRefusal(error.message);
      return;
    }
    showBusy(true);
    const onProgress = (fraction) => { $('progress').value = fraction; };
    try {
      const result = workerUsable ? await runInWorker(job, onProgress) : await runHere(job, onProgress);
      showResult(result, job.args);
    } catch (error) {
      showRefusal(error.message === 'cancelled' ? 'Cancelled: nothing was made.' : error.message);
      $('result').hidden = true;
    } finally {
      running = null;
      showBusy(false);
    }
  }

  for (const preset of document.querySelectorAll('.presets button')) {
    preset.addEventListener('click', () => {
      $('beatmin').value = preset.dataset.low;
      $('beatmax').value = preset.dataset.high;
    });
  }
  $('newseed').addEventListener('click', newSeed);
  $('headerfile').addEventListener('change', () => { form.elements.header.value = 'file'; });
  $('filename').addEventListener('input', () => {
    const name = sessionFileName();
    $('download').download = name;
    $('download').textContent = `Download ${name}`;
  });
  $('cancel').addEventListener('click', () => { if (running !== null) running.cancel(); });
  $('copy').addEventListener('click', async () => {
    $('command').select();
    try {
      await navigator.clipboard.writeText($('command').value);
    } catch (error) {
      document.execCommand('copy'); // where the clipboard API is not allowed (file://)
    }
  });
  form.addEventListener('submit', generate);
  newSeed();
})();
