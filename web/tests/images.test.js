// Find and patch in the page on the image tests' own ELF and NSO files:
// the hits are brantix-cli find's, every download is byte for byte what
// brantix-cli patch writes, and a bad line or a bad file gives the CLI's
// message and no download.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, runCli, messagesOf, writeFixtures } = require('./support.js');
const { imageHelpers } = require('./image_helpers.js');

let s;
let page;
let dir;
test.before(async () => {
  dir = writeFixtures();
  // A truncated ELF file and an NSO whose text segment lies past its end.
  fs.writeFileSync(path.join(dir, 'short.elf'), fs.readFileSync(path.join(dir, 'mixed_arm.elf')).subarray(0, 200));
  const nso = Buffer.from(fs.readFileSync(path.join(dir, 'main.nso')));
  nso.writeUInt32LE(0xFFFFFF00, 0x10);
  fs.writeFileSync(path.join(dir, 'hostile.nso'), nso);
  s = await start();
  page = await s.open();
  ({ messages, choose, find, cliFind, patch, cliPatch } = imageHelpers(page, dir));
});
test.after(async () => {
  await s.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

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
  for (const [name, options] of [['short.elf', {}], ['hostile.nso', { base: '7100000000' }], ['mixed_arm.elf', { base: '1000' }]]) {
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
      assert.deepEqual(got.messages, want.messages, `${name} ${format || 'image'}`);
      if (got.bytes) {
        ++downloads;
        assert.equal(got.name, format ? `${name.replace(/\..*$/, '')}.${format === 'pchtxt' ? 'pchtxt' : 'ips'}` : `patched-${name}`);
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
