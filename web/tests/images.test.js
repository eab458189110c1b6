// Find and patch in the page on the image tests' own ELF and NSO files:
// the hits are brantix-cli find's, every download is byte for byte what
// brantix-cli patch writes, and a bad line or a bad file gives the CLI's
// message and no download.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runCli, messagesOf, writeFixtures, openOverFixtures, closeOverFixtures } = require('./support.js');
const { imageHelpers } = require('./image_helpers.js');

let s;
let page;
let dir;
test.before(async () => {
  ({ s, page, dir } = await openOverFixtures((dir) => {
  // A truncated ELF file and an NSO whose text segment lies past its end.
  fs.writeFileSync(path.join(dir, 'short.elf'), fs.readFileSync(path.join(dir, 'mixed_arm.elf')).subarray(0, 200));
  const nso = Buffer.from(fs.readFileSync(path.join(dir, 'main.nso')));
  nso.writeUInt32LE(0xFFFFFF00, 0x10);
  fs.writeFileSync(path.join(dir, 'hostile.nso'), nso);
  }));
  ({ messages, choose, find, cliFind, patch, cliPatch } = imageHelpers(page, dir));
});
test.after(() => closeOverFixtures(s, dir));

let messages, choose, find, cliFind, patch, cliPatch;

test('find lists brantix-cli find\'s hits in ELF files, an NSO and a raw image', async () => {
  const rows = [
    ['mixed_arm.elf', ['B00F05', 'A04010'], {}],
    ['mixed_arm.elf', ['A04010'], { isa: 'thumb' }],
    ['mixed_a64.elf', ['7100000010', '7100000030'], {}],
    ['main.nso', ['7100000010'], { base: '7100000000' }],
    ['main.nso', ['10'], {}],
    ['mixed_arm.o', ['0'], { isa: 'arm' }],
  ];
  let found = 0;
  for (const [name, destinations, options] of rows) {
    const want = cliFind(name, destinations, options);
    const got = await find(name, destinations, options);
    assert.deepEqual(got, want, `${name} ${destinations}`);
    found += got.hits.length;
  }
  assert.ok(found >= 6, `only ${found} hits in all`);
  // Each hit has its own copy button.
  const { hits } = await find('main.nso', ['10']);
  assert.equal(hits.length, 2);
  assert.equal(await page.$$eval('#find-hits li button', (b) => b.length), 2);
});

test('a bad file gives brantix-cli\'s message', async () => {
  for (const [name, options] of [['short.elf', {}], ['hostile.nso', { base: '7100000000' }]]) {
    const want = cliFind(name, ['1000'], options);
    assert.equal(want.hits.length, 0);
    assert.ok(want.messages.length > 0);
    assert.deepEqual(await find(name, ['1000'], options), want, name);
  }
});

test('patch downloads what brantix-cli patch writes, image and patch files alike', async () => {
  const rows = [
    ['mixed_arm.elf', 'A04010 A04100 BL\nB00F04 B00F40 B.W\n', {}],
    // Over a BL and a BLX: a NOP after the BEQ.N, the BNE as wide as the BLX.
    ['mixed_arm.elf', 'B00F06 B00F10 BEQ.N\nB00F0A B00F12 BNE\n', {}],
    ['mixed_a64.elf', '7100000010 7100000100 BL\n', {}],
    ['main.nso', '7100000010 7100000028 = 1F2003D5\n7100000020 7100000040 BL\n', { base: '7100000000' }],
  ];
  let downloads = 0;
  for (const [name, lines, options] of rows) {
    for (const format of ['', 'ips', 'ips32', 'pchtxt']) {
      const want = cliPatch(name, lines, format, options);
      const got = await patch(name, lines, format, options);
      assert.deepEqual(got.bytes, want.bytes, `${name} ${format || 'image'}`);
      assert.equal(got.report, want.report, `${name} ${format || 'image'}`);
      // A refusal that names brantix-cli's options is worded for the page
      // (page_words.test.js); the rest are the CLI's words.
      if (got.bytes || !want.messages.some((m) => m.includes('--'))) {
        assert.deepEqual(got.messages, want.messages, `${name} ${format || 'image'}`);
      } else {
        assert.deepEqual(got.messages.slice(-1), ['error: nothing was written'], `${name} ${format || 'image'}`);
      }
      if (got.bytes) {
        ++downloads;
        // A module's IPS32 is named as the loader looks it up: by build ID.
        const stem = name.replace(/\..*$/, '');
        assert.equal(got.name, !format ? `patched-${name}`
          : format === 'pchtxt' ? `${stem}.pchtxt`
            : format === 'ips32' && name === 'main.nso' ? 'A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3.ips'
              : `${stem}.ips`);
      }
    }
  }
  // Refused: a pchtxt for an ELF file (no build ID), and an NSO written
  // whole or as IPS.
  assert.equal(downloads, 11);
  // The image itself is untouched: patching again from it gives the same.
  const again = await patch('mixed_arm.elf', 'A04010 A04100 BL\n', '');
  assert.deepEqual(again.bytes, cliPatch('mixed_arm.elf', 'A04010 A04100 BL\n', '').bytes);
});

test('a bad line or a bad file gives brantix-cli\'s message and no download', async () => {
  const rows = [
    ['mixed_arm.elf', 'A04010 A04100 BL = 00000000\n', {}],
    ['mixed_arm.elf', 'A04010 A04100 BL\nA04018 A04100 BL\nnonsense\n', {}],
    ['mixed_arm.elf', 'A04010 FFA04100 BL\n', {}],
    ['short.elf', 'A04010 A04100 BL\n', {}],
    ['hostile.nso', '7100000010 7100000028\n', { base: '7100000000' }],
  ];
  for (const [name, lines, options] of rows) {
    const want = cliPatch(name, lines, '', options);
    assert.equal(want.bytes, null, name);
    const got = await patch(name, lines, '', options);
    assert.deepEqual(got, { ...want, bytes: null }, `${name}: ${lines}`);
  }
});

test('a file too large for the page is refused before it is read', async () => {
  const big = path.join(dir, 'big.bin');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 600 * 1024 * 1024);
  await page.setInputFiles('#image', big);
  assert.deepEqual(await messages(),
    ['error: big.bin is 600.0 MiB; the page holds images up to 512.0 MiB: use brantix-cli for it']);
  await page.click('#find');
  assert.deepEqual(await messages(), ['error: choose an image first']);
  assert.deepEqual(page.brantixErrors, []);
});

test('the image room\'s reading of a file: its kind and segments, as readelf lists them', async () => {
  await choose('mixed_arm.elf');
  await page.waitForFunction(() => document.getElementById('image-summary').textContent.includes('LOAD'));
  const lines = (await page.textContent('#image-summary')).trim().split('\n');
  assert.equal(lines[0], 'ELF32 little-endian arm, states from mapping symbols');
  const loads = require('node:child_process').execFileSync('readelf', ['-lW', path.join(dir, 'mixed_arm.elf')],
    { encoding: 'utf8' }).split('\n').filter((line) => /^\s+LOAD/.test(line)).map((line) => line.trim().split(/\s+/));
  assert.equal(lines.length - 1, loads.length);
  loads.forEach((load, i) => {
    const [, offset, vaddr, , , memsz] = load;
    const first = BigInt(vaddr);
    assert.equal(lines[i + 1].split(' ')[1], `${first.toString(16).toUpperCase()}-${(first + BigInt(memsz)).toString(16).toUpperCase()}`);
    assert.ok(lines[i + 1].endsWith(` file ${BigInt(offset).toString(16).toUpperCase()}`), lines[i + 1]);
  });
  await choose('main.nso', { base: '7100000000' });
  await page.waitForFunction(() => document.getElementById('image-summary').textContent.includes('7100000000-'));
  assert.match(await page.textContent('#image-summary'), /^NSO a64, no states in the file, build ID A0A1A2A3/);
  assert.match(await page.textContent('#image-summary'), /text 7100000000-7100001000 R-X module 0 LZ4/);
  await choose('short.elf');
  await page.waitForFunction(() => document.getElementById('image-summary').textContent !== '');
  const cli = messagesOf(runCli(['find', 'short.elf', '0'], '', dir).err)[0];
  assert.ok(cli.includes(await page.textContent('#image-summary')), `${cli} / ${await page.textContent('#image-summary')}`);
});

test('Base belongs to the file it was typed for: a file that places itself, or of the other kind, clears it', async () => {
  fs.writeFileSync(path.join(dir, 'rom.gba'), Buffer.alloc(0x1000));
  fs.writeFileSync(path.join(dir, 'rom2.gba'), Buffer.alloc(0x2000));
  fs.copyFileSync(path.join(dir, 'main.nso'), path.join(dir, 'other.nso'));
  fs.copyFileSync(path.join(dir, 'mixed_arm.elf'), path.join(dir, 'v7.elf'));
  const fixtures = writeFixtures();
  for (const name of ['arm64.macho', 'fat.macho', 'plain.nds']) fs.copyFileSync(path.join(fixtures, name), path.join(dir, name));
  fs.rmSync(fixtures, { recursive: true, force: true });
  const cleared = (name, why) => `Read ${name}. Base cleared: ${why}.`;
  // [file chosen, Base then, the status, Base typed for it]
  const steps = [
    ['rom.gba', '', 'Read rom.gba.', '8000000'],
    ['rom2.gba', '8000000', 'Read rom2.gba.', null],
    ['v7.elf', '', cleared('v7.elf', 'an ELF file gives its own addresses'), '8000000'],
    // Typed while an ELF file was open: meant for the next raw image.
    ['rom.gba', '8000000', 'Read rom.gba.', null],
    ['main.nso', '', cleared('main.nso', 'it was set for a raw image'), '7100000000'],
    ['other.nso', '7100000000', 'Read other.nso.', null],
    ['rom2.gba', '', cleared('rom2.gba', 'it was set for an NSO module'), '8000000'],
    ['arm64.macho', '', cleared('arm64.macho', 'a Mach-O file gives its own addresses'), '8000000'],
    ['fat.macho', '', cleared('fat.macho', 'a Mach-O file gives its own addresses'), '2000000'],
    ['plain.nds', '', cleared('plain.nds', 'a DS ROM gives its own addresses'), null],
  ];
  const status = () => page.textContent('#image-status');
  // Typed, and the file read again with it.
  const typeBase = async (value) => {
    await page.$eval('#image-status', (line) => { line.textContent = ''; });
    await page.fill('#base', value);
    await page.press('#base', 'Tab');
    await page.waitForFunction(() => /^Read /.test(document.getElementById('image-status').textContent));
  };
  for (const [name, base, said, typed] of steps) {
    await page.setInputFiles('#image', path.join(dir, name));
    await page.waitForFunction((file) => document.getElementById('image-status').textContent.startsWith(`Read ${file}.`)
      && document.getElementById('image-summary').textContent !== '', name);
    assert.equal(await page.inputValue('#base'), base, name);
    assert.equal(await status(), said, name);
    if (typed !== null) await typeBase(typed);
  }
  // A ROM's base, then an ELF file: Find works at once.
  await page.setInputFiles('#image', path.join(dir, 'rom.gba'));
  await page.waitForFunction(() => document.getElementById('image-status').textContent === 'Read rom.gba.');
  await typeBase('8000000');
  await page.setInputFiles('#image', path.join(dir, 'v7.elf'));
  await page.waitForFunction(() => document.getElementById('image-status').textContent.startsWith('Read v7.elf.'));
  await page.fill('#destinations', 'B00F05 A04010');
  await page.click('#find');
  await page.waitForFunction(() => / found\.$/.test(document.getElementById('image-status').textContent));
  const hits = await page.$$eval('#find-hits li span', (items) => items.map((i) => i.textContent));
  assert.deepEqual({ hits, messages: await messages() }, cliFind('v7.elf', ['B00F05', 'A04010']));
  assert.ok(hits.length > 0);
  assert.deepEqual(page.brantixErrors, []);
});
