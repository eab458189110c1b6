// Where brantix-cli's messages name its options, the page names its own
// controls, or says what it cannot do; the rest of each message is the
// CLI's, and the CLI keeps its words. A line that starts with an option is
// told that lines take none, in the batch and in patch lines alike.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runCli, messagesOf, openOverFixtures, closeOverFixtures } = require('./support.js');
const { imageHelpers } = require('./image_helpers.js');

let s;
let page;
let dir;
let h;
test.before(async () => {
  ({ s, page, dir } = await openOverFixtures((d) => fs.writeFileSync(path.join(d, 'rom.gba'), Buffer.alloc(0x1000))));
  h = imageHelpers(page, dir);
});
test.after(() => closeOverFixtures(s, dir));

// An option the page has no control for may be named only as the CLI's.
const namesCliOption = (text) => /--[a-z]/.test(text.replace(/brantix-cli's --[a-z-]+/g, ''));

const decodeMessages = async (isa, origin, opcode) => {
  await page.selectOption('#isa', isa);
  await page.fill('#decode-origin', origin);
  await page.fill('#decode-opcode', opcode);
  return page.$$eval('#decode-messages li', (items) => items.map((i) => i.textContent));
};
const batchMessages = async (isa, lines) => {
  await page.selectOption('#isa', isa);
  await page.fill('#batch-lines', lines);
  return page.$$eval('#batch-messages li', (items) => items.map((i) => i.textContent));
};

test('messages name the page\'s controls where the CLI\'s name its options', async () => {
  const thumbRom = { base: '8000000', isa: 'thumb', arch: 'armv4t' };
  // [what is asked of each, what brantix-cli says to it, its words: the page's instead]
  const rows = [
    [() => h.patch('rom.gba', '8000000 8800000 BL\n', '', thumbRom),
      () => h.cliPatch('rom.gba', '8000000 8800000 BL\n', '', thumbRom).messages,
      [['; --cave RANGE gives a veneer room', '; a veneer would reach it, and the page places none (brantix-cli\'s --cave does)']]],
    [() => h.patch('rom.gba', '8000000 8000100 BL\n', 'pchtxt', thumbRom),
      () => h.cliPatch('rom.gba', '8000000 8000100 BL\n', 'pchtxt', thumbRom).messages,
      [[', so give --build-id HEX',
        ', and the page cannot give one: write an IPS32 patch instead (brantix-cli\'s --build-id names one)']]],
    [() => h.patch('main.nso', '7100000010 7100000028\n', '', { base: '7100000000' }),
      () => h.cliPatch('main.nso', '7100000010 7100000028\n', '', { base: '7100000000' }).messages,
      [['patched through a patch file, --format ips32 or pchtxt, not written itself',
        'patched through a patch file, not written itself: under Write, choose an IPS32 or a pchtxt patch']]],
    [() => h.patch('rom.gba', '8000000 8000100 BL\n', '', { ...thumbRom, base: '8000001' }),
      () => h.cliPatch('rom.gba', '8000000 8000100 BL\n', '', { ...thumbRom, base: '8000001' }).messages,
      [['--base 8000001', 'Base 8000001']]],
    [() => h.find('mixed_arm.elf', ['A04010'], { base: '1000' }),
      () => h.cliFind('mixed_arm.elf', ['A04010'], { base: '1000' }).messages,
      [['--base does not apply', 'Base does not apply']]],
    [() => h.find('mixed_arm.elf', ['A04010'], { isa: 'a64' }),
      () => h.cliFind('mixed_arm.elf', ['A04010'], { isa: 'a64' }).messages,
      [['not --isa a64', 'not a64, the Image instruction set chosen']]],
    [() => h.patch('rom.gba', '# nothing\n', '', thumbRom),
      () => h.cliPatch('rom.gba', '# nothing\n', '', thumbRom).messages,
      [['no patch lines on standard input', 'no patch lines: type them under Patch lines']]],
    [() => h.find('rom.gba', [], thumbRom),
      () => h.cliFind('rom.gba', [], thumbRom).messages,
      [['find needs a DESTINATION after IMAGE', 'Find needs a destination: type one under Destinations']]],
    [() => decodeMessages('arm', '1000', 'FE0300'),
      () => messagesOf(runCli(['decode', '1000', 'FE0300']).err),
      [['in a form of --format (', 'in one of these forms (']]],
    [() => decodeMessages('arm', '10G0', 'FE0300EA'),
      () => messagesOf(runCli(['decode', '10G0', 'FE0300EA']).err),
      [[' (--lenient drops it as the window does)', '']]],
  ];
  for (const [ask, askCli, words] of rows) {
    const got = await ask();
    const shown = Array.isArray(got) ? got : got.messages;
    const cli = askCli();
    let want = cli;
    for (const [cliWords, pageWords] of words) {
      assert.ok(cli.some((m) => m.includes(cliWords)), `${cli} / ${cliWords}`);
      want = want.map((m) => m.split(cliWords).join(pageWords));
    }
    assert.deepEqual(shown, want, words[0][0]);
    assert.ok(!shown.some(namesCliOption), `${shown}`);
    if (!Array.isArray(got)) assert.equal(got.bytes ?? null, null);
  }
  assert.deepEqual(page.brantixErrors, []);
});

test('a line that starts with an option is told that lines take none', async () => {
  const batch = await batchMessages('arm', '1000 2000\n--isa a64 1 2\n-o x 1 2\n-1 2\n');
  assert.deepEqual(batch, [
    'error: line 2: "--isa" is an option, and lines take none: choose Instruction set and Core above',
    'error: line 3: "-o" is an option, and lines take none: choose Instruction set and Core above',
    // No option: an origin read as any other.
    'error: line 4: origin "-1" has "-" at column 1, which is not a hex digit',
  ]);
  assert.equal(await page.textContent('#batch-answers'), `${runCli(['-'], '1000 2000\n').out}error\nerror\nerror\n`);
  // The CLI says the same in its own words.
  assert.match(messagesOf(runCli(['-'], '--isa a64 1 2\n').err)[0], /"--isa" is an option: options go on the command line/);

  const got = await h.patch('rom.gba', '8000000 8000100 BL\n--base 8000000 8000000 8000100\n', '',
    { base: '8000000', isa: 'thumb' });
  assert.deepEqual(got.messages, [
    'error: line 2: "--base" is an option, and lines take none: set Base, Image instruction set and Image core above',
    'error: nothing was written',
  ]);
  assert.equal(got.bytes, null);
  assert.deepEqual(page.brantixErrors, []);
});
