// The settings form: its fields, the band presets, the seed and whether to
// keep it, the header choice, what the core's plan says of the session as
// the fields stand (its size, and what the chosen header is), and the
// messages at each field, and the note over a shared session's settings. It
// reports what the person does as events; the controller decides.
import * as rules from './rules.js';
// The bytes of examples/header.xml, which the build makes into a module.
import exampleHeader from './example-header.js';

const byId = (id) => document.getElementById(id);
const FIELD_IDS = [...rules.FIELDS.map((field) => field.id), 'seed'];
const KEPT_HEADER = 64 * 1024; // bytes of a header file kept in the browser's storage, at most

// Its events: 'generate', the person asked for a session; 'change', a
// value changed; 'typed', the person changed the form (not the page
// setting it); 'reset', the person asked for the defaults.
export class SettingsForm extends EventTarget {
  constructor() {
    super();
    this.form = byId('settings');
    this.headerFile = null; // the chosen header file, read: {bytes, name}, or null
    this.headerText = null; // what to say of it, from the core's plan, or null
    this.nextSeed = null; // the seed of the next session, while it is not kept
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.tell('generate');
    });
    byId('reset-form').addEventListener('click', () => this.tell('reset'));
    for (const preset of this.form.querySelectorAll('.presets button')) {
      preset.addEventListener('click', () => {
        byId('beatmin').value = preset.dataset.low;
        byId('beatmax').value = preset.dataset.high;
        this.changed();
        this.tell('typed');
      });
    }
    this.form.addEventListener('input', (event) => {
      if (event.target.id === 'seed') byId('keepseed').checked = event.target.value.trim() !== '';
      this.changed();
      this.tell('typed');
    });
    this.form.addEventListener('change', (event) => {
      if (event.target.id === 'headerfile') return; // read first, below
      if (event.target.id === 'keepseed') this.showSeed();
      this.changed();
      this.tell('typed');
    });
    byId('seed').addEventListener('blur', () => this.showSeed());
    byId('headerfile').addEventListener('change', async () => {
      this.form.elements.header.value = 'file';
      await this.readHeaderFile();
      this.changed();
      this.tell('typed');
    });
    this.changed();
  }

  // Brings what follows from the values up to date: the pressed preset;
  // then the controller asks the core for its plan (showPlan()).
  changed() {
    byId('none-help').hidden = this.headerChoice() !== 'none';
    const kept = this.headerChoice() === 'file' && this.headerFile !== null && byId('headerfile').files.length === 0;
    byId('header-kept').hidden = !kept;
    if (kept) byId('header-kept').textContent = `Your header “${this.headerFile.name}”, chosen before, is used.`;
    for (const preset of this.form.querySelectorAll('.presets button')) {
      const pressed = byId('beatmin').value.trim() === preset.dataset.low &&
        byId('beatmax').value.trim() === preset.dataset.high;
      preset.setAttribute('aria-pressed', String(pressed));
    }
    this.tell('change');
  }

  tell(name) {
    this.dispatchEvent(new CustomEvent(name));
  }

  // Busy while a run is under way, for a screen reader.
  showBusy(busy) {
    this.form.setAttribute('aria-busy', String(busy));
  }

  // Whether the values are those of a link to a shared session.
  showShared(shared) {
    byId('shared-note').hidden = !shared;
  }

  // What the core's plan of the values as they stand says: the session's
  // size, and what the chosen header is. plan: null where the values
  // cannot be planned (a field that is not a number, say).
  showPlan(plan) {
    byId('estimate').textContent = plan === null || !plan.bytes || plan.refusal !== null ? '' : rules.sizeLine(plan);
    const settings = plan !== null && plan.refusal === null && plan.settings ? plan.settings : null;
    const safety = rules.safetyText(settings);
    if (byId('safety').textContent !== safety) byId('safety').textContent = safety;
    this.showNotes(rules.settingNotes(settings));
    const text = plan !== null && this.headerChoice() === 'file' && this.headerFile !== null
      ? rules.headerWarning(this.headerFile.name, plan.header) : null;
    this.headerText = text;
    byId('header-warning').hidden = text === null;
    if (text !== null) byId('header-warning').textContent = text;
  }

  // The next session changed (a new seed drawn): the size line waits for
  // its plan, so that it never names the size of another session.
  showPlanPending() {
    byId('estimate').textContent = '';
  }

  // What to know before Generate, at each field ({id: note}); the others cleared.
  showNotes(notes) {
    for (const id of FIELD_IDS) {
      let note = byId(`${id}-note`);
      if (notes[id] === undefined) {
        if (note) note.hidden = true;
        continue;
      }
      if (note === null) {
        note = Object.assign(document.createElement('p'), { id: `${id}-note`, className: 'field-note' });
        byId(id).closest('.field').appendChild(note);
        const described = (byId(id).getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
        byId(id).setAttribute('aria-describedby', [...described, note.id].join(' '));
      }
      if (note.textContent !== notes[id]) note.textContent = notes[id];
      note.hidden = false;
    }
  }

  // The form as it stands, to keep across a reload: the fields, whether
  // the seed is kept, and the header chosen, with a file's bytes where
  // they are small enough to keep.
  draft() {
    const header = { choice: this.headerChoice() };
    if (header.choice === 'file' && this.headerFile !== null && this.headerFile.bytes.length <= KEPT_HEADER) {
      header.name = this.headerFile.name;
      header.bytes = btoa(Array.from(this.headerFile.bytes, (byte) => String.fromCharCode(byte)).join(''));
    }
    return { ...this.values(), keepSeed: this.keepSeed, header };
  }

  // Puts a draft back (one of draft(), or the plain values kept by an
  // earlier version).
  setDraft(draft) {
    const header = draft.header || { choice: 'example' };
    if (header.choice === 'file' && typeof header.bytes === 'string') {
      const bytes = Uint8Array.from(atob(header.bytes), (character) => character.charCodeAt(0));
      this.headerFile = { name: String(header.name), bytes };
    }
    if (['example', 'file', 'none'].includes(header.choice) && (header.choice !== 'file' || this.headerFile !== null)) {
      this.form.elements.header.value = header.choice;
    }
    this.keepSeed = draft.keepSeed === true;
    this.setValues(draft);
  }

  // The form as it first is.
  reset() {
    this.form.reset();
    this.headerFile = null;
    this.headerText = null;
    byId('header-warning').hidden = true;
    this.showProblems({});
    this.showSeed();
    this.changed();
  }

  // The text of every field, {id: text}.
  values() {
    const values = {};
    for (const id of FIELD_IDS) values[id] = byId(id).value;
    return values;
  }

  // Puts the values given ({id: text}, any of the fields) into the form.
  setValues(values) {
    for (const id of FIELD_IDS) if (values[id] !== undefined) byId(id).value = values[id];
    this.changed();
  }

  get keepSeed() { return byId('keepseed').checked; }
  set keepSeed(keep) { byId('keepseed').checked = keep; }

  // The seed of the next session, drawn ahead (a BigInt): shown in the seed
  // field while it is not kept, and not while the person types there.
  showNextSeed(seed) {
    this.nextSeed = seed;
    this.showSeed();
  }

  showSeed() {
    if (this.keepSeed || this.nextSeed === null || document.activeElement === byId('seed')) return;
    byId('seed').value = String(this.nextSeed);
  }

  headerChoice() {
    return this.form.elements.header.value;
  }

  // The chosen file's bytes and name, or null.
  async readHeaderFile() {
    const file = byId('headerfile').files[0];
    if (!file) {
      this.headerFile = null;
      return null;
    }
    this.headerFile = { bytes: new Uint8Array(await file.arrayBuffer()), name: file.name };
    return this.headerFile;
  }

  // The header to run with: {bytes, name, warning, choice}, bytes null for
  // none. Throws with a message when a file is to be used but none was
  // chosen.
  async header() {
    const choice = this.headerChoice();
    if (choice === 'none') return { bytes: null, name: null, warning: null, choice };
    if (choice === 'example') return { bytes: exampleHeader, name: null, warning: null, choice };
    const file = this.headerFile !== null ? this.headerFile : await this.readHeaderFile();
    if (file === null) {
      const error = new Error('Header: choose your header file, or the example header, or None.');
      error.field = 'headerfile';
      throw error;
    }
    return { ...file, warning: this.headerText || null, choice };
  }

  // The header bytes as the choice stands, for a plan: null for none,
  // and for a file not chosen yet.
  headerForPlan() {
    const choice = this.headerChoice();
    if (choice === 'example') return exampleHeader;
    if (choice === 'file' && this.headerFile !== null) return this.headerFile.bytes;
    return null;
  }

  // Shows each message at its field ({id: message}) and takes the focus to
  // the first; clears the others.
  showProblems(problems) {
    let first = null;
    for (const id of [...FIELD_IDS, 'headerfile']) {
      const input = byId(id);
      const error = byId(`${id}-error`);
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
