// The settings form: its fields, the band presets, the seed and whether to
// keep it, the header choice, what the core's plan says of the session as
// the fields stand (its size, and what the chosen header is), and the
// messages at each field, and the note over a shared session's settings. It
// reports what the person does as events; the controller decides.
//
// Each pair of fields has one place for its messages, under the pair, with
// a line's room kept for it, so that a note coming or going as the values
// change moves nothing below it. What comes without the person asking (a
// message on leaving a field, a note, the size line) waits while a finger
// or the mouse is down, so that nothing moves under a click on its way.
import * as rules from './rules.js';
// The bytes of examples/header.xml, which the build makes into a module.
import exampleHeader from './example-header.js';

const byId = (id) => document.getElementById(id);
const FIELD_IDS = [...rules.FIELDS.map((field) => field.id), 'seed'];
const KEPT_HEADER = 64 * 1024; // bytes of a header file kept in the browser's storage, at most

// Its events: 'generate', the person asked for a session; 'change', a
// value changed; 'typed', the person changed the form (not the page
// setting it); 'leave' (detail: the field's id), the person left a field;
// 'reset', the person asked for the defaults.
export class SettingsForm extends EventTarget {
  constructor() {
    super();
    this.form = byId('settings');
    this.headerFile = null; // the chosen header file, read: {bytes, name}, or null
    this.headerText = null; // what to say of it, from the core's plan, or null
    this.nextSeed = null; // the seed of the next session, while it is not kept
    this.safetyBand = null; // the beat fields' text that the safety note names, or null
    this.pointerDown = false; // a finger or a mouse button is down on the page
    this.waiting = {}; // what is to be shown once it is up: {plan, problems}
    // What each field is described by in the page itself; its messages are added while shown.
    this.described = Object.fromEntries([...FIELD_IDS, 'headerfile'].map((id) =>
      [id, (byId(id).getAttribute('aria-describedby') || '').split(' ').filter(Boolean)]));
    this.watchPointer();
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
    this.form.addEventListener('focusout', (event) => {
      if (FIELD_IDS.includes(event.target.id)) this.tell('leave', event.target.id);
    });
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

  tell(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }

  // Follows whether a pointer is down. Once it is up, what waited is shown
  // after the click it makes (or a moment after, where it makes none).
  watchPointer() {
    let timer;
    const free = (after) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        this.pointerDown = false;
        const { plan, problems } = this.waiting;
        this.waiting = {};
        if (plan !== undefined) this.showPlan(plan);
        if (problems !== undefined) this.showProblems(problems, { passive: true });
      }, after);
    };
    document.addEventListener('pointerdown', () => {
      clearTimeout(timer);
      this.pointerDown = true;
    }, true);
    document.addEventListener('pointerup', () => free(400), true);
    document.addEventListener('pointercancel', () => free(0), true);
    document.addEventListener('click', () => {
      if (this.pointerDown) free(0);
    });
  }

  // Takes the focus to a field, its text selected, to be typed over.
  focusField(id) {
    byId(id).focus();
    byId(id).select();
  }

  // The field the person is typing in, or null.
  fieldInUse() {
    const id = document.activeElement ? document.activeElement.id : '';
    return FIELD_IDS.includes(id) ? id : null;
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
    if (this.pointerDown) {
      this.waiting.plan = plan;
      return;
    }
    byId('estimate').textContent = plan === null || !plan.bytes || plan.refusal !== null ? '' : rules.sizeLine(plan);
    const settings = plan !== null && plan.refusal === null && plan.settings ? plan.settings : null;
    // The band named stays while the beat fields do, when another field cannot be planned.
    const band = `${byId('beatmin').value}:${byId('beatmax').value}`;
    if (settings !== null || this.safetyBand !== band) {
      const safety = rules.safetyText(settings);
      if (byId('safety').textContent !== safety) byId('safety').textContent = safety;
      this.safetyBand = settings !== null ? band : null;
    }
    this.showNotes(rules.settingNotes(settings));
    const text = plan !== null && this.headerChoice() === 'file' && this.headerFile !== null
      ? rules.headerWarning(this.headerFile.name, plan.header) : null;
    this.headerText = text;
    byId('header-warning').hidden = text === null;
    if (text !== null) byId('header-warning').textContent = text;
  }

  // The next session changed (a value, the header, or a new seed drawn):
  // the size line waits for its plan, so that it never names the size of
  // another session. Its room stays.
  showPlanPending() {
    delete this.waiting.plan;
    byId('estimate').textContent = '';
  }

  // What to know before Generate, at each field ({id: note}); the others cleared.
  showNotes(notes) {
    for (const id of FIELD_IDS) {
      const note = byId(`${id}-note`);
      if (note === null) continue; // no note is ever said of it
      if (note.textContent !== (notes[id] || '')) note.textContent = notes[id] || '';
      note.hidden = notes[id] === undefined;
      this.describe(id);
    }
  }

  // Each field described by the page's own words for it and by the
  // messages shown of it.
  describe(id) {
    const input = byId(id);
    const error = input.getAttribute('aria-errormessage');
    const note = byId(`${id}-note`);
    const ids = [...this.described[id], error, note !== null && !note.hidden ? note.id : null].filter(Boolean);
    if (ids.length > 0) input.setAttribute('aria-describedby', [...new Set(ids)].join(' '));
    else input.removeAttribute('aria-describedby');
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
      this.restoreHeaderFile();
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

  // The header kept from before, back in the file field, so that the field
  // names the file used (where the browser lets the page set a field's
  // files; elsewhere the note under it names it).
  restoreHeaderFile() {
    const field = byId('headerfile');
    if (field.files.length > 0) return; // the browser kept the choice itself
    try {
      const files = new DataTransfer();
      files.items.add(new File([this.headerFile.bytes], this.headerFile.name));
      field.files = files.files;
    } catch (error) {
      // a browser that takes no files from the page
    }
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

  // Shows each message at its field ({id: message}), under its pair, and
  // takes the focus to the first; clears the others. A message that the one
  // before it in the same place already says is said once: both fields are
  // marked, and refer to it. passive: the person did not ask (they left a
  // field, or the core's plan came): the focus stays, the header's message
  // too, and the field being typed in gets no new message until it is left.
  showProblems(problems, { passive = false } = {}) {
    if (passive && this.pointerDown) {
      this.waiting.problems = problems;
      return Object.keys(problems).length > 0;
    }
    if (!passive) delete this.waiting.problems;
    const inUse = passive ? this.fieldInUse() : null;
    let first = null;
    for (const id of passive ? FIELD_IDS : [...FIELD_IDS, 'headerfile']) {
      const input = byId(id);
      const error = byId(`${id}-error`);
      let message = problems[id];
      if (message !== undefined && id === inUse && error.hidden) message = undefined;
      if (message === undefined) {
        input.removeAttribute('aria-invalid');
        input.removeAttribute('aria-errormessage');
        error.hidden = true;
        error.textContent = '';
        this.describe(id);
        continue;
      }
      const said = Array.from(error.parentNode.querySelectorAll('.field-error:not([hidden])'))
        .find((shown) => shown !== error && (shown.textContent === message || shown.textContent.startsWith(`${message}\n`)));
      input.setAttribute('aria-invalid', 'true');
      error.hidden = said !== undefined;
      error.textContent = said !== undefined ? '' : message;
      input.setAttribute('aria-errormessage', said !== undefined ? said.id : error.id);
      this.describe(id);
      if (first === null) first = input;
    }
    if (first !== null && !passive) first.focus();
    return first !== null;
  }
}
