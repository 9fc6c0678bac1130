// The page's controller: it owns the state of the page (the next session,
// drawn ahead; the session shown; the run or save under way), wires the
// parts of the page (each owns its elements and reports what the person did
// as events) and the runner, the one door to the core, and is the one place
// that decides what happens next. Everything the program decides, what it
// refuses and why included, comes from the core.
import * as rules from './rules.js';
import * as platform from './platform.js';
import { Runner, cancelled } from '../worker/runner.js';
import { SettingsForm } from './settings-form.js';
import { RunControls } from './run-controls.js';
import { ProgressView } from './progress-view.js';
import { SizeQuestion } from './size-question.js';
import { MessageView } from './message-view.js';
import { ResultView } from './result-view.js';
import { ToneSave } from './tone-save.js';
import { Player } from './player.js';
import { DetailView } from './detail-view.js';
import { TonePlayback } from './tone-playback.js';
import { OfflineNote } from './offline.js';

// Files larger than this are not held in the page: a tab may not have the
// memory, a phone's least of all. Sessions, rnd.wav and the phone's file
// alike: where the site's service worker can stream a download, a larger
// session is streamed into the browser's downloads as it is made, and so
// are rnd.wav and the phone's file of any size (nothing is shown of them
// before they are saved, so nothing is gained by holding them first).
const MEMORY_LIMIT = 500 * 1000 * 1000;
const STORED = 'rnd.settings';
// The rate the player's stretches for the closer look are asked at: only
// the stretches are wanted, no samples, and at a low rate they come at once.
const DETAIL_RATE = 8000;
// How long after the page has loaded its worker is started, if the person
// has not started using the page before.
const START_AFTER_MS = 1000;

// The fields whose values are checked against each other.
const PARTNER = { beatmin: 'beatmax', beatmax: 'beatmin', segmin: 'segmax', segmax: 'segmin' };

export class Controller {
  // workerSource: the worker's own text, where the page carries it (rnd.html).
  constructor({ workerSource = null } = {}) {
    this.runner = new Runner({ workerSource, askBeforeLeaving: platform.askBeforeLeaving });
    this.form = new SettingsForm();
    this.controls = new RunControls({ canWriteToFile: platform.canWriteToFile() });
    this.progress = new ProgressView();
    this.sizeQuestion = new SizeQuestion({ limit: MEMORY_LIMIT, canWriteToFile: platform.canWriteToFile() });
    this.message = new MessageView();
    this.result = new ResultView({ canWriteToFile: platform.canWriteToFile() });
    this.toneSave = new ToneSave();
    this.player = new Player();
    this.detail = new DetailView();
    this.playback = new TonePlayback({ samples: (part) => this.soundSamples(part) });
    this.noise = null; // the noise chosen under the tones, in dB below them, or null
    this.offline = new OfflineNote();
    // The next session: its seed, drawn ahead unless the person keeps one,
    // so that every number the page shows is of the session Generate makes.
    this.drawnSeed = platform.nowSeconds();
    this.generateAfter = false; // Generate was clicked over the size question: it starts again
    this.planTimer = null; // the plan asked for a moment after the last change
    this.planAsked = 0; // how many plans were asked for: only the last one's answer shows
    this.planned = null; // the last plan that came, and the values it is of: {values, plan}
    this.left = new Set(); // the fields whose messages are said: left by the person, or named at Generate
    this.madeAddress = null; // the address of the session made last on this browser
    this.running = false; // a session is being made
    this.sessionMade = false; // the run under way has made its session
    this.cancelAsked = false; // Cancel was clicked since Generate
    this.shown = null; // the session shown: {job, seed, sound, names, phone, read (its arguments as the core read them)}
    this.shownToken = 0; // which session the sound's parts are being made ready for
    this.saveUrls = []; // addresses of sound files made in memory
    this.started = false; // the person has started something: a new version waits for a reload
    this.ready = false; // the worker is started, and the next session planned
    this.canStream = false; // the service worker can stream a download
    this.wire();
  }

  wire() {
    const { form, controls, player, playback, result, toneSave, detail } = this;
    form.addEventListener('generate', () => this.generate());
    form.addEventListener('change', () => {
      // The line named the session as the fields stood: it waits for the plan of the new one.
      form.showPlanPending();
      this.planSoon();
      this.showLeftProblems();
    });
    form.addEventListener('leave', ({ detail: id }) => {
      // The two of a pair are said together: a reversed pair is told at the other.
      this.left.add(id);
      if (PARTNER[id]) this.left.add(PARTNER[id]);
      this.showLeftProblems();
    });
    form.addEventListener('typed', () => {
      this.started = true;
      this.keepDraft();
      this.sizeQuestion.close(); // the settings changed: the question was of others
      this.playback.warmUp();
    });
    form.addEventListener('reset', () => this.reset());
    controls.addEventListener('cancel', () => {
      this.stopSound();
      this.cancelAsked = true; // a run not started yet does not start
      this.runner.cancel();
    });
    playback.addEventListener('time', ({ detail: seconds }) => {
      player.showTime(seconds);
      player.showNow(seconds, playback.stretchAt(seconds));
    });
    playback.addEventListener('end', () => {
      player.showPlaying(false);
      player.showTime(playback.time);
    });
    playback.addEventListener('starting', () => player.showStarting());
    playback.addEventListener('cannot-start', ({ detail: why }) => {
      this.stopSound();
      player.showCannotStart(why);
    });
    player.addEventListener('listen', ({ detail: from }) => {
      player.showPlaying(true);
      playback.play(from);
    });
    player.addEventListener('pause', () => this.stopSound());
    player.addEventListener('seek', ({ detail: seconds }) => {
      playback.seek(seconds);
      player.showNow(seconds, playback.stretchAt(seconds));
    });
    player.addEventListener('volume', ({ detail: gain }) => player.showVolume(playback.setVolume(gain)));
    player.addEventListener('noise', ({ detail: level }) => this.chooseNoise(level));
    player.addEventListener('place', ({ detail: seconds }) => detail.at(seconds));
    detail.addEventListener('window', ({ detail: { from, to, asked } }) => this.showDetail(from, to, asked));
    result.addEventListener('picture-size', ({ detail: size }) => player.fitScrub(size));
    result.addEventListener('rename', ({ detail: names }) => {
      if (this.shown === null) return;
      this.shown.names = names;
      if (!toneSave.busy) this.showToneSave();
    });
    toneSave.addEventListener('save-wave', () => this.saveSound('wave'));
    toneSave.addEventListener('save-phone', () => this.saveSound('phone'));
    toneSave.addEventListener('cancel', () => this.runner.stopSave());
    platform.onLeaving(() => this.stopSound());
  }

  // The page as it opens: the form as kept, the site's offline part; the
  // worker started, and the next session planned, once the person starts
  // using the page or a moment after it has loaded. (A page left at once,
  // opened twice in quick succession, would leave the worker's loading half
  // answered by the service worker, which Firefox reports as its failure.)
  start() {
    this.controls.showOnPage(this.runner.runsOnPage);
    this.restore();
    this.form.showNextSeed(this.drawnSeed);
    const ready = () => {
      if (this.ready) return;
      this.ready = true;
      this.runner.prepare();
      this.planSoon();
    };
    platform.onFirstUse(ready);
    platform.afterLoad(START_AFTER_MS, ready);
    platform.watchStreamedDownloads((can) => {
      this.canStream = can;
      if (!this.toneSave.busy) this.showToneSave();
    });
    const takeOver = platform.offlineSupport({
      onFirstInstall: () => this.offline.showReady(),
      onNewVersion: () => (this.started ? this.offline.offerReload() : takeOver()),
    });
    this.offline.addEventListener('reload', () => takeOver());
  }

  // The seed of the next session: the one typed where it is kept, else
  // the one drawn ahead.
  seedOf(values) {
    return this.form.keepSeed ? BigInt(values.seed.trim()) : this.drawnSeed;
  }

  // The next session's job as the fields stand ({args, clock, header}), or
  // null where the values cannot be run.
  nextJob(values, header) {
    if (Object.keys(rules.checkSettings(values, this.form.keepSeed)).length > 0) return null;
    // The seed is in the arguments, so the clock changes nothing.
    return { args: rules.argumentsOf(values, this.seedOf(values)), clock: 0, header };
  }

  // The core's plan of the next session, asked for a moment after the last
  // change: its exact size, and what the chosen header is.
  planSoon() {
    if (!this.ready) return; // planned once the worker is started
    clearTimeout(this.planTimer);
    // A plan asked for before is of the values as they were: its answer, on
    // its way, is not shown.
    const asked = ++this.planAsked;
    this.planTimer = setTimeout(async () => {
      const values = this.form.values();
      const job = this.nextJob(values, this.form.headerForPlan());
      if (job === null) {
        this.form.showPlan(null);
        return;
      }
      try {
        const plan = await this.runner.plan(job, true);
        if (asked !== this.planAsked) return;
        this.form.showPlan(plan);
        this.planned = { values: JSON.stringify(values), plan };
        this.showLeftProblems();
      } catch (error) {
        // a plan given up for a newer one, or a worker ended by Cancel
      }
    }, 100);
  }

  // The messages at the fields the person has left, as the values stand:
  // what the page finds wrong, else what the core refuses in its plan of
  // them. While that plan is on its way, what is shown stays.
  showLeftProblems() {
    if (this.running) return;
    const values = this.form.values();
    let problems = rules.checkSettings(values, this.form.keepSeed);
    if (Object.keys(problems).length === 0) {
      if (this.planned === null || this.planned.values !== JSON.stringify(values)) return;
      const { plan } = this.planned;
      problems = plan.refusal !== null ? rules.refusalProblems(plan.refusal) : {};
    }
    const said = Object.fromEntries(Object.entries(problems).filter(([id]) => this.left.has(id)));
    this.form.showProblems(said, { passive: true });
  }

  stopSound() {
    this.playback.pause();
    this.player.showPlaying(false);
    this.player.showTime(this.playback.time);
  }

  // The form as typed, and the noise chosen, kept until the next reload,
  // with the address of the session made last here: a reload of that
  // address is not a shared session's. A seed not kept is not kept across
  // the reload either.
  keepDraft() {
    const draft = this.form.draft();
    if (!draft.keepSeed) delete draft.seed;
    platform.keep(STORED, { ...draft, made: this.madeAddress, noise: this.noise });
  }

  // rnd.wav's samples of a stretch, with the core's stretches of what each
  // ear hears there for the live line: part {args, clock, sampleRate,
  // start, frames}, in frames.
  async soundSamples(part) {
    const [samples, stretches] = await Promise.all([this.runner.waveSamples(part),
      this.stretches(part, part.sampleRate, part.start / part.sampleRate, part.frames / part.sampleRate)]);
    return { ...samples, stretches };
  }

  // The core's stretches of what each ear hears from from seconds on, for
  // seconds, in the session of job {args, clock} at sampleRate.
  async stretches(job, sampleRate, from, seconds) {
    const part = await this.runner.tones({ args: job.args, clock: job.clock, sampleRate, start: from,
      seconds: 0, stretchSeconds: seconds });
    return part.stretches || [];
  }

  // The job whose rnd.wav is played and saved: the session's, with the
  // noise chosen under the tones.
  soundJob(job) {
    return this.noise === null ? job : { ...job, args: [...job.args, `--noise:${this.noise}`] };
  }

  // The noise chosen under the tones (level in dB below them, or null):
  // kept, played from where the sound is, and carried by what is saved.
  chooseNoise(level) {
    this.noise = level;
    this.started = true;
    this.keepDraft();
    this.playback.setNoise(level);
    this.player.showVolume(this.playback.gain);
    if (this.shown === null) return;
    this.playback.setArgs(this.soundJob(this.shown.job).args);
    if (!this.toneSave.busy) this.measurePhone(this.shownToken);
  }

  // What the phone's file of the session shown would be, with the noise
  // as chosen: measured by the core, then shown.
  async measurePhone(token) {
    const job = this.soundJob(this.shown.job);
    this.shown.phone = undefined;
    if (!this.toneSave.busy) this.showToneSave();
    let phone;
    try {
      phone = await this.runner.phone(job);
    } catch (error) {
      phone = { codec: null }; // no phone's file can be made here
    }
    if (token !== this.shownToken || this.shown === null || this.soundJob(this.shown.job).args.join(' ') !==
      job.args.join(' ')) return;
    this.shown.phone = phone;
    if (!this.toneSave.busy) this.showToneSave();
  }

  // The busy look: the form, the controls beside Generate and the progress.
  showBusy(busy) {
    this.controls.showBusy(busy);
    this.controls.showOnPage(this.runner.runsOnPage); // where the core runs on the page's own thread
    this.form.showBusy(busy);
    if (busy) this.progress.start();
    else this.progress.hide();
  }

  async generate() {
    if (this.running) {
      // One run at a time, whatever is clicked meanwhile; but Generate over
      // the size question leaves it and starts again.
      if (this.sizeQuestion.close()) this.generateAfter = true;
      return;
    }
    this.running = true;
    this.started = true;
    this.playback.warmUp();
    this.sessionMade = false;
    this.cancelAsked = false;
    try {
      await this.generateOnce();
    } finally {
      this.running = false;
      this.showBusy(false);
      if (this.sessionMade) this.progress.showMade();
    }
    if (this.generateAfter) {
      this.generateAfter = false;
      this.generate();
    }
  }

  async generateOnce() {
    const { form, message } = this;
    this.stopSound(); // a new session: the sound of the one shown stops at once
    message.show('');
    const values = form.values();
    const problems = rules.checkSettings(values, form.keepSeed);
    for (const id of Object.keys(problems)) this.left.add(id);
    if (form.showProblems(problems)) return;
    const toFile = this.controls.toFile;
    // The chooser must open while the click still counts as the person's.
    let file = toFile ? await platform.chooseFile(this.result.sessionName, 'Session') : null;
    if (toFile && file === null) return;
    let header;
    try {
      header = await form.header();
    } catch (error) {
      form.showProblems({ [error.field]: error.message });
      return;
    }
    const seed = this.seedOf(values);
    const job = this.nextJob(values, header.bytes);
    this.showBusy(true);
    let run;
    let plan;
    let downloadedAs = null; // the name of a session streamed into the browser's downloads
    try {
      // What the core refuses, and a session too large to hold, are known
      // from its plan, the same the size line showed, before anything is made.
      plan = await this.runner.plan(job);
      if (this.cancelAsked) throw cancelled();
      if (plan.refusal !== null || plan.usage) {
        this.showRefusal(plan);
        return;
      }
      // Too large to hold: streamed into the browser's downloads where the
      // service worker can, else asked about first.
      if (file === null && plan.bytes > MEMORY_LIMIT && this.canStream) downloadedAs = this.result.sessionName;
      else if (file === null && plan.bytes > MEMORY_LIMIT) {
        this.showBusy(false);
        const command = rules.commandOf(rules.argumentsOf(rules.valuesOfSettings(plan.settings), seed));
        const answer = await this.sizeQuestion.ask(plan.bytes, command, header);
        if (answer === 'settings') {
          form.focusField('minutes');
          return;
        }
        if (answer === 'left') return;
        if (answer === null || (file = await platform.chooseFile(this.result.sessionName, 'Session')) === null) {
          this.controls.focusGenerate();
          return;
        }
        this.showBusy(true);
      }
      if (this.cancelAsked) throw cancelled();
      const onProgress = (fraction) => this.progress.show(fraction);
      if (downloadedAs === null) run = await this.runner.run(job, onProgress, file);
      else {
        this.progress.start(downloadedAs);
        run = await this.streamed('session', job, { name: downloadedAs, bytes: plan.bytes }, onProgress);
      }
    } catch (error) {
      this.showFailure(error, job.args, downloadedAs !== null);
      return;
    }
    if (!run.result.finished) {
      message.show('The program made no session.', run.result.messages || run.result.console);
      message.focus();
      return;
    }
    this.made(job, seed, header, plan, run, file, downloadedAs);
  }

  // Makes what ('session', 'wave' or 'phone') of job's session into a
  // download streamed through the service worker: file {name, bytes, its
  // exact size or null}. Resolves as the runner's download does. Whatever
  // ends it early (Cancel, the browser's stop, a failure on either side)
  // makes the download fail, and stops the core's work on it.
  async streamed(what, job, file, onProgress) {
    const download = await platform.streamedDownload(file);
    const made = this.runner.download(what, job, onProgress, download.port);
    made.catch(() => {}); // taken below, unless the download failed first
    download.open();
    try {
      const done = await Promise.race([made, download.failure]);
      download.end();
      return done;
    } catch (error) {
      download.stop();
      if (what === 'session') this.runner.cancel();
      else this.runner.stopSave();
      throw error;
    }
  }

  // What went wrong with a run, in plain words. streamed: the run was a
  // download into the browser's downloads.
  showFailure(error, args, streamed = false) {
    const { message } = this;
    if (error.name === 'cancelled' && streamed) {
      message.show('Cancelled: the download was stopped before the session was whole.' +
        (this.result.shown ? ' The session below is the one made before.' : ''));
    } else if (error.name === 'cancelled') {
      message.show(this.result.shown ? 'Cancelled: nothing new was made; the session below is the one made before.'
        : 'Cancelled: nothing was made.');
    } else if (error.name === 'download-stopped') {
      message.show('The download stopped before the session was whole.', `The browser says: ${error.message}.`);
    } else if (error.name === 'download-not-started') {
      message.show('The browser did not start the download.', `The browser says: ${error.message}.`);
    } else if (error.name === 'stopped') message.show('The session could not be made: the browser stopped the work.');
    else if (error.name === 'full') {
      message.show('The browser has no room left for the session; free some space or choose a smaller session.');
    } else if (error.name === 'cannot-write') {
      message.show('This page cannot write large sessions from a file. Make it with the program instead:',
        rules.commandOf(args));
    } else message.show('The session could not be made.', error.message);
    message.focus();
  }

  // A session made: shown, its address and settings kept, and the next
  // session's seed drawn. The command, the link and the address say the
  // numbers as the core read them. downloadedAs: the name the session was
  // streamed into the browser's downloads under, or null.
  made(job, seed, header, plan, run, file, downloadedAs) {
    const { form } = this;
    this.progress.finish();
    this.drawnSeed = rules.nextSeed(platform.nowSeconds(), seed);
    const read = rules.valuesOfSettings(plan.settings);
    const args = rules.argumentsOf(read, seed);
    this.madeAddress = rules.addressOf(read, seed);
    platform.setAddressHash(this.madeAddress);
    form.showShared(false);
    this.keepDraft();
    this.result.show({
      result: run.result, plan, session: run.session, savedBytes: run.savedBytes,
      savedTo: file ? file.name : null, downloadedAs, args, seed, header,
      address: platform.pageAddress(),
    });
    this.sessionMade = true;
    this.showSound(job, seed, args, run.result, plan.segments);
    form.showNextSeed(this.drawnSeed);
    if (!form.keepSeed) form.showPlanPending();
    this.planSoon();
  }

  // What the core refuses, at the fields it concerns, in plain words, with
  // the program's own message below.
  showRefusal(plan) {
    if (plan.refusal === null) {
      this.message.show('The program made no session.');
      this.message.focus();
      return;
    }
    const problems = rules.refusalProblems(plan.refusal);
    for (const id of Object.keys(problems)) this.left.add(id);
    this.form.showProblems(problems);
  }

  // The sound of a session just shown, once the core has said how long its
  // tone track is and how much of it is silent: the player, the closer
  // look, and what can be saved of it. args: the session's arguments as
  // the core read them.
  async showSound(job, seed, args, { picture, geometry }, segments) {
    const token = ++this.shownToken;
    this.player.hide();
    this.detail.hide();
    this.toneSave.hide();
    this.releaseSaves();
    this.runner.stopSave();
    this.shown = null;
    try {
      const sound = await this.runner.sound(job);
      if (token !== this.shownToken) return;
      this.shown = { job, seed, sound, names: this.result.names, phone: undefined, read: args };
      this.playback.load({ args: this.soundJob(job).args, clock: job.clock, seconds: sound.seconds });
      // More segments than the picture's time axis has units: too crowded to read one by one.
      this.detail.show(sound.seconds, picture !== null && geometry && segments > geometry.right - geometry.left);
      this.player.show({ ...sound, geometry: picture === null ? null : geometry,
        pictureSize: this.result.pictureSize(), title: `rnd session, seed ${seed}` });
      // The sound made ready while the person reads: the audio context, and
      // the first samples, so that the first Listen sounds at once.
      this.playback.prepare();
      this.showToneSave();
      // The phone's file is measured once the first samples are in, so that
      // its encoding in the worker never comes before them.
      await this.playback.prepared;
      if (token !== this.shownToken) return;
      await this.measurePhone(token);
    } catch (error) {
      // A worker ended by Cancel meanwhile: the session is shown without its
      // sound; or no phone's file can be made here.
      if (this.shown !== null && token === this.shownToken && this.shown.phone === undefined) {
        this.shown.phone = { codec: null };
        if (!this.toneSave.busy) this.showToneSave();
      }
    }
  }

  // The sound files of the session shown, as this page can make them.
  // Named after the session's file name, or null while the name typed cannot be used.
  soundFiles() {
    const { sound, names, phone, read } = this.shown;
    const stem = names === null ? null : names.session.replace(/\.nps$/, '');
    const named = (extension) => (stem === null ? null : `${stem}.${extension}`);
    const held = (bytes) => platform.canWriteToFile() || this.canStream || bytes <= MEMORY_LIMIT;
    const wave = { name: named('wav'), rate: sound.rate, bytes: sound.waveBytes, refused: !held(sound.waveBytes),
      command: `${rules.commandOf(read)} --wav${this.noise === null ? '' : ` --noise:${this.noise}`}` };
    if (phone === undefined) return { wave, phone: { measuring: true } };
    if (phone.codec === null) return { wave, phone: null };
    const bytes = Math.round((phone.bitsPerSecond * sound.seconds) / 8);
    return { wave, phone: { name: named(phone.codec.extension), codec: phone.codec.name, bitsPerSecond:
      phone.bitsPerSecond, bytes, refused: !held(bytes) } };
  }

  showToneSave() {
    if (this.shown === null) return;
    const files = this.soundFiles();
    this.toneSave.show({ wave: files.wave, phone: files.phone, limit: MEMORY_LIMIT });
  }

  // Saves the session shown's rnd.wav or phone's file (kind 'wave' or
  // 'phone'): into a file the person chooses where the page can write one,
  // else streamed into the browser's downloads where the service worker
  // can, else made in memory and downloaded.
  async saveSound(kind) {
    if (this.shown === null || this.toneSave.busy) return;
    const files = this.soundFiles();
    const made = kind === 'wave' ? files.wave : files.phone;
    if (made === null || made.refused || made.measuring) return;
    if (made.name === null) {
      this.result.focusName(); // its message says why the name cannot be used
      return;
    }
    this.started = true;
    const toFile = platform.canWriteToFile();
    const streamed = !toFile && this.canStream;
    const file = toFile
      ? await platform.chooseFile(made.name, kind === 'wave' ? 'Tone track' : 'Tone track for a phone') : null;
    if (toFile && file === null) return;
    const job = this.soundJob(this.shown.job);
    this.toneSave.showBusy(made.name);
    const onProgress = (fraction) => this.toneSave.showProgress(fraction);
    try {
      if (streamed) {
        // The phone's file's size is known only once it is made.
        const done = await this.streamed(kind, job, { name: made.name, bytes: kind === 'wave' ? made.bytes : null },
          onProgress);
        this.toneSave.showEnded(kind, { downloaded: done.savedBytes });
        return;
      }
      const done = kind === 'wave' ? await this.runner.saveWave(job, onProgress, file)
        : await this.runner.savePhone(job, onProgress, file);
      if (done.file !== null) {
        const address = platform.addressOf(done.file, { download: true });
        this.releaseSaves();
        this.saveUrls.push(address);
        platform.download(address, made.name);
        this.toneSave.offer(address, made.name);
        this.toneSave.showEnded(kind, { made: done.savedBytes });
      } else this.toneSave.showEnded(kind, { saved: done.savedBytes, as: file.name });
    } catch (error) {
      this.toneSave.showEnded(kind, error.name === 'cancelled' ? { cancelled: true, streamed } : { failed: error.message });
    }
  }

  releaseSaves() {
    while (this.saveUrls.length > 0) platform.release(this.saveUrls.pop());
  }

  // The stretches of the closer look's window, from the core.
  async showDetail(from, to, asked) {
    if (this.shown === null) return;
    const { job } = this.shown;
    try {
      this.detail.showStretches(asked, await this.stretches(job, DETAIL_RATE, from, to - from));
    } catch (error) {
      // the worker ended meanwhile: the closer look stays as it was
    }
  }

  // The form as kept in the browser (the header chosen too), then the
  // settings of a link over it, its seed kept. A reload of the session this
  // browser made last is no link: the form stays as kept, its seed kept only
  // if the person kept it, and the next seed is drawn after that session's.
  // A link is a shared session's unless it is that session's address.
  restore() {
    const draft = platform.kept(STORED);
    try {
      if (draft) this.form.setDraft(draft);
    } catch (error) {
      // settings kept by another version: the defaults stand
    }
    if (draft && Number.isInteger(draft.noise)) {
      this.player.setNoise(draft.noise);
      this.noise = this.player.noise;
      this.playback.setNoise(this.noise);
    }
    const address = platform.addressHash();
    const linked = rules.valuesOfAddress(address);
    const own = draft !== null && typeof draft.made === 'string' && draft.made === address;
    if (own) {
      this.madeAddress = draft.made;
      const seed = linked.seed === undefined ? null : rules.wholeNumber(linked.seed);
      if (seed !== null) this.drawnSeed = rules.nextSeed(this.drawnSeed, seed);
    }
    if (own && platform.isReload()) return;
    if (Object.keys(linked).length > 0) {
      this.form.setValues(linked);
      this.form.keepSeed = linked.seed !== undefined;
      this.form.showShared(!own);
    }
  }

  reset() {
    this.player.setNoise(null);
    if (this.noise !== null) this.chooseNoise(null);
    platform.forget(STORED);
    platform.setAddressHash(''); // a reload opens the defaults too
    this.madeAddress = null;
    this.left.clear();
    this.form.showShared(false);
    this.form.reset();
  }
}
