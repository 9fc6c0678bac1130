// What the page decides on its own, before the core runs: whether what was
// typed is a number the program takes, and what to say when it is not; the
// seed of the next run; the names to save it under; the settings in the
// page's address; and the words for what the core's plan says: a refusal,
// the session's size, a chosen header.
// Plain functions of their inputs, so that they can be tested in Node.js.
// Everything about the session itself comes from the core.

const INT_MIN = -2147483648n;
const INT_MAX = 2147483647n;
const SEED_MAX = 18446744073709551615n;

// The fields of the settings, in the order of the page: what each holds,
// in words a person reads in a message, and an example.
// sensible: the values a person means, said before the program's own limits.
const FIELDS = [
  { id: 'beatmin', name: 'Lowest beat frequency', what: 'a whole number of hertz', example: '9', sensible: [1, 100] },
  { id: 'beatmax', name: 'Highest beat frequency', what: 'a whole number of hertz', example: '14', sensible: [1, 100] },
  { id: 'segmin', name: 'Shortest segment', what: 'a whole number of seconds', example: '1', sensible: [1, 600] },
  { id: 'segmax', name: 'Longest segment', what: 'a whole number of seconds', example: '5', sensible: [1, 600] },
  { id: 'carrierbase', name: 'Carrier base', what: 'a whole number of hertz', example: '40', sensible: [20, 1000] },
  { id: 'carriermult', name: 'Carrier multiplier', what: 'a whole number', example: '2', sensible: [0, 10] },
  { id: 'minutes', name: 'Minutes', what: 'a whole number of minutes', example: '30', sensible: [1, 600] },
];
const SEED_FIELD = {
  id: 'seed', name: 'Seed', what: 'a whole number from 0 to 18446744073709551615', example: '1797926727',
};

// A count and its word: "1 segment", "1201 segments". Numbers are written
// as the program writes them, in its picture and its console: digits alone.
function plural(count, word) {
  return `${count} ${count === 1 ? word : `${word}s`}`;
}

// A whole number as the program reads one: an optional sign and digits,
// nothing else (white space around it aside). Returns a BigInt, or null.
function wholeNumber(text) {
  const trimmed = String(text).trim();
  return /^[+-]?\d+$/.test(trimmed) ? BigInt(trimmed) : null;
}

function enter(field) {
  return `${field.name}: enter ${field.what}, such as ${field.example}.`;
}

// The range a person means first; the program's exact limits on a line of their own.
function enterInRange(field, lowest, highest) {
  const [low, high] = field.sensible;
  return `${field.name}: enter ${field.what} from ${low} to ${high}, such as ${field.example}.\n` +
    `The program takes any whole number from ${lowest} to ${highest}.`;
}

// The messages for the values typed: {id: message} for each field that
// cannot be run as it is, in the order of the page. values: {id: text};
// keepSeed: whether the seed typed is to be used (else a new one is taken).
function checkSettings(values, keepSeed) {
  const problems = {};
  const numbers = {};
  for (const field of FIELDS) {
    const number = wholeNumber(values[field.id]);
    if (number === null) problems[field.id] = enter(field);
    else if (number < INT_MIN || number > INT_MAX) {
      problems[field.id] = enterInRange(field, INT_MIN, INT_MAX);
    } else numbers[field.id] = number;
  }
  const inOrder = (low, high, one, many) => {
    if (numbers[low] === undefined || numbers[high] === undefined || numbers[low] <= numbers[high]) return;
    const [lowField, highField] = [low, high].map((id) => FIELDS.find((field) => field.id === id));
    const units = numbers[low] === 1n || numbers[low] === -1n ? one : many;
    problems[high] = `${highField.name}: enter ${numbers[low]} ${units} or more; it cannot be lower ` +
      `than the ${lowField.name.toLowerCase()} (${numbers[low]}).`;
  };
  inOrder('beatmin', 'beatmax', 'hertz', 'hertz');
  inOrder('segmin', 'segmax', 'second', 'seconds');
  if (keepSeed) {
    const seed = wholeNumber(values.seed);
    if (seed === null || seed < 0n || seed > SEED_MAX) problems.seed = enter(SEED_FIELD);
  }
  return problems;
}

// The program's arguments for settings that passed checkSettings: each
// value as it was typed (or as valuesOfSettings gives it).
function argumentsOf(values, seed) {
  const trimmed = (id) => String(values[id]).trim();
  return [
    `--seed:${seed}`,
    `--minutes:${trimmed('minutes')}`,
    `--beatfreq:${trimmed('beatmin')}:${trimmed('beatmax')}`,
    `--seglen:${trimmed('segmin')}:${trimmed('segmax')}`,
    `--carrier:${trimmed('carrierbase')}:${trimmed('carriermult')}`,
    '--plot',
  ];
}

// The values of the fields as the core read them (its plan's settings),
// {id: text}: "+20" typed is "20" here, so that a command or a link says
// each number as the program and its picture write it.
function valuesOfSettings(settings) {
  const names = { beatmin: 'beatMin', beatmax: 'beatMax', segmin: 'segMin', segmax: 'segMax',
    carrierbase: 'carrierBase', carriermult: 'carrierMult', minutes: 'minutes' };
  const values = {};
  for (const [id, name] of Object.entries(names)) values[id] = String(settings[name]);
  return values;
}

// The seed of a new run at POSIX second now (a BigInt), never the one used
// last: a second run within the same second takes the next number.
function nextSeed(now, last) {
  if (last !== null && now <= last && last < now + 3600n) return last + 1n;
  return now;
}

// The fields of the page by the names of the settings they hold.
const FIELD_OF_SETTING = {
  beatfreqmin: 'beatmin', beatfreqmax: 'beatmax', secondsmin: 'segmin', secondsmax: 'segmax',
  carriermin: 'carrierbase', carriermult: 'carriermult', sessionlength: 'minutes', seed: 'seed',
};

// What to say at the fields of a refusal of the core (its plan's
// refusal: which settings, why, and the numbers that go with it), in
// plain words, with the program's own message on a line of its own at the
// first: {id: message}.
function refusalProblems(refusal) {
  const ids = refusal.settings.map((name) => FIELD_OF_SETTING[name]).filter(Boolean);
  const field = FIELDS.find((known) => known.id === ids[0]);
  let words;
  switch (refusal.reason) {
    case 'beat-out-of-range':
      words = `Beat frequency: enter frequencies from ${FIELDS[0].sensible[0]} to ${FIELDS[0].sensible[1]} Hz, ` +
        `such as 9 and 41.\nThe program takes any whole number of hertz from -${refusal.limit} to ${refusal.limit} Hz.`;
      break;
    case 'no-segment-length':
    case 'no-positive-segment':
    case 'no-progress':
      words = 'Segment length: with these lengths the session would never end; enter a shortest ' +
        'and a longest length of 1 second or more, such as 1 and 5.';
      break;
    case 'out-of-reach':
      words = `Minutes: with segments of at most ${plural(refusal.longestSegment, 'second')} the ` +
        `session cannot be this long; enter at most ${refusal.mostMinutes} minutes, or make the ` +
        'segments longer.';
      break;
    case 'out-of-range':
      words = field ? enterInRange(field, refusal.lowest, refusal.highest) : enter(SEED_FIELD);
      break;
    default:
      words = enter(field || SEED_FIELD);
  }
  const problems = {};
  const fields = ids.length > 0 ? ids : ['seed'];
  for (const id of fields) problems[id] = words;
  if (refusal.message) problems[fields[0]] = `${words}\n${refusal.message.trim()}`;
  return problems;
}

// The size line of a plan: the exact size of rnd.nps and its segments,
// the size a person reads first.
function sizeLine(plan) {
  const exact = plan.bytes >= 1000 ? `${sizeText(plan.bytes)} (${plan.bytes} bytes)` : sizeText(plan.bytes);
  return `${plural(plan.segments, 'segment')}; the session file will be ${exact}.`;
}

// A size as a person reads it: "410 KB", "1.9 GB".
function sizeText(bytes) {
  const units = [['GB', 1e9], ['MB', 1e6], ['KB', 1e3]];
  for (const [unit, size] of units) {
    if (bytes >= size) {
      const value = bytes / size;
      return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit}`;
    }
  }
  return plural(bytes, 'byte');
}

// Names Windows keeps for devices, whatever follows them.
const DEVICE_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
const LONGEST_STEM = 100; // characters: well within what every file system takes

// The names to save the session and its picture under, from the name
// typed: characters no file system takes replaced, ".nps" added when it is
// missing, cut to a length every system takes. Returns {session, picture}
// or {error} for a name that cannot be used.
function fileNames(typed) {
  const example = 'such as evening.nps';
  if (/[\\/]/.test(String(typed))) {
    return { error: 'File name: enter a name without a folder, such as evening.nps. A download goes to the ' +
      'browser\'s download folder; the folder is chosen in the Save dialog (Choose where to save…), ' +
      'or by the browser\'s "Ask where to save each file" setting.' };
  }
  let stem = String(typed).trim().replace(/\.nps$/i, '');
  stem = stem.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').replace(/^[. ]+|[. ]+$/g, '');
  if (stem === '') return { error: `File name: enter a name for the session file, ${example}.` };
  if (DEVICE_NAMES.test(stem)) {
    return { error: `File name: Windows keeps “${stem}” for a device; enter another name, ${example}.` };
  }
  stem = Array.from(stem).slice(0, LONGEST_STEM).join('').replace(/[. ]+$/, '');
  return { session: `${stem}.nps`, picture: `${stem}.svg` };
}

// What to tell a person of the header file they chose, or null when it
// looks like one. name: the file's name; header: what the core found it
// to be (its plan's header: {kind, markup}).
function headerWarning(name, header) {
  const file = `“${name}”`;
  switch (header.kind) {
    case 'empty':
      return `${file} is empty: the session starts without a header, as with None.`;
    case 'utf-16':
    case 'utf-32':
      return `${file} is ${header.kind === 'utf-16' ? 'UTF-16' : 'UTF-32'} text, which the session file ` +
        'cannot hold, so the session is made without it. Save it as UTF-8 (in Notepad: File, Save as, ' +
        'Encoding: UTF-8) and choose it again.';
    case 'not-text':
      return `${file} is not text (it holds NUL bytes), so it is not a header: choose your header.xml, ` +
        'or the example header. If you make the session with it, its first bytes are copied in front ' +
        'of the session as they are, as the program does.';
    default:
      return header.markup ? null : `${file} does not start with “<”, so it is probably not a header: ` +
        'the player may not read a session that starts with it.';
  }
}

// The settings and seed in the page's address, and back:
// "#minutes=45&beatfreq=4:12&seglen=1:5&carrier=40:2&seed=1797926727".
function addressOf(values, seed) {
  const trimmed = (id) => String(values[id]).trim();
  return `#minutes=${trimmed('minutes')}&beatfreq=${trimmed('beatmin')}:${trimmed('beatmax')}` +
    `&seglen=${trimmed('segmin')}:${trimmed('segmax')}` +
    `&carrier=${trimmed('carrierbase')}:${trimmed('carriermult')}&seed=${seed}`;
}

// The values an address holds, {id: text}, only those it names.
function valuesOfAddress(hash) {
  const values = {};
  const params = new URLSearchParams(String(hash).replace(/^#/, ''));
  const pair = (name, low, high) => {
    if (!params.has(name)) return;
    const [first, second = ''] = params.get(name).split(':');
    values[low] = first;
    values[high] = second;
  };
  if (params.has('minutes')) values.minutes = params.get('minutes');
  pair('beatfreq', 'beatmin', 'beatmax');
  pair('seglen', 'segmin', 'segmax');
  pair('carrier', 'carrierbase', 'carriermult');
  if (params.has('seed')) values.seed = params.get('seed');
  return values;
}

// Flashes a second that can trigger seizures in people with photosensitive epilepsy.
const SEIZURE_BAND = [3, 60];
// Most strobe lights and screens cannot flash faster than this.
const STROBE_FOLLOWS = 60;
// No one hears a tone above this.
const HIGHEST_HEARD = 20000;

const hz = (value) => `${Number(value.toFixed(2))} Hz`;

// The safety note for the settings the core read (its plan's settings), or
// the general one where there are none yet.
function safetyText(settings) {
  const general = 'Light flashing at about 3 to 60 flashes a second can trigger seizures in people with ' +
    'photosensitive epilepsy. The strobe track flashes with the beat.';
  const after = ' Do not use the strobe track if you or anyone who may see it could be affected.';
  if (!settings) return general + after;
  const { beatMin: low, beatMax: high } = settings;
  const [bandLow, bandHigh] = SEIZURE_BAND;
  const rate = low === high ? `${low} times a second` : `${low} to ${high} times a second`;
  const where = high < bandLow || low > bandHigh ? 'outside the range of about 3 to 60 that can trigger ' +
      'seizures in people with photosensitive epilepsy, but take care all the same.'
    : low >= bandLow && high <= bandHigh ? 'inside the range that can trigger seizures in people with ' +
      'photosensitive epilepsy (about 3 to 60 flashes a second).'
      : 'partly inside the range that can trigger seizures in people with photosensitive epilepsy ' +
        '(about 3 to 60 flashes a second).';
  return `This session flashes ${rate}, ${where}${after}`;
}

// What a person should know before making a session of these settings (its
// plan's settings), at the fields concerned: {id: note}, each short enough
// for a line beside a phone's field. The program makes these sessions all
// the same.
function settingNotes(settings) {
  const notes = {};
  if (!settings) return notes;
  if (settings.minutes <= 0) notes.minutes = `With ${plural(settings.minutes, 'minute')} the session is empty.`;
  const quiet = [];
  if (settings.earLowest < 0) quiet.push('Lowest tone below 0 Hz: silent there.');
  else if (settings.earLowest < settings.lowestHeard) quiet.push(`Lowest tone ${hz(settings.earLowest)}: too low to hear.`);
  if (settings.earHighest > HIGHEST_HEARD) quiet.push(`Highest tone ${hz(settings.earHighest)}: too high to hear.`);
  if (quiet.length > 0) notes.carrierbase = quiet.join('\n');
  if (settings.beatMax > STROBE_FOLLOWS) notes.beatmax = `Above ${STROBE_FOLLOWS} Hz the strobe cannot follow.`;
  if (settings.beatMin <= 0) notes.beatmin = 'A beat of 0 Hz or less is no beat.';
  return notes;
}

// The settings of a session in words, from the numbers the core read (its
// plan's settings): "beat frequency 9 to 41 Hz, 1-second segments, carrier
// 40 Hz + beat frequency × 2".
function settingsWords(settings) {
  const { beatMin, beatMax, segMin, segMax, carrierBase, carrierMult } = settings;
  const beat = beatMin === beatMax ? `${beatMin} Hz` : `${beatMin} to ${beatMax} Hz`;
  const segments = segMin === segMax ? `${segMin}-second segments` : `segments of ${segMin} to ${segMax} seconds`;
  const times = Math.abs(carrierMult) === 1 ? 'the beat frequency' : `beat frequency × ${Math.abs(carrierMult)}`;
  const carrier = carrierMult === 0 ? `${carrierBase} Hz`
    : `${carrierBase} Hz ${carrierMult < 0 ? '−' : '+'} ${times}`;
  return `beat frequency ${beat}, ${segments}, carrier ${carrier}`;
}

// The session made, in a sentence: its minutes, segments and size (bytes),
// seed and settings, from the core's plan of it.
function sessionWords({ settings, segments, bytes, seed }) {
  const length = settings.minutes > 0 ? `A session of ${plural(settings.minutes, 'minute')}`
    : `An empty session (${plural(settings.minutes, 'minute')})`;
  return `${length} in ${plural(segments, 'segment')}, ${sizeText(bytes)}, seed ${seed}: ` +
    `${settingsWords(settings)}.`;
}

// What is heard at seconds into the session, from the core's stretch
// there ({left, right} in Hz), or '' where none is known.
function liveText(seconds, stretch, clock) {
  if (!stretch) return '';
  const beat = stretch.right - stretch.left;
  const carrier = (stretch.right + stretch.left) / 2;
  const ear = (value) => (value < 20 ? `${hz(value)} (too low to hear)` : hz(value));
  return `Now at ${clock(seconds)}: beat ${beat.toFixed(1)} Hz, carrier ${carrier.toFixed(1)} Hz; ` +
    `left ear ${ear(stretch.left)}, right ear ${ear(stretch.right)}.`;
}

// Where the program is in each package, and where it finds the header.
const PROGRAM_PLACES = 'The program is in every package: rnd.exe in the Windows zip, beside rnd.html; bin/rnd ' +
  'in the tarball, beside rnd.html; /usr/bin/rnd from the .deb, run as rnd. It reads header.xml from the folder ' +
  'it runs in, and makes rnd.nps there. The example header.xml is beside rnd.exe in the zip, in share/doc/rnd/ ' +
  'of the tarball and in /usr/share/doc/rnd/ from the .deb.';

// Where to run the program's command for a session of this header ({choice,
// name}: the form's choice, and the chosen file's name).
function headerPlace({ choice, name }) {
  if (choice === 'none') return 'Run it in a folder that has no header.xml.';
  if (choice === 'file') return `Run it in a folder that holds your header as header.xml (you chose “${name}”).`;
  return 'Run it in a folder that holds the example header as header.xml.';
}

// A word as a POSIX shell takes it back.
function quoted(word) {
  return /^[A-Za-z0-9_:.+\-=/]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
}

// The program's command line for these arguments.
function commandOf(args) {
  return ['rnd', ...args].map(quoted).join(' ');
}

// m:ss, or h:mm:ss from an hour on. A time within a millisecond of a
// whole second is that second: the tone track's length adds up in single
// precision, and 184.99993 seconds is a length of 3:05.
function clockText(seconds) {
  const whole = Math.max(0, Math.floor(Math.round(seconds * 1000) / 1000));
  const secondsText = String(whole % 60).padStart(2, '0');
  const minutes = Math.floor(whole / 60) % 60;
  const hours = Math.floor(whole / 3600);
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secondsText}` : `${minutes}:${secondsText}`;
}

export {
  FIELDS, wholeNumber, checkSettings, argumentsOf, valuesOfSettings, nextSeed, refusalProblems, sizeLine, sizeText,
  fileNames, headerWarning, addressOf, valuesOfAddress, safetyText, settingNotes, settingsWords, sessionWords,
  liveText, PROGRAM_PLACES, headerPlace, commandOf, clockText,
};
