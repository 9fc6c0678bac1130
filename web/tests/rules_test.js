// What the page decides before the core runs (web/page-rules.js), under
// Node.js: which values typed are refused and where, the seed of the next
// run, the file names, what a header file is told, the address round trip,
// and the size estimate against the native program's files.
//
//   node web/tests/rules_test.js web/page-rules.js build/rnd
'use strict';
const assert = require('assert');
const path = require('path');
const { runNative } = require('./native.js');

const [rulesPath, programPath] = process.argv.slice(2);
const rules = require(path.resolve(rulesPath));
const program = path.resolve(programPath);

const DEFAULTS = { beatmin: '9', beatmax: '41', segmin: '1', segmax: '5', carrierbase: '40', carriermult: '2',
  minutes: '30', seed: '' };

let passed = 0;
let failed = 0;
function check(name, body) {
  try {
    body();
    ++passed;
  } catch (error) {
    ++failed;
    console.log(`FAILED ${name}: ${error.message}`);
  }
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
    ['  a/b\\c:d*e?f"g<h>i|j  ', 'a_b_c_d_e_f_g_h_i_j.nps', 'a_b_c_d_e_f_g_h_i_j.svg'],
    ['tab\there.', 'tab_here.nps', 'tab_here.svg'],
    ['séance du soir', 'séance du soir.nps', 'séance du soir.svg'],
    ['x'.repeat(300), `${'x'.repeat(100)}.nps`, `${'x'.repeat(100)}.svg`],
    ['😀'.repeat(120), `${'😀'.repeat(100)}.nps`, `${'😀'.repeat(100)}.svg`],
  ];
  for (const [typed, session, picture] of rows) assert.deepStrictEqual(rules.fileNames(typed), { session, picture }, typed);
  for (const typed of ['', '   ', '...', '.nps', 'CON', 'nul.txt', 'com1', 'LPT9.nps']) {
    assert.match(rules.fileNames(typed).error, /^File name: .*such as evening\.nps/, typed);
  }
});

check('header files', () => {
  const bytes = (text) => Buffer.from(text, 'latin1');
  const rows = [
    ['header.xml', bytes('<npsession>\n'), null],
    ['marked.xml', Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), bytes('<npsession>')]), null],
    ['empty.xml', bytes(''), /^“empty\.xml” is empty/],
    ['le.xml', Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from('<n', 'utf16le')]), /^“le\.xml” is UTF-16 .*made without it.*UTF-8/],
    ['be.xml', Buffer.from([0xFE, 0xFF, 0, 0x3C]), /^“be\.xml” is UTF-16/],
    ['nomark.xml', Buffer.from('<npsession>', 'utf16le'), /^“nomark\.xml” is UTF-16/],
    ['nomark-be.xml', Buffer.from([0, 0x3C, 0, 0x6E]), /^“nomark-be\.xml” is UTF-16/],
    ['photo.jpg', Buffer.from([0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10]), /^“photo\.jpg” is not text/],
    ['None', bytes('None'), /^“None” does not start with “<”/],
  ];
  for (const [name, content, says] of rows) {
    const warning = rules.headerWarning(name, new Uint8Array(content));
    if (says === null) assert.strictEqual(warning, null, name);
    else assert.match(warning, says, name);
  }
});

check('the address round trip', () => {
  const values = { ...DEFAULTS, minutes: '45', beatmin: '4', beatmax: '12', carriermult: '-3' };
  const address = rules.addressOf(values, 1797926727n);
  assert.strictEqual(address, '#minutes=45&beatfreq=4:12&seglen=1:5&carrier=40:-3&seed=1797926727');
  assert.deepStrictEqual(rules.valuesOfAddress(address), { ...values, seed: '1797926727' });
  assert.deepStrictEqual(rules.valuesOfAddress('#minutes=10'), { minutes: '10' });
  assert.deepStrictEqual(rules.valuesOfAddress(''), {});
});

check('refusals of the core land at their fields', () => {
  const rows = [
    ['rnd: --seglen:-9:8: the segment lengths drawn do not add up to a positive time\n', { segmin: '-9', segmax: '8' }, ['segmin']],
    ['rnd: --seglen:0:0: no segment length above 0 can be drawn\n', { segmin: '0', segmax: '0' }, ['segmin', 'segmax']],
    ['rnd: --beatfreq:9:300000000: beat frequencies must lie within -214748364 to 214748364 Hz\n', { beatmax: '300000000' }, ['beatmax']],
    ['rnd: --minutes:100000000: the running time cannot reach this length: with segments of at most 1 seconds it stops at 139810 minutes\n',
      { minutes: '100000000', segmax: '1' }, ['minutes']],
  ];
  for (const [message, typed, ids] of rows) {
    const refusal = rules.refusalAt(message, { ...DEFAULTS, ...typed });
    assert.deepStrictEqual(refusal.ids, ids, message);
    assert.doesNotMatch(refusal.message, /--/);
  }
  assert.match(rules.refusalAt('rnd: --minutes:100000000: ... it stops at 139810 minutes\n', DEFAULTS).message, /at most 139810 minutes/);
  assert.strictEqual(rules.refusalAt('rnd: cannot write rnd.nps: No space left on device\n', DEFAULTS), null);
});

// The estimate against what the program writes: within a tenth of its size
// and its segment count, for settings whose files differ in what dominates.
const sizes = [
  { minutes: '30' },
  { minutes: '3000', segmax: '1' },
  { minutes: '45', beatmin: '4', beatmax: '12', segmin: '10', segmax: '60' },
  { minutes: '20', beatmin: '-1000', beatmax: '1000', carrierbase: '-100000', carriermult: '-1000' },
  { minutes: '0' },
];
for (const typed of sizes) {
  check(`the estimate of ${JSON.stringify(typed)}`, () => {
    const values = { ...DEFAULTS, ...typed };
    const native = runNative(program, rules.argumentsOf(values, 1n).filter((arg) => arg !== '--plot'), null);
    const segments = native.console.split('\n').filter((line) => line !== '').length - 5;
    const guess = rules.estimate(values, 0);
    assert.ok(Math.abs(guess.bytes - native.session.length) <= native.session.length / 10,
      `${guess.bytes} bytes against ${native.session.length}`);
    assert.ok(Math.abs(guess.segments - segments) <= segments / 10, `${guess.segments} segments against ${segments}`);
  });
}
check('no estimate where the lengths cannot be drawn', () => {
  assert.strictEqual(rules.estimate({ ...DEFAULTS, segmin: '0', segmax: '0' }, 0), null);
  assert.strictEqual(rules.sizeText(184629593), '185 MB');
  assert.strictEqual(rules.sizeText(2055881986), '2.1 GB');
  assert.strictEqual(rules.sizeText(999), '999 bytes');
});

console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
