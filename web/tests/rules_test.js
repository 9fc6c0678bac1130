// What the page decides before the core runs (web/page-rules.js), under
// Node.js: which values typed are refused and where, the seed of the next
// run, the file names, the address round trip, and the words it has for
// what the core's plan says (a refusal, a header, the size), with the plans
// of the real module and the program's own messages.
//
//   node web/tests/rules_test.js web/page-rules.js build/rnd build-web/site/rnd-api.js
'use strict';
const assert = require('assert');
const path = require('path');
const { runNative } = require('./native.js');

const fs = require('fs');

const [rulesPath, programPath, apiPath] = process.argv.slice(2);
const rules = require(path.resolve(rulesPath));
const program = path.resolve(programPath);
const api = require(path.resolve(apiPath));
// A suite fails unless it reaches its summary: one that stops on the way
// (a promise that never settles) ends with this status.
process.exitCode = 1;

const DEFAULTS = { beatmin: '9', beatmax: '41', segmin: '1', segmax: '5', carrierbase: '40', carriermult: '2',
  minutes: '30', seed: '' };

let passed = 0;
let failed = 0;
const checks = [];
function check(name, body) {
  checks.push(async () => {
    try {
      await body();
      ++passed;
    } catch (error) {
      ++failed;
      console.log(`FAILED ${name}: ${error.message}`);
    }
  });
}

// Each row: what is typed over the defaults, whether the seed is kept, and
// the fields that must be refused (none: it runs).
const entries = [
  { typed: {}, refused: [] },
  { typed: { minutes: ' 45 ', beatmin: '+4', beatmax: '-0' }, refused: ['beatmax'] }, // 4 > 0
  { typed: { minutes: '-2147483648', carriermult: '2147483647' }, refused: [] },
  { typed: { minutes: '2147483648' }, refused: ['minutes'] },
  { typed: { carrierbase: '-2147483649' }, refused: ['carrierbase'] },
  { typed: { minutes: 'abc', beatmin: '', segmin: '0.5', carriermult: '-' }, refused: ['beatmin', 'segmin', 'carriermult', 'minutes'] },
  { typed: { beatmax: '7.5', segmax: '1e3', carrierbase: '40 Hz' }, refused: ['beatmax', 'segmax', 'carrierbase'] },
  { typed: { beatmin: '30', beatmax: '10' }, refused: ['beatmax'] },
  { typed: { segmin: '5', segmax: '5', beatmin: '12', beatmax: '12' }, refused: [] },
  { typed: { segmin: '6', segmax: '2' }, refused: ['segmax'] },
  { typed: { seed: '' }, keep: false, refused: [] },
  { typed: { seed: '' }, keep: true, refused: ['seed'] },
  { typed: { seed: '18446744073709551615' }, keep: true, refused: [] },
  { typed: { seed: '18446744073709551616' }, keep: true, refused: ['seed'] },
  { typed: { seed: '-1' }, keep: true, refused: ['seed'] },
];
for (const row of entries) {
  check(`entries ${JSON.stringify(row.typed)}`, () => {
    const problems = rules.checkSettings({ ...DEFAULTS, ...row.typed }, row.keep === true);
    assert.deepStrictEqual(Object.keys(problems).sort(), [...row.refused].sort());
    for (const [id, message] of Object.entries(problems)) {
      assert.match(message, /[:;] enter /, `${id}: ${message}`);
      assert.doesNotMatch(message, /--/, `${id} speaks no option syntax: ${message}`);
    }
  });
}
check('a reversed pair says both numbers', () => {
  const problems = rules.checkSettings({ ...DEFAULTS, beatmin: '30', beatmax: '10' }, false);
  assert.strictEqual(problems.beatmax,
    'Highest beat frequency: enter 30 hertz or more; it cannot be lower than the lowest beat frequency (30).');
  // One second, as a person says it; several seconds.
  assert.strictEqual(rules.checkSettings({ ...DEFAULTS, segmin: '1', segmax: '-3' }, false).segmax,
    'Longest segment: enter 1 second or more; it cannot be lower than the shortest segment (1).');
  assert.strictEqual(rules.checkSettings({ ...DEFAULTS, segmin: '4', segmax: '2' }, false).segmax,
    'Longest segment: enter 4 seconds or more; it cannot be lower than the shortest segment (4).');
});

check('the arguments hold the values as typed', () => {
  assert.deepStrictEqual(rules.argumentsOf({ ...DEFAULTS, minutes: ' +45', beatmin: '4', beatmax: '12' }, 7n),
    ['--seed:7', '--minutes:+45', '--beatfreq:4:12', '--seglen:1:5', '--carrier:40:2', '--plot']);
});

check('a new seed is never the one used last', () => {
  const rows = [[100n, null, 100n], [100n, 100n, 101n], [100n, 101n, 102n], [101n, 100n, 101n],
    [100n, 99n, 100n], [100n, 5000n, 100n], [100n, 18446744073709551615n, 100n]];
  for (const [now, last, next] of rows) assert.strictEqual(rules.nextSeed(now, last), next, `${now} after ${last}`);
});

check('file names', () => {
  const rows = [
    ['evening', 'evening.nps', 'evening.svg'],
    ['evening.nps', 'evening.nps', 'evening.svg'],
    ['Evening.NPS', 'Evening.nps', 'Evening.svg'],
    ['  a:b*c?d"e<f>g|h  ', 'a_b_c_d_e_f_g_h.nps', 'a_b_c_d_e_f_g_h.svg'],
    ['tab\there.', 'tab_here.nps', 'tab_here.svg'],
    ['séance du soir', 'séance du soir.nps', 'séance du soir.svg'],
    ['x'.repeat(300), `${'x'.repeat(100)}.nps`, `${'x'.repeat(100)}.svg`],
    ['😀'.repeat(120), `${'😀'.repeat(100)}.nps`, `${'😀'.repeat(100)}.svg`],
  ];
  for (const [typed, session, picture] of rows) assert.deepStrictEqual(rules.fileNames(typed), { session, picture }, typed);
  for (const typed of ['', '   ', '...', '.nps', 'CON', 'nul.txt', 'com1', 'LPT9.nps', 'aux', 'Prn.nps', 'com9.x']) {
    assert.match(rules.fileNames(typed).error, /^File name: .*such as evening\.nps/, typed);
  }
  // A folder is chosen in the Save dialog, never made part of the name.
  for (const typed of ['C:\\Users\\me\\Sessions\\x', 'Sessions/evening.nps', '/evening', 'a\\b']) {
    assert.match(rules.fileNames(typed).error, /^File name: enter a name without a folder.*Save dialog/, typed);
  }
});

check('header files: what the core finds them to be, in words', async () => {
  const bytes = (text) => Buffer.from(text, 'latin1');
  const rows = [
    ['header.xml', bytes('<npsession>\n'), null],
    ['marked.xml', Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), bytes('<npsession>')]), null],
    ['empty.xml', bytes(''), /^“empty\.xml” is empty/],
    ['le.xml', Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from('<n', 'utf16le')]), /^“le\.xml” is UTF-16 .*made without it.*UTF-8/],
    ['be.xml', Buffer.from([0xFE, 0xFF, 0, 0x3C]), /^“be\.xml” is UTF-16/],
    ['nomark.xml', Buffer.from('<npsession>', 'utf16le'), /^“nomark\.xml” is UTF-16/],
    ['nomark-be.xml', Buffer.from([0, 0x3C, 0, 0x6E]), /^“nomark-be\.xml” is UTF-16/],
    ['wide.xml', Buffer.from([0xFF, 0xFE, 0, 0, 0x3C, 0, 0, 0]), /^“wide\.xml” is UTF-32/],
    ['wide-be.xml', Buffer.from([0, 0, 0xFE, 0xFF, 0, 0, 0, 0x3C]), /^“wide-be\.xml” is UTF-32/],
    ['photo.jpg', Buffer.from([0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10]), /^“photo\.jpg” is not text/],
    ['None', bytes('None'), /^“None” does not start with “<”/],
  ];
  for (const [name, content, says] of rows) {
    const plan = await api.plan({ args: [], clock: 0, header: new Uint8Array(content) });
    const warning = rules.headerWarning(name, plan.header);
    if (says === null) assert.strictEqual(warning, null, name);
    else assert.match(warning, says, name);
  }
});

// What a person is told of the settings the core read, before Generate.
check('the safety note names the band, and says where it lies', () => {
  const rows = [
    [null, /^Light flashing at about 3 to 60 flashes a second/],
    [{ beatMin: 9, beatMax: 41 }, /^This session flashes 9 to 41 times a second, inside the range/],
    [{ beatMin: 1, beatMax: 12 }, /^This session flashes 1 to 12 times a second, partly inside/],
    [{ beatMin: 50, beatMax: 70 }, /^This session flashes 50 to 70 times a second, partly inside/],
    [{ beatMin: 1, beatMax: 2 }, /^This session flashes 1 to 2 times a second, outside the range/],
    [{ beatMin: 7, beatMax: 7 }, /^This session flashes 7 times a second, inside/],
  ];
  for (const [settings, says] of rows) {
    const text = rules.safetyText(settings);
    assert.match(text, says, JSON.stringify(settings));
    assert.match(text, /Do not use the strobe track/);
  }
});

check('the notes before Generate come from the core\'s reading of the settings', async () => {
  const rows = [
    [{}, []],
    [{ minutes: '0' }, ['minutes']],
    [{ minutes: '-5' }, ['minutes']],
    [{ carrierbase: '1', carriermult: '0' }, ['carrierbase']], // ears at -19.5 and 21.5 Hz
    [{ carrierbase: '25', carriermult: '0', beatmin: '9', beatmax: '9' }, []], // 20.5 and 29.5 Hz: both heard
    [{ carrierbase: '25', carriermult: '0', beatmin: '20', beatmax: '20' }, ['carrierbase']], // a carrier of 25 Hz, the left ear at 15
    [{ carrierbase: '20000' }, ['carrierbase']],
    [{ beatmax: '61' }, ['beatmax']],
    [{ beatmax: '60' }, []],
    [{ beatmin: '0' }, ['beatmin']],
  ];
  for (const [typed, ids] of rows) {
    const plan = await api.plan({ args: rules.argumentsOf({ ...DEFAULTS, ...typed }, 1n), clock: 0, header: null });
    const notes = rules.settingNotes(plan.settings);
    assert.deepStrictEqual(Object.keys(notes).sort(), [...ids].sort(), JSON.stringify(typed));
  }
  const plan = await api.plan({ args: ['--carrier:1:0'], clock: 0, header: null });
  assert.strictEqual(plan.settings.earHighest, 21.5, 'the highest ear: 1 + 41 / 2');
  // Each note in a line a person reads beside a phone's field, its numbers worked out by hand.
  const said = [
    [['--carrier:1:0'], 'carrierbase', 'Lowest tone below 0 Hz: silent there.'], // 1 - 41 / 2 = -19.5
    [['--carrier:25:0', '--beatfreq:20:20'], 'carrierbase', 'Lowest tone 15 Hz: too low to hear.'], // 25 - 10
    [['--carrier:20000:2'], 'carrierbase', 'Highest tone 20102.5 Hz: too high to hear.'], // 20000 + 82 + 20.5
    [['--minutes:0'], 'minutes', 'With 0 minutes the session is empty.'],
    [['--minutes:-1'], 'minutes', 'With -1 minutes the session is empty.'],
    [['--beatfreq:9:61'], 'beatmax', 'Above 60 Hz the strobe cannot follow.'],
    [['--beatfreq:0:9'], 'beatmin', 'A beat of 0 Hz or less is no beat.'],
  ];
  for (const [args, id, words] of said) {
    const { settings } = await api.plan({ args, clock: 0, header: null });
    assert.strictEqual(rules.settingNotes(settings)[id], words, args.join(' '));
  }
  // The lowest ear heard (1 + 9000 - 4.5 Hz), the highest not (1 + 41000 + 20.5): one note, of the highest.
  const both = await api.plan({ args: ['--carrier:1:1000'], clock: 0, header: null });
  assert.strictEqual(rules.settingNotes(both.settings).carrierbase, 'Highest tone 41021.5 Hz: too high to hear.');
});

// The session in words, from the core's reading of what was typed: numbers
// as the program writes them, and sentences as a person says them.
check('the session made, in a sentence', async () => {
  const rows = [
    [['--minutes:+20', '--seglen:1:1'], 1201, 1234567, 42n,
      'A session of 20 minutes in 1201 segments, 1.2 MB, seed 42: beat frequency 9 to 41 Hz, 1-second ' +
      'segments, carrier 40 Hz + beat frequency × 2.'],
    [['--minutes:1', '--beatfreq:7:7', '--seglen:2:6', '--carrier:100:0'], 1, 999, 5n,
      'A session of 1 minute in 1 segment, 999 bytes, seed 5: beat frequency 7 Hz, segments of 2 to 6 seconds, ' +
      'carrier 100 Hz.'],
    [['--minutes:0', '--carrier:40:-1'], 0, 3112, 1n,
      'An empty session (0 minutes) in 0 segments, 3.1 KB, seed 1: beat frequency 9 to 41 Hz, segments of 1 to ' +
      '5 seconds, carrier 40 Hz − the beat frequency.'],
    [['--carrier:-40:-3', '--seglen:12:12'], 150, 1000000, 7n,
      'A session of 30 minutes in 150 segments, 1.0 MB, seed 7: beat frequency 9 to 41 Hz, 12-second segments, ' +
      'carrier -40 Hz − beat frequency × 3.'],
    [['--carrier:40:1'], 608, 2055881986, 8n,
      'A session of 30 minutes in 608 segments, 2.1 GB, seed 8: beat frequency 9 to 41 Hz, segments of 1 to 5 ' +
      'seconds, carrier 40 Hz + the beat frequency.'],
  ];
  for (const [args, segments, bytes, seed, words] of rows) {
    const { settings } = await api.plan({ args, clock: 0, header: null });
    assert.strictEqual(rules.sessionWords({ settings, segments, bytes, seed }), words, args.join(' '));
  }
});

// The command a person is given says each number as the program itself
// writes it at the top of its picture: "+020" typed is 20 there.
check('the command says the numbers as the core read them, as the picture does', async () => {
  const typed = { ...DEFAULTS, minutes: '+020', beatmin: '+4', beatmax: '012', segmin: '01', carriermult: '-0' };
  const seed = rules.wholeNumber('+0042');
  const { settings } = await api.plan({ args: rules.argumentsOf(typed, seed), clock: 0, header: null });
  const args = rules.argumentsOf(rules.valuesOfSettings(settings), seed);
  assert.strictEqual(rules.commandOf(args), 'rnd --seed:42 --minutes:20 --beatfreq:4:12 --seglen:1:5 --carrier:40:0 --plot');
  const native = runNative(program, rules.argumentsOf(typed, '+0042'), null);
  const title = /<text[^>]*font-weight="bold">([^<]*)</.exec(native.picture.toString())[1];
  assert.strictEqual(`${title} --plot`, rules.commandOf(args), 'the picture\'s own line');
});

check('times as a clock shows them', () => {
  const rows = [[0, '0:00'], [-1, '0:00'], [59.99, '0:59'], [59.9996, '1:00'], [184.4, '3:04'],
    [184.99993, '3:05'], [3599.5, '59:59'], [3600, '1:00:00'], [180000.0001, '50:00:00']];
  for (const [seconds, text] of rows) assert.strictEqual(rules.clockText(seconds), text, String(seconds));
});

check('where the program is, in each package, and where its header goes', () => {
  for (const place of ['rnd.exe in the Windows zip', 'bin/rnd in the tarball', '/usr/bin/rnd from the .deb',
    'reads header.xml from the folder it runs in']) {
    assert.ok(rules.PROGRAM_PLACES.includes(place), place);
  }
  assert.strictEqual(rules.headerPlace({ choice: 'none' }), 'Run it in a folder that has no header.xml.');
  assert.strictEqual(rules.headerPlace({ choice: 'file', name: 'mine.xml' }),
    'Run it in a folder that holds your header as header.xml (you chose “mine.xml”).');
  assert.strictEqual(rules.headerPlace({ choice: 'example' }),
    'Run it in a folder that holds the example header as header.xml.');
});

check('the line of what is heard, from a stretch of the core', () => {
  const clock = (seconds) => `0:${String(Math.floor(seconds)).padStart(2, '0')}`;
  assert.strictEqual(rules.liveText(3.5, { left: 59.649996757507324, right: 72.74999713897705 }, clock),
    'Now at 0:03: beat 13.1 Hz, carrier 66.2 Hz; left ear 59.65 Hz, right ear 72.75 Hz.');
  assert.match(rules.liveText(0, { left: 10, right: 30 }, clock), /left ear 10 Hz \(too low to hear\), right ear 30 Hz\.$/);
  assert.strictEqual(rules.liveText(0, null, clock), '');
});

check('the address round trip', () => {
  const values = { ...DEFAULTS, minutes: '45', beatmin: '4', beatmax: '12', carriermult: '-3' };
  const address = rules.addressOf(values, 1797926727n);
  assert.strictEqual(address, '#minutes=45&beatfreq=4:12&seglen=1:5&carrier=40:-3&seed=1797926727');
  assert.deepStrictEqual(rules.valuesOfAddress(address), { ...values, seed: '1797926727' });
  assert.deepStrictEqual(rules.valuesOfAddress('#minutes=10'), { minutes: '10' });
  assert.deepStrictEqual(rules.valuesOfAddress(''), {});
});

// Each refusal as the module's plan gives it, for values typed, against
// the program's own message for the same arguments; and the page's words
// for it come from the plan's data, never from the message.
const refusals = [
  { typed: { segmin: '-9', segmax: '8' }, ids: ['segmin'] },
  { typed: { segmin: '0', segmax: '0' }, ids: ['segmin', 'segmax'] },
  { typed: { segmin: '-3', segmax: '0' }, ids: ['segmin', 'segmax'] },
  { typed: { beatmax: '300000000' }, ids: ['beatmax'], says: /^Beat frequency: enter frequencies from 1 to 100 Hz, such as 9 and 41\.\n.*from -214748364 to 214748364 Hz/ },
  { typed: { beatmin: '-300000000', beatmax: '300000000' }, ids: ['beatmin', 'beatmax'] },
  { typed: { minutes: '600000', segmax: '1' }, ids: ['minutes'], says: /at most 1 second the .*at most 524288 minutes/ },
  { typed: { minutes: '3000000' }, ids: ['minutes'], says: /at most 5 seconds the .*at most 2097152 minutes/ },
];
for (const { typed, ids, says } of refusals) {
  check(`the refusal of ${JSON.stringify(typed)} lands at its fields`, async () => {
    const args = rules.argumentsOf({ ...DEFAULTS, ...typed }, 1n).filter((arg) => arg !== '--plot');
    const plan = await api.plan({ args, clock: 0, header: null });
    const native = runNative(program, args, null);
    assert.strictEqual(plan.status, native.status);
    assert.strictEqual(plan.refusal.message, native.messages, 'the program\'s own message');
    const problems = rules.refusalProblems(plan.refusal);
    assert.deepStrictEqual(Object.keys(problems), ids);
    for (const message of Object.values(problems)) assert.doesNotMatch(message.split('\n')[0], /--/);
    if (says) assert.match(problems[ids[0]], says);
    assert.ok(problems[ids[0]].endsWith(`\n${native.messages.trim()}`), 'the program\'s message on a line of its own');
    // The program's message reworded changes nothing but its own line.
    const reworded = rules.refusalProblems({ ...plan.refusal, message: 'rnd: it stalls\n' });
    for (const id of ids) {
      assert.strictEqual(reworded[id].replace(/\nrnd: it stalls$/, ''), problems[id].split('\nrnd: ')[0], id);
    }
  });
}

check('the page reads none of the program\'s words, nor the layout of its files', () => {
  const pageScripts = fs.readdirSync(path.dirname(path.resolve(rulesPath)))
    .filter((name) => name.endsWith('.js') && !['embed_module.js', 'finish_site.js'].includes(name));
  for (const name of pageScripts) {
    const source = fs.readFileSync(path.join(path.dirname(path.resolve(rulesPath)), name), 'utf8');
    for (const words of ['it stops at', 'beat frequencies must', 'segment length', '<length>', '<time>', '<rect', 'rnd: --']) {
      assert.ok(!source.includes(words), `${name} holds "${words}"`);
    }
  }
});

check('the size line', () => {
  assert.strictEqual(rules.sizeLine({ segments: 180000, bytes: 185012345 }),
    '180000 segments; the session file will be 185 MB (185012345 bytes).');
  assert.strictEqual(rules.sizeLine({ segments: 1, bytes: 999 }), '1 segment; the session file will be 999 bytes.');
});

check('sizes in words', () => {
  assert.strictEqual(rules.sizeText(184629593), '185 MB');
  assert.strictEqual(rules.sizeText(2055881986), '2.1 GB');
  assert.strictEqual(rules.sizeText(1234e9), '1234 GB');
  assert.strictEqual(rules.sizeText(999), '999 bytes');
  assert.strictEqual(rules.sizeText(1), '1 byte');
});

(async () => {
  for (const run of checks) await run();
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
})();
