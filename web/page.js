// The page's controller: it owns the state of the page (the run under way,
// the seed used last), wires the parts of the page (each owns its elements
// and reports what happened as events) and the runner together, and is the
// one place that decides what happens next. Everything the program decides,
// what it refuses and why included, comes from the core.
'use strict';
(function () {
  const rules = self.rndRules;
  const { SettingsForm, ResultView, Runner, RunControls, ProgressView, SizeQuestion, MessageView, commandOf } =
    self.rndPage;

  // Sessions larger than this are not held in the page: a tab may not have
  // the memory, a phone's least of all.
  const MEMORY_LIMIT = 500 * 1000 * 1000;
  const STORED = 'rnd.settings';

  let planTimer = null; // the plan asked for a moment after the last change
  let planAsked = 0; // how many plans were asked for: only the last one's answer shows
  let inUse = false; // the person has started using the page
  let refusalShown = false; // the messages at the fields are the core's refusal
  const runner = new Runner();
  const result = new ResultView({ canWriteToFile: runner.canWriteToFile });
  const form = new SettingsForm();
  form.addEventListener('generate', () => generate());
  form.addEventListener('change', () => planSoon());
  form.addEventListener('typed', () => keepDraft());
  const controls = new RunControls({ canWriteToFile: runner.canWriteToFile });
  const progress = new ProgressView();
  const sizeQuestion = new SizeQuestion({ limit: MEMORY_LIMIT, canWriteToFile: runner.canWriteToFile });
  const message = new MessageView();
  let running = false;
  let lastSeed = null; // BigInt
  let sessionMade = false; // the run under way has made its session
  let cancelAsked = false; // Cancel was clicked since Generate

  // The core's plan of the session as the fields stand, asked for a moment
  // after the last change: its exact size, and what the chosen header is.
  function planSoon() {
    clearTimeout(planTimer);
    planTimer = setTimeout(async () => {
      const asked = ++planAsked;
      const values = form.values();
      if (Object.keys(rules.checkSettings(values, form.keepSeed)).length > 0) {
        form.showPlan(null);
        return;
      }
      const seed = form.keepSeed ? values.seed.trim()
        : rules.nextSeed(BigInt(Math.floor(Date.now() / 1000)), lastSeed);
      try {
        const job = { args: rules.argumentsOf(values, seed), clock: 0, header: form.headerForPlan() };
        // Until the person starts using the page, the page plans by itself
        // and leaves the worker unstarted (see prepare, below).
        const plan = inUse || !self.rnd ? await runner.plan(job, true) : await self.rnd.plan(job);
        if (asked !== planAsked) return;
        form.showPlan(plan);
        // A refusal shown before is gone once the values no longer give it.
        if (plan.refusal === null && !running && refusalShown &&
          JSON.stringify(form.values()) === JSON.stringify(values)) {
          refusalShown = false;
          form.showProblems({});
        }
      } catch (error) {
        // a plan given up for a newer one, or a worker ended by Cancel
      }
    }, 100);
  }

  // The player of the session shown: it hears the tone track that the core
  // renders in the worker, for the session's own arguments and clock.
  const { Player, TonePlayback, DetailView } = self.rndPage;
  let detailSession = null; // {args, clock} of the session the closer look is of
  const detail = new DetailView({
    // Only the core's stretches over the span, no samples: at a low rate they come at once.
    fetch: (start, seconds) => runner.tones({ ...detailSession, sampleRate: 8000, start, seconds: 0,
      stretchSeconds: seconds }).then((part) => part.stretches || []),
  });
  const playback = new TonePlayback({ render: (part) => runner.tones(part) });
  const player = new Player();
  playback.addEventListener('time', ({ detail: seconds }) => {
    player.showTime(seconds);
    player.showNow(seconds, playback.stretchAt(seconds));
  });
  playback.addEventListener('end', () => player.showPlaying(false));
  playback.addEventListener('cannot-start', () => {
    stopSound();
    player.showCannotStart();
  });
  player.addEventListener('listen', ({ detail: from }) => {
    playback.play(from);
    player.showPlaying(true);
  });
  player.addEventListener('pause', () => stopSound());
  player.addEventListener('seek', ({ detail: seconds }) => playback.seek(seconds));
  player.addEventListener('volume', ({ detail: gain }) => playback.setVolume(gain));
  player.addEventListener('place', ({ detail: seconds }) => detail.at(seconds));
  result.addEventListener('picture-size', ({ detail: size }) => player.fitScrub(size));
  let shownSession = 0; // which session the player is being made ready for

  function stopSound() {
    playback.pause();
    player.showPlaying(false);
    player.showTime(playback.time);
  }

  // The player of a session just shown, once the core has said how long its
  // tone track is and how much of it is silent.
  async function showPlayer(job, values, seed, { picture, geometry }, segments) {
    const token = ++shownSession;
    player.hide();
    detail.hide();
    const session = { args: job.args, clock: job.clock };
    try {
      const span = await runner.tones({ ...session, sampleRate: 44100 }, true);
      if (token !== shownSession) return;
      playback.load({ ...session, seconds: span.seconds });
      detailSession = session;
      // More segments than the picture's time axis has units: too crowded to read one by one.
      detail.show(span.seconds, picture !== null && geometry && segments > geometry.right - geometry.left);
      player.show({ ...span, geometry: picture === null ? null : geometry, pictureSize: result.pictureSize(),
        title: `rnd session, seed ${seed}` });
    } catch (error) {
      // a worker ended by Cancel meanwhile: the session is shown without its player
    }
  }
  self.addEventListener('pagehide', () => stopSound());

  function storage() {
    try {
      return self.localStorage;
    } catch (error) {
      return null; // storage refused: nothing is kept
    }
  }

  // The form as typed, kept until the next reload.
  function keepDraft() {
    const store = storage();
    try {
      if (store) store.setItem(STORED, JSON.stringify(form.draft()));
    } catch (error) {
      // storage full or refused: the form is not kept
    }
  }

  // The busy look: the form, the controls beside Generate and the progress.
  function showBusy(busy) {
    controls.showBusy(busy, runner.canCancel);
    controls.showOnPage(runner.runsOnPage); // where the core runs on the page's own thread
    form.showBusy(busy);
    if (busy) progress.start();
    else progress.hide();
  }

  function cancelledError() {
    const error = new Error('cancelled');
    error.name = 'cancelled';
    return error;
  }

  // The seed of this run; the seed field shows it once the session is made.
  function seedFor(values) {
    if (form.keepSeed) return BigInt(values.seed.trim());
    return rules.nextSeed(BigInt(Math.floor(Date.now() / 1000)), lastSeed);
  }

  // The file to write the session to, chosen by the person, or null.
  async function chooseFile() {
    try {
      return await self.showSaveFilePicker({
        suggestedName: result.sessionName,
        types: [{ description: 'Session', accept: { 'application/octet-stream': ['.nps'] } }],
      });
    } catch (error) {
      return null; // the person closed the chooser
    }
  }

  async function generate() {
    if (running) return; // one run at a time, whatever is clicked meanwhile
    running = true;
    sessionMade = false;
    cancelAsked = false;
    try {
      await generateOnce();
    } finally {
      running = false;
      showBusy(false);
      if (sessionMade) progress.showMade();
    }
  }

  async function generateOnce() {
    stopSound(); // a new session: the sound of the one shown stops at once
    message.show('');
    const values = form.values();
    const problems = rules.checkSettings(values, form.keepSeed);
    refusalShown = false;
    if (form.showProblems(problems)) return;
    const toFile = controls.toFile;
    // The chooser must open while the click still counts as the person's.
    let file = toFile ? await chooseFile() : null;
    if (toFile && file === null) return;
    let header;
    try {
      header = await form.header();
    } catch (error) {
      form.showProblems({ [error.field]: error.message });
      return;
    }
    const seed = seedFor(values);
    const args = rules.argumentsOf(values, seed);
    const job = { args, clock: Math.floor(Date.now() / 1000), header: header.bytes };
    showBusy(true);
    let run;
    let plan;
    try {
      // What the core refuses, and a session too large to hold, are known
      // from its plan before anything is made.
      plan = await runner.plan(job);
      if (cancelAsked) throw cancelledError();
      if (plan.refusal !== null || plan.usage) {
        lastSeed = seed;
        showRefusal(plan);
        return;
      }
      if (file === null && plan.bytes > MEMORY_LIMIT) {
        showBusy(false);
        if ((await sizeQuestion.ask(plan.bytes, commandOf(args))) === null || (file = await chooseFile()) === null) {
          controls.focusGenerate();
          return;
        }
        showBusy(true);
      }
      if (cancelAsked) throw cancelledError();
      run = await runner.run(job, (fraction) => progress.show(fraction), file);
    } catch (error) {
      if (error.name === 'cancelled') {
        message.show(result.shown ? 'Cancelled: nothing new was made; the session below is the one made before.'
          : 'Cancelled: nothing was made.');
      } else if (error.name === 'stopped') message.show('The session could not be made: the browser stopped the work.');
      else if (error.name === 'full') {
        message.show('The browser has no room left for the session; free some space or choose a smaller session.');
      } else if (error.name === 'cannot-write') {
        message.show('This page cannot write large sessions from a file. Make it with the program instead:',
          commandOf(args));
      } else message.show('The session could not be made.', error.message);
      message.focus();
      return;
    }
    lastSeed = seed;
    if (!run.result.finished) {
      message.show('The program made no session.', run.result.messages || run.result.console);
      message.focus();
      return;
    }
    progress.finish();
    if (!form.keepSeed) form.seed = seed;
    const address = rules.addressOf(values, seed);
    history.replaceState(null, '', address);
    form.showShared(false);
    const store = storage();
    try {
      if (store) {
        store.setItem(STORED, JSON.stringify({ ...form.draft(), ...values, seed: undefined, keepSeed: false,
          made: address }));
      }
    } catch (error) {
      // storage full or refused: the settings are not kept
    }
    result.show({
      result: run.result, plan, session: run.session, savedBytes: run.savedBytes,
      savedTo: file ? file.name : null, args, values, seed, header,
      address: location.href,
    });
    sessionMade = true;
    showPlayer(job, values, seed, run.result, plan.segments);
  }

  // What the core refuses, at the fields it concerns, in plain words, with
  // the program's own message below.
  function showRefusal(plan) {
    if (plan.refusal === null) {
      message.show('The program made no session.');
      message.focus();
      return;
    }
    form.showProblems(rules.refusalProblems(plan.refusal));
    refusalShown = true;
  }

  // The form as kept in the browser (the header chosen too), then the
  // settings of a link over it. A link is a shared session's, unless it is
  // the address of the session this browser made last (a reload).
  function restore() {
    const store = storage();
    let draft = null;
    try {
      draft = store && JSON.parse(store.getItem(STORED) || 'null');
      if (draft) form.setDraft(draft);
    } catch (error) {
      // settings kept by another version: the defaults stand
    }
    const linked = rules.valuesOfAddress(location.hash);
    if (Object.keys(linked).length > 0) {
      form.setValues(linked);
      form.keepSeed = linked.seed !== undefined;
      form.showShared(draft === null || draft.made !== location.hash);
    }
  }

  controls.addEventListener('cancel', () => {
    stopSound();
    cancelAsked = true; // a run not started yet does not start
    runner.cancel();
  });
  form.addEventListener('reset', () => {
    const store = storage();
    if (store) store.removeItem(STORED);
    history.replaceState(null, '', location.pathname + location.search); // a reload opens the defaults too
    form.showShared(false);
    form.reset();
  });
  controls.showOnPage(runner.runsOnPage);
  restore();
  // The worker is readied once the person starts using the page, not as it
  // loads: a page left at once (opened twice in quick succession) would end
  // the worker's import of rnd-api.js half answered by the service worker,
  // which Firefox reports as the service worker's failure.
  const prepare = () => {
    for (const kind of ['pointerdown', 'keydown', 'focusin']) document.removeEventListener(kind, prepare, true);
    inUse = true;
    runner.prepare();
  };
  for (const kind of ['pointerdown', 'keydown', 'focusin']) document.addEventListener(kind, prepare, true);
  planSoon();

  // The hosted site (the page that names its manifest, never from a file)
  // works offline: a new version takes over at once if nothing was started
  // yet, else a reload is offered.
  let started = false;
  for (const kind of ['typed', 'generate']) form.addEventListener(kind, () => { started = true; });
  if ('serviceWorker' in navigator && location.protocol !== 'file:' && document.querySelector('link[rel=manifest]')) {
    const script = Object.assign(document.createElement('script'), { src: 'offline.js' });
    script.onload = () => {
      const offline = new self.rndPage.Offline({
        onNewVersion: () => (started ? offline.offerReload() : offline.takeOver()),
      });
    };
    document.head.appendChild(script);
  }
})();
