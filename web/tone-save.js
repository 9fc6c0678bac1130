// "Save the tone track", below a session the page has made: rnd.wav, the
// bytes rnd --wav writes, and a smaller file for a phone made by the
// browser's own audio encoder and put into its container by Mediabunny.
// Each shows its size before it is made, and is made with progress and
// Cancel in a worker of its own, so that the session's worker (its player
// among it) goes on. The result view mounts the section and says what it
// shows.
'use strict';
(function () {
  const rules = self.rndRules;

  // rnd.wav larger than this is not held in the page, as a session is not.
  const MEMORY_LIMIT = 500 * 1000 * 1000;
  const WAVE_RATE = 44100;
  // The phone's file: stereo, two channels kept apart, at a bit rate well
  // above what keeps the beat's two tones (128 kbit/s).
  const PHONE_RATE = 48000;
  const PHONE_BITRATE = 160000;
  const PART_SECONDS = 10; // the samples asked of the worker at a time
  const CODECS = [
    { codec: 'opus', track: 'opus', name: 'Opus', extension: 'opus', type: 'audio/ogg',
      format: () => new self.Mediabunny.OggOutputFormat() },
    { codec: 'mp4a.40.2', track: 'aac', name: 'AAC', extension: 'm4a', type: 'audio/mp4',
      format: () => new self.Mediabunny.Mp4OutputFormat() },
  ];

  function element(tag, attributes = {}, text = '') {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    if (text !== '') node.textContent = text;
    return node;
  }

  function cancelled() {
    const error = new Error('cancelled');
    error.name = 'cancelled';
    return error;
  }

  // The first of CODECS that the browser's AudioEncoder takes at the phone's
  // rate and bit rate, or null.
  async function phoneCodec() {
    if (typeof self.AudioEncoder !== 'function' || typeof self.AudioData !== 'function' || !self.Mediabunny) return null;
    for (const choice of CODECS) {
      try {
        const { supported } = await self.AudioEncoder.isConfigSupported(configOf(choice));
        if (supported) return choice;
      } catch (error) {
        // a codec this browser does not know
      }
    }
    return null;
  }

  function configOf(choice) {
    return { codec: choice.codec, sampleRate: PHONE_RATE, numberOfChannels: 2, bitrate: PHONE_BITRATE };
  }

  // The phone's file of a session's tone track, its samples rendered by the
  // runner a part at a time, encoded and written into target's container.
  // Resolves once it is whole; signal stops it.
  async function encodePhone({ choice, runner, session, seconds, target, onProgress, signal }) {
    const { Output, EncodedAudioPacketSource, EncodedPacket } = self.Mediabunny;
    const source = new EncodedAudioPacketSource(choice.track);
    const output = new Output({ format: choice.format(), target });
    output.addAudioTrack(source);
    await output.start();
    let failure = null;
    let adding = Promise.resolve();
    const encoder = new self.AudioEncoder({
      output: (chunk, meta) => {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        adding = adding.then(() => source.add(packet, meta)).catch((error) => { failure = failure || error; });
      },
      error: (error) => { failure = failure || error; },
    });
    const stopped = () => {
      if (signal.aborted) throw signal.reason;
      if (failure !== null) throw failure;
    };
    try {
      encoder.configure(configOf(choice));
      const parts = Math.ceil(seconds / PART_SECONDS);
      for (let part = 0; part < parts; ++part) {
        const start = part * PART_SECONDS;
        const { left, right } = await runner.tones({
          ...session, sampleRate: PHONE_RATE, start, seconds: Math.min(PART_SECONDS, seconds - start),
        });
        stopped();
        const frames = left.length;
        if (frames === 0) continue;
        const planar = new Float32Array(frames * 2);
        planar.set(left);
        planar.set(right, frames);
        const data = new self.AudioData({ format: 'f32-planar', sampleRate: PHONE_RATE, numberOfFrames: frames,
          numberOfChannels: 2, timestamp: Math.round(start * 1e6), data: planar });
        encoder.encode(data);
        data.close();
        // The encoder holds the rendering back, and the container's writing
        // the encoder, so that a long session is held only in a few parts.
        // (Polled: not every browser has the encoder's dequeue event.)
        while (encoder.encodeQueueSize > 1 && failure === null && !signal.aborted) {
          await new Promise((resolve) => setTimeout(resolve, 5));
        }
        await adding;
        stopped();
        onProgress((part + 1) / parts);
      }
      await encoder.flush();
      await adding;
      stopped();
      await output.finalize();
    } catch (error) {
      await output.cancel().catch(() => {});
      throw error;
    } finally {
      if (encoder.state !== 'closed') encoder.close();
    }
  }

  class ToneSave {
    // makeRunner() gives the runner of this section's worker, asked for at
    // the first save; canWriteToFile, whether the page can write a chosen
    // file as it is made; commandOf(args), the program's command line.
    constructor({ makeRunner, commandOf }) {
      this.makeRunner = makeRunner;
      this.commandOf = commandOf;
      this.runner = null;
      this.session = null; // {args, clock, waveBytes, seconds}, of the session shown
      this.stem = 'rnd';
      this.urls = [];
      this.stop = null; // the AbortController of the phone's file under way
      this.busy = false;
      this.codec = undefined; // phoneCodec()'s answer, once asked
      this.shown = 0; // which session the section is being made ready for

      this.element = element('section', { id: 'tone-save', class: 'tone-save', 'aria-labelledby': 'tone-save-heading' });
      this.element.hidden = true;
      const add = (tag, attributes, text) => this.element.appendChild(element(tag, attributes, text));
      add('h3', { id: 'tone-save-heading' }, 'Save the tone track');
      add('p', { class: 'help', id: 'tone-save-note' }, 'The beat is heard only with headphones, one ear ' +
        'each: the left ear has the carrier less half the beat frequency, the right ear the carrier plus half. ' +
        'Start with the volume low.');
      this.waveText = add('p', { id: 'tone-save-wave-text' });
      this.waveCommand = add('p', {}).appendChild(element('code', { id: 'tone-save-command', class: 'command-text' }));
      this.waveCommand.parentNode.hidden = true;
      this.phoneText = add('p', { id: 'tone-save-phone-text' });
      const buttons = add('div', { class: 'tone-save-buttons', role: 'group', 'aria-label': 'Save the tone track' });
      this.waveButton = buttons.appendChild(element('button',
        { type: 'button', id: 'save-wave', 'aria-describedby': 'tone-save-wave-text tone-save-note' }, 'Save rnd.wav'));
      this.phoneButton = buttons.appendChild(element('button',
        { type: 'button', id: 'save-phone', 'aria-describedby': 'tone-save-phone-text tone-save-note' }, 'Save for a phone'));
      this.cancelButton = buttons.appendChild(element('button', { type: 'button', id: 'tone-save-cancel' }, 'Cancel'));
      this.cancelButton.hidden = true;
      this.progress = add('progress', { id: 'tone-save-progress', max: '1', value: '0', 'aria-label': 'Progress of the tone track' });
      this.progress.hidden = true;
      this.status = add('p', { id: 'tone-save-status', class: 'progress-text', role: 'status' });
      this.link = add('a', { id: 'tone-save-download', class: 'button', href: '#' });
      this.link.hidden = true;

      this.waveButton.addEventListener('click', () => this.saveWave());
      this.phoneButton.addEventListener('click', () => this.savePhone());
      this.cancelButton.addEventListener('click', () => this.cancel());
    }

    get canWriteToFile() {
      return typeof self.showSaveFilePicker === 'function' && typeof TransformStream === 'function';
    }

    get waveName() {
      return `${this.stem}.wav`;
    }

    phoneName(choice) {
      return `${this.stem}.${choice.extension}`;
    }

    // The session's file name (such as evening.nps) that the tone track's
    // names follow.
    rename(sessionName) {
      this.stem = sessionName.replace(/\.nps$/, '');
      if (this.session !== null && !this.busy) this.describe();
    }

    // The section for a session just shown: session {args, clock}. Its sizes
    // come from the core, and the phone's file from what the browser has.
    async show(session, sessionName) {
      const token = ++this.shown;
      this.release();
      this.session = null;
      this.stem = sessionName.replace(/\.nps$/, '');
      this.element.hidden = true;
      try {
        const [waveBytes, span] = await Promise.all([
          self.rnd.waveSize({ ...session, sampleRate: WAVE_RATE }),
          self.rnd.toneSpan({ ...session, sampleRate: PHONE_RATE }),
        ]);
        if (this.codec === undefined) this.codec = await phoneCodec();
        if (token !== this.shown) return;
        this.session = { ...session, waveBytes, seconds: span.seconds };
      } catch (error) {
        return; // a session with no tone track to save
      }
      this.describe();
      this.element.hidden = false;
    }

    // Lets go of what the section holds; a save under way stops.
    release() {
      this.cancel();
      while (this.urls.length > 0) URL.revokeObjectURL(this.urls.pop());
      this.link.hidden = true;
      this.link.removeAttribute('href');
      this.status.textContent = '';
    }

    describe() {
      const { waveBytes, seconds, args } = this.session;
      const exact = `${waveBytes.toLocaleString('en')} bytes (${rules.sizeText(waveBytes)})`;
      const tooLarge = !this.canWriteToFile && waveBytes > MEMORY_LIMIT;
      this.waveText.textContent = tooLarge
        ? `${this.waveName}, 16-bit stereo at ${WAVE_RATE} Hz, will be ${exact}: more than the ` +
          `${rules.sizeText(MEMORY_LIMIT)} this browser can hold. Make it with the program instead:`
        : `${this.waveName}, 16-bit stereo at ${WAVE_RATE} Hz, as rnd --wav writes it: ${exact}.`;
      this.waveCommand.textContent = tooLarge ? `${this.commandOf(args)} --wav` : '';
      this.waveCommand.parentNode.hidden = !tooLarge;
      this.waveButton.hidden = tooLarge;
      this.waveButton.textContent = `Save ${this.waveName}`;
      const choice = this.codec;
      if (choice === null) {
        this.phoneText.textContent = 'For a phone: this browser has no audio encoder for a smaller file. ' +
          (tooLarge ? 'Make rnd.wav with the program above instead.' : `Save ${this.waveName} instead.`);
        this.phoneButton.hidden = true;
        return;
      }
      const about = Math.round((seconds * PHONE_BITRATE) / 8);
      this.phoneText.textContent = `For a phone: ${this.phoneName(choice)}, ${choice.name} stereo at ` +
        `${PHONE_BITRATE / 1000} kbit/s, made by this browser's own encoder: about ${rules.sizeText(about)}.`;
      this.phoneButton.hidden = false;
      this.phoneButton.textContent = `Save ${this.phoneName(choice)}`;
    }

    // The file chosen by the person for name, or null when they closed the chooser.
    async chooseFile(name, description, type) {
      try {
        return await self.showSaveFilePicker({
          suggestedName: name,
          types: [{ description, accept: { [type]: [name.slice(name.lastIndexOf('.'))] } }],
        });
      } catch (error) {
        return null;
      }
    }

    showBusy(busy, what) {
      this.busy = busy;
      this.waveButton.disabled = busy;
      this.phoneButton.disabled = busy;
      this.cancelButton.hidden = !busy;
      this.progress.hidden = !busy;
      this.progress.value = 0;
      if (busy) {
        this.link.hidden = true;
        this.status.textContent = `Making ${what}…`;
        this.cancelButton.focus();
      }
    }

    progressShower(what) {
      let said = -1;
      return (fraction) => {
        this.progress.value = Math.max(this.progress.value, Math.min(1, fraction));
        const tenth = Math.floor(this.progress.value * 10);
        if (tenth > said) {
          said = tenth;
          this.status.textContent = `Making ${what}: ${tenth * 10} %`;
        }
      };
    }

    // A file made in memory, offered as a download, at once and as a link:
    // as bytes with no type, which a browser saves under the name given
    // (Firefox names an audio/ogg one after its type).
    offer(blob, name) {
      while (this.urls.length > 0) URL.revokeObjectURL(this.urls.pop());
      const url = URL.createObjectURL(new Blob([blob], { type: 'application/octet-stream' }));
      this.urls.push(url);
      this.link.href = url;
      this.link.download = name;
      this.link.textContent = `Download ${name} again`;
      this.link.hidden = false;
      const once = element('a', { href: url, download: name });
      once.hidden = true;
      this.element.appendChild(once);
      once.click();
      once.remove();
    }

    ended(button, text) {
      this.showBusy(false);
      this.status.textContent = text;
      (button.hidden ? this.waveButton : button).focus();
    }

    async saveWave() {
      if (this.busy || this.session === null) return;
      const name = this.waveName;
      const file = this.canWriteToFile ? await this.chooseFile(name, 'Tone track', 'audio/wav') : null;
      if (this.canWriteToFile && file === null) return;
      const { args, clock, waveBytes } = this.session;
      this.showBusy(true, name);
      if (this.runner === null) this.runner = this.makeRunner();
      try {
        const saved = await this.runner.saveWave({ args, clock, sampleRate: WAVE_RATE },
          this.progressShower(name), file);
        if (saved.wave !== null) this.offer(saved.wave, name);
        this.ended(this.waveButton, file === null ? `${name} is made: ${waveBytes.toLocaleString('en')} bytes.`
          : `${name} is saved as ${file.name}: ${saved.savedBytes.toLocaleString('en')} bytes.`);
      } catch (error) {
        this.ended(this.waveButton, error.name === 'cancelled' ? `Cancelled: ${name} was not made.`
          : `${name} could not be made: ${error.message}`);
      }
    }

    async savePhone() {
      const choice = this.codec;
      if (this.busy || this.session === null || !choice) return;
      const name = this.phoneName(choice);
      const file = this.canWriteToFile ? await this.chooseFile(name, 'Tone track for a phone', choice.type) : null;
      if (this.canWriteToFile && file === null) return;
      const { args, clock, seconds } = this.session;
      this.showBusy(true, name);
      if (this.runner === null) this.runner = this.makeRunner();
      const stop = new AbortController();
      this.stop = stop;
      let writable = null;
      try {
        writable = file === null ? null : await file.createWritable();
        const target = writable === null ? new self.Mediabunny.BufferTarget()
          : new self.Mediabunny.StreamTarget(writable, { chunked: true });
        await encodePhone({ choice, runner: this.runner, session: { args, clock }, seconds, target,
          onProgress: this.progressShower(name), signal: stop.signal });
        if (writable === null) {
          this.offer(new Blob([target.buffer]), name);
          this.ended(this.phoneButton, `${name} is made: ${target.buffer.byteLength.toLocaleString('en')} bytes.`);
        } else {
          this.ended(this.phoneButton, `${name} is saved as ${file.name}.`);
        }
      } catch (error) {
        if (writable !== null) await writable.abort(error).catch(() => {});
        const gone = stop.signal.aborted;
        this.ended(this.phoneButton, gone ? `Cancelled: ${name} was not made.`
          : `${name} could not be made: ${error.message}`);
      } finally {
        if (this.stop === stop) this.stop = null;
      }
    }

    cancel() {
      if (this.stop !== null) this.stop.abort(cancelled());
      if (this.runner !== null) this.runner.cancel();
    }
  }

  self.rndPage = self.rndPage || {};
  self.rndPage.ToneSave = ToneSave;
})();
