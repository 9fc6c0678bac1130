// The settings form: its fields, the band presets, the seed and whether to
// keep it, the header choice and what to say of a chosen header, the size
// the session will have, and the messages at each field. It reports what the
// person does through the callbacks it is given; the controller decides.
'use strict';
(function () {
  const rules = self.rndRules;
  const $ = (id) => document.getElementById(id);
  const FIELD_IDS = [...rules.FIELDS.map((field) => field.id), 'seed'];

  class SettingsForm {
    // onGenerate(): the person asked for a session; onChange(): a value changed.
    constructor({ onGenerate, onChange = () => {} }) {
      this.form = $('settings');
      this.onChange = onChange;
      this.headerText = null; // what to say of the chosen header file, or null
      this.headerSize = 0;
      this.form.addEventListener('submit', (event) => {
        event.preventDefault();
        onGenerate();
      });
      for (const preset of this.form.querySelectorAll('.presets button')) {
        preset.addEventListener('click', () => {
          $('beatmin').value = preset.dataset.low;
          $('beatmax').value = preset.dataset.high;
          this.changed();
        });
      }
      this.form.addEventListener('input', (event) => {
        if (event.target.id === 'seed') $('keepseed').checked = event.target.value.trim() !== '';
        this.changed();
      });
      this.form.addEventListener('change', () => this.changed());
      $('headerfile').addEventListener('change', async () => {
        this.form.elements.header.value = 'file';
        await this.readHeaderFile();
        this.changed();
      });
      this.changed();
    }

    // Brings what follows from the values up to date: the pressed preset,
    // the header's warning, the estimate.
    changed() {
      for (const preset of this.form.querySelectorAll('.presets button')) {
        const pressed = $('beatmin').value.trim() === preset.dataset.low &&
          $('beatmax').value.trim() === preset.dataset.high;
        preset.setAttribute('aria-pressed', String(pressed));
      }
      const choice = this.headerChoice();
      $('header-warning').hidden = choice !== 'file' || this.headerText === null;
      if (choice === 'file' && this.headerText !== null) $('header-warning').textContent = this.headerText;
      this.showEstimate();
      this.onChange();
    }

    // The text of every field, {id: text}.
    values() {
      const values = {};
      for (const id of FIELD_IDS) values[id] = $(id).value;
      return values;
    }

    // Puts the values given ({id: text}, any of the fields) into the form.
    setValues(values) {
      for (const id of FIELD_IDS) if (values[id] !== undefined) $(id).value = values[id];
      this.changed();
    }

    get keepSeed() { return $('keepseed').checked; }
    set keepSeed(keep) { $('keepseed').checked = keep; }
    set seed(seed) { $('seed').value = String(seed); }

    headerChoice() {
      return this.form.elements.header.value;
    }

    // The chosen file's bytes and name, and what to say of them.
    async readHeaderFile() {
      const file = $('headerfile').files[0];
      if (!file) {
        this.headerText = null;
        this.headerSize = 0;
        return null;
      }
      const bytes = new Uint8Array(await file.arrayBuffer());
      this.headerText = rules.headerWarning(file.name, bytes);
      this.headerSize = bytes.length;
      return { bytes, name: file.name };
    }

    // The header to run with: {bytes, name, warning}, bytes null for none.
    // Throws with a message when a file is to be used but none was chosen.
    async header() {
      const choice = this.headerChoice();
      if (choice === 'none') return { bytes: null, name: null, warning: null, choice };
      if (choice === 'example') return { bytes: self.rndExampleHeader, name: null, warning: null, choice };
      const file = await this.readHeaderFile();
      if (file === null) {
        const error = new Error('Header: choose your header file, or the example header, or None.');
        error.field = 'headerfile';
        throw error;
      }
      return { ...file, warning: this.headerText, choice };
    }

    // About how large the session will be, as the fields stand.
    estimate() {
      const headerBytes = { example: self.rndExampleHeader.length, none: 0, file: this.headerSize };
      if (Object.keys(rules.checkSettings(this.values(), false)).length > 0) return null;
      return rules.estimate(this.values(), headerBytes[this.headerChoice()]);
    }

    showEstimate() {
      const size = this.estimate();
      $('estimate').textContent = size === null ? '' :
        `About ${size.segments.toLocaleString('en')} ${size.segments === 1 ? 'segment' : 'segments'}; ` +
        `the session file will be about ${rules.sizeText(size.bytes)}.`;
    }

    // Shows each message at its field ({id: message}) and takes the focus to
    // the first; clears the others.
    showProblems(problems) {
      let first = null;
      for (const id of [...FIELD_IDS, 'headerfile']) {
        const input = $(id);
        const error = $(`${id}-error`);
        const message = problems[id];
        if (message === undefined) {
          input.removeAttribute('aria-invalid');
          if (error) error.hidden = true;
          continue;
        }
        input.setAttribute('aria-invalid', 'true');
        if (error) {
          error.textContent = message;
          error.hidden = false;
          input.setAttribute('aria-errormessage', error.id);
          const described = (input.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
          if (!described.includes(error.id)) input.setAttribute('aria-describedby', [...described, error.id].join(' '));
        }
        if (first === null) first = input;
      }
      if (first !== null) first.focus();
      return first !== null;
    }
  }

  self.rndPage = self.rndPage || {};
  self.rndPage.SettingsForm = SettingsForm;
})();
