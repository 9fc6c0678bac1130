// What the page decides on its own, before the core runs: whether what was
// typed is a number the program takes, and what to say when it is not; the
// seed of the next run; the size a session will have; the names to save it
// under; what to say of a chosen header; the settings in the page's address.
// Plain functions of their inputs, so that they can be tested in Node.js.
// Everything about the session itself comes from the core.
(function (exports) {
  'use strict';

  const INT_MIN = -2147483648n;
  const INT_MAX = 2147483647n;
  const SEED_MAX = 18446744073709551615n;

  // The fields of the settings, in the order of the page: what each holds,
  // in words a person reads in a message, and an example.
  const FIELDS = [
    { id: 'beatmin', name: 'Lowest beat frequency', what: 'a whole number of hertz', example: '9' },
    { id: 'beatmax', name: 'Highest beat frequency', what: 'a whole number of hertz', example: '14' },
    { id: 'segmin', name: 'Shortest segment', what: 'a whole number of seconds', example: '1' },
    { id: 'segmax', name: 'Longest segment', what: 'a whole number of seconds', example: '5' },
    { id: 'carrierbase', name: 'Carrier base', what: 'a whole number of hertz', example: '40' },
    { id: 'carriermult', name: 'Carrier multiplier', what: 'a whole number', example: '2' },
    { id: 'minutes', name: 'Minutes', what: 'a whole number of minutes', example: '30' },
  ];
  const SEED_FIELD = {
    id: 'seed', name: 'Seed', what: 'a whole number from 0 to 18446744073709551615', example: '1797926727',
  };

  // A whole number as the program reads one: an optional sign and digits,
  // nothing else (white space around it aside). Returns a BigInt, or null.
  function wholeNumber(text) {
    const trimmed = String(text).trim();
    return /^[+-]?\d+$/.test(trimmed) ? BigInt(trimmed) : null;
  }

  function enter(field) {
    return `${field.name}: enter ${field.what}, such as ${field.example}.`;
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
        problems[field.id] = `${field.name}: ${values[field.id].trim()} is beyond what the program takes; ` +
          `enter ${field.what} from -2147483648 to 2147483647, such as ${field.example}.`;
      } else numbers[field.id] = number;
    }
    const inOrder = (low, high, unit) => {
      if (numbers[low] === undefined || numbers[high] === undefined || numbers[low] <= numbers[high]) return;
      const [lowField, highField] = [low, high].map((id) => FIELDS.find((f) => f.id === id));
      problems[high] = `${highField.name}: enter ${numbers[low]} ${unit} or more; it cannot be lower ` +
        `than the ${lowField.name.toLowerCase()} (${numbers[low]}).`;
    };
    inOrder('beatmin', 'beatmax', 'hertz');
    inOrder('segmin', 'segmax', 'seconds');
    if (keepSeed) {
      const seed = wholeNumber(values.seed);
      if (seed === null || seed < 0n || seed > SEED_MAX) problems.seed = enter(SEED_FIELD);
    }
    return problems;
  }

  // The program's arguments for settings that passed checkSettings: each
  // value as it was typed.
  function argumentsOf(values, seed) {
    const v = (id) => String(values[id]).trim();
    return [
      `--seed:${seed}`,
      `--minutes:${v('minutes')}`,
      `--beatfreq:${v('beatmin')}:${v('beatmax')}`,
      `--seglen:${v('segmin')}:${v('segmax')}`,
      `--carrier:${v('carrierbase')}:${v('carriermult')}`,
      '--plot',
    ];
  }

  // The seed of a new run at POSIX second now (a BigInt), never the one used
  // last: a second run within the same second takes the next number.
  function nextSeed(now, last) {
    if (last !== null && now <= last && last < now + 3600n) return last + 1n;
    return now;
  }

  // Which fields a refusal of the core concerns, from the option its
  // message names ("rnd: --seglen:0:0: ..."), and what to say there in plain
  // words. Returns {ids, message} or null for one that names no setting.
  function refusalAt(messages, values) {
    const named = /^rnd: --(beatfreq|seglen|carrier|minutes|seed):/.exec(messages);
    if (named === null) return null;
    const number = (id) => Number(String(values[id]).trim());
    switch (named[1]) {
      case 'beatfreq': {
        const limit = /within -?(\d+) to (\d+) Hz/.exec(messages);
        const bound = limit ? Number(limit[2]) : null;
        const ids = ['beatmin', 'beatmax'].filter((id) => bound === null || Math.abs(number(id)) > bound);
        return {
          ids: ids.length > 0 ? ids : ['beatmin', 'beatmax'],
          message: bound === null ? 'Beat frequency: the program cannot make a session of these frequencies.'
            : `Beat frequency: enter frequencies from -${bound} to ${bound} Hz.`,
        };
      }
      case 'seglen': {
        const ids = ['segmin', 'segmax'].filter((id) => number(id) < 1);
        return {
          ids: ids.length > 0 ? ids : ['segmin', 'segmax'],
          message: 'Segment length: with these lengths the session would never end; enter a shortest ' +
            'and a longest length of 1 second or more, such as 1 and 5.',
        };
      }
      case 'minutes': {
        const stops = /stops at (\d+) minutes/.exec(messages);
        return {
          ids: ['minutes'],
          message: 'Minutes: with segments this short the session cannot be this long; enter ' +
            (stops ? `at most ${stops[1]} minutes` : 'fewer minutes') + ', or make the segments longer.',
        };
      }
      case 'carrier':
        return { ids: ['carrierbase', 'carriermult'], message: enter(FIELDS[4]) };
      default:
        return { ids: ['seed'], message: enter(SEED_FIELD) };
    }
  }

  // The fixed text of rnd.nps, in bytes: around the segments (the options'
  // tail and both tracks' options, less the three places that hold the
  // minutes), and of one segment's two point records (less their numbers).
  const FIXED_BYTES = 3109;
  const SEGMENT_BYTES = 977;

  // The length of "%0.6f" of value.
  function sixDecimalsLength(value) {
    return (value < 0 ? 1 : 0) + String(Math.floor(Math.abs(value))).length + 7;
  }

  // The average of f over [low, high], from a few evenly spread samples.
  function averageOver(low, high, f) {
    const samples = 33;
    let sum = 0;
    for (let i = 0; i < samples; ++i) sum += f(low + (high - low) * (i / (samples - 1)));
    return sum / samples;
  }

  // About how many segments, and how many bytes of rnd.nps, the settings
  // give with a header of headerBytes bytes; null when they cannot be told
  // (settings that the core refuses).
  function estimate(values, headerBytes) {
    const n = (id) => Number(String(values[id]).trim());
    const minutes = n('minutes');
    const meanSeconds = (n('segmin') + Math.min(n('segmax'), n('segmin') + 32767)) / 2;
    if (!(meanSeconds > 0) || !Number.isFinite(minutes)) return null;
    const segments = minutes > 0 ? Math.ceil((minutes * 60) / meanSeconds) : 0;
    const beat = (tenths) => tenths / 10;
    const low = n('beatmin') * 10;
    const high = Math.min(n('beatmax') * 10, low + 32767);
    const carrier = (b) => n('carrierbase') + b * n('carriermult');
    const numbers = 2 * averageOver(low, high, (t) => sixDecimalsLength(beat(t))) +
      averageOver(low, high, (t) => sixDecimalsLength(carrier(beat(t)))) +
      2 * averageOver(0, Math.max(0, minutes), sixDecimalsLength);
    const bytes = headerBytes + FIXED_BYTES + 3 * String(minutes).length +
      segments * (SEGMENT_BYTES + numbers);
    return { segments, bytes: Math.round(bytes) };
  }

  // A size as a person reads it: "410 KB", "1.9 GB".
  function sizeText(bytes) {
    const units = [['GB', 1e9], ['MB', 1e6], ['KB', 1e3]];
    for (const [unit, size] of units) {
      if (bytes >= size) {
        const value = bytes / size;
        return `${value < 10 ? value.toFixed(1) : Math.round(value).toLocaleString('en')} ${unit}`;
      }
    }
    return `${bytes} bytes`;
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
  // looks like one. name: the file's name; bytes: its content.
  function headerWarning(name, bytes) {
    const file = `“${name}”`;
    if (bytes.length === 0) {
      return `${file} is empty: the session starts without a header, as with None.`;
    }
    const utf16 = (bytes[0] === 0xFF && bytes[1] === 0xFE) || (bytes[0] === 0xFE && bytes[1] === 0xFF) ||
      (bytes.length > 1 && ((bytes[0] === 0x3C && bytes[1] === 0) || (bytes[0] === 0 && bytes[1] === 0x3C)));
    if (utf16) {
      return `${file} is UTF-16 text, which the session file cannot hold, so the session is made ` +
        'without it. Save it as UTF-8 (in Notepad: File, Save as, Encoding: UTF-8) and choose it again.';
    }
    if (bytes.includes(0)) {
      return `${file} is not text (it holds NUL bytes), so it is not a header: choose your header.xml, ` +
        'or the example header.';
    }
    const start = bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF ? 3 : 0;
    if (bytes[start] !== 0x3C) {
      return `${file} does not start with “<”, so it is probably not a header: the player may not ` +
        'read a session that starts with it.';
    }
    return null;
  }

  // The settings and seed in the page's address, and back:
  // "#minutes=45&beatfreq=4:12&seglen=1:5&carrier=40:2&seed=1797926727".
  function addressOf(values, seed) {
    const v = (id) => String(values[id]).trim();
    return `#minutes=${v('minutes')}&beatfreq=${v('beatmin')}:${v('beatmax')}` +
      `&seglen=${v('segmin')}:${v('segmax')}&carrier=${v('carrierbase')}:${v('carriermult')}&seed=${seed}`;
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

  Object.assign(exports, {
    FIELDS, wholeNumber, checkSettings, argumentsOf, nextSeed, refusalAt, estimate, sizeText,
    fileNames, headerWarning, addressOf, valuesOfAddress,
  });
})(typeof module === 'object' && module.exports ? module.exports : (self.rndRules = {}));
