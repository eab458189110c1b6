// Mach-O files (thin and fat) and DS ROMs in the page: the slice and part
// lists shown only for such a file, labelled and reached from the
// keyboard; find (with its options) and patch equal to brantix-cli's for
// the part chosen; a bad file gives the CLI's message and no download.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openOverFixtures, closeOverFixtures } = require('./support.js');
const { imageHelpers } = require('./image_helpers.js');

let s;
let page;
let dir;
let h;

// The DS header's check value (CRC-16, reflected 0xA001, from FFFF) over
// its first 0x15E bytes, kept at 0x15E.
function fixNdsCrc(rom) {
  let crc = 0xFFFF;
  for (let i = 0; i < 0x15E; ++i) {
    crc ^= rom[i];
    for (let bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >>> 1) ^ 0xA001 : crc >>> 1;
  }
  rom.writeUInt16LE(crc, 0x15E);
}

test.before(async () => {
  ({ s, page, dir } = await openOverFixtures((dir) => {
  // A thin Mach-O cut inside its load commands; a fat file whose table
  // lists more slices than it holds; a ROM whose overlay table size is no
  // whole number of entries (its header's check value made right).
  fs.writeFileSync(path.join(dir, 'short.macho'), fs.readFileSync(path.join(dir, 'arm64.macho')).subarray(0, 100));
  const fat = Buffer.from(fs.readFileSync(path.join(dir, 'fat.macho')));
  fat.writeUInt32BE(0x10000, 4);
  fs.writeFileSync(path.join(dir, 'hostile.macho'), fat);
  const rom = Buffer.from(fs.readFileSync(path.join(dir, 'plain.nds')));
  rom.writeUInt32LE(0x21, 0x54);
  fixNdsCrc(rom);
  fs.writeFileSync(path.join(dir, 'hostile.nds'), rom);
  }));
  h = imageHelpers(page, dir);
});
test.after(() => closeOverFixtures(s, dir));

const visible = (selector) => page.$eval(selector, (node) => !node.hidden && node.getClientRects().length > 0);
const options = (selector) => page.$$eval(`${selector} option`, (items) => items.map((o) => o.textContent));

test('the slice and part lists are there only for a file that has them', async () => {
  const rows = [
    ['mixed_arm.elf', [], []],
    ['arm64.macho', [], []],
    ['fat.macho', ['armv7', 'arm64'], []],
    ['plain.nds', [], ['ARM9', 'ARM7', 'ARM9 overlay 0', 'ARM9 overlay 1', 'ARM9 overlay 5']],
    ['main.nso', [], []],
  ];
  for (const [name, slices, parts] of rows) {
    await h.choose(name);
    for (const [selector, label, want] of [['#image-slice', 'Slice', slices], ['#image-part', 'DS part', parts]]) {
      assert.equal(await visible(selector), want.length > 0, `${name} ${selector}`);
      assert.equal(await visible(`label[for="${selector.slice(1)}"]`), want.length > 0, `${name} ${selector} label`);
      if (!want.length) continue;
      assert.deepEqual(await options(selector), want, name);
      assert.equal(await page.textContent(`label[for="${selector.slice(1)}"]`), label);
    }
  }
  // A fat file is read in the first ARM slice until another is chosen.
  await h.choose('fat.macho');
  assert.match(await page.textContent('#image-summary'), /^Mach-O armv7 arm,/);
  // From the keyboard: Tab from the image's core reaches the list, and the
  // arrow keys choose in it.
  await page.focus('#image-arch');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'image-slice');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => /^Mach-O arm64 a64,/.test(document.getElementById('image-summary').textContent));
  await h.choose('plain.nds');
  await page.focus('#image-arch');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'image-part');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => /^DS ROM, ARM7 arm,/.test(document.getElementById('image-summary').textContent));
  // Back to a file without parts: the lists go, and find takes no choice.
  const got = await h.find('mixed_arm.elf', ['A04010']);
  assert.deepEqual(got, h.cliFind('mixed_arm.elf', ['A04010']));
  assert.equal(await visible('#image-part'), false);
});

test('find in Mach-O slices and DS parts, with find\'s options, lists brantix-cli find\'s hits', async () => {
  const macho64 = ['1000003A4', '10000039C', '1000003B0'];
  const macho32 = ['200C', '201C', '201E'];
  const ds9 = ['2000800', '2000810'];
  const rows = [
    ['arm64.macho', macho64, {}],
    ['armv7.macho', macho32, {}],
    ['armv7.macho', macho32, { calls: true }],
    ['fat.macho', macho64, { slice: 'arm64' }],
    ['fat.macho', macho32, { slice: 'armv7' }],
    ['fat.macho', macho32, { slice: 'armv7', count: true }],
    ['plain.nds', ds9, {}],
    ['packed.nds', ds9, {}],
    ['packed.nds', ds9, { count: true, calls: true }],
    ['plain.nds', ['2380008', '2380004'], { part: 'arm7' }],
    ['plain.nds', ['2100048'], { part: '1' }],
    ['plain.nds', ['2100048'], { part: '1', veneers: true }],
  ];
  let found = 0;
  for (const [name, destinations, options] of rows) {
    const want = h.cliFind(name, destinations, options);
    const got = await h.find(name, destinations, options);
    assert.deepEqual(got, want, `${name} ${destinations} ${JSON.stringify(options)}`);
    if (!options.count) found += got.hits.length;
  }
  assert.ok(found >= 15, `only ${found} hits in all`);
});

test('patch in Mach-O slices and DS parts downloads what brantix-cli patch writes', async () => {
  const rows = [
    ['arm64.macho', '100000390 1000003A4 BL\n', {}],
    ['fat.macho', '2014 201E BL\n', { slice: 'armv7' }],
    ['fat.macho', '10000038C 1000003B0 BL\n', { slice: 'arm64' }],
    ['packed.nds', '2100008 2100040 BL\n', { part: '1' }],
    ['plain.nds', '2380004 2380008 B\n', { part: 'arm7' }],
  ];
  let downloads = 0;
  for (const [name, lines, options] of rows) {
    for (const format of ['', 'ips']) {
      const want = h.cliPatch(name, lines, format, options);
      const got = await h.patch(name, lines, format, options);
      const what = `${name} ${JSON.stringify(options)} ${format || 'image'}`;
      assert.deepEqual(got.bytes, want.bytes, what);
      assert.equal(got.report, want.report, what);
      assert.deepEqual(got.messages, want.messages, what);
      if (got.bytes) ++downloads;
    }
  }
  assert.equal(downloads, 10);
});

test('a bad Mach-O or DS file, or a part patch may not write, gives brantix-cli\'s message and no download', async () => {
  const rows = [
    ['short.macho', '100000390 1000003A4 BL\n', {}],
    ['hostile.macho', '2014 201E BL\n', {}],
    ['hostile.nds', '2000000 2000800 B\n', {}],
    ['packed.nds', '2005000 2000000 B\n', {}],
    ['plain.nds', '2380000 2380010 BLX\n', { part: 'arm7' }],
  ];
  for (const [name, lines, options] of rows) {
    const want = h.cliPatch(name, lines, '', options);
    assert.equal(want.bytes, null, name);
    assert.ok(want.messages.length > 0, name);
    const got = await h.patch(name, lines, '', options);
    assert.deepEqual(got, { ...want, bytes: null }, `${name}: ${lines}`);
    assert.equal(await page.$eval('#patch-download', (a) => a.hidden), true);
  }
  for (const name of ['short.macho', 'hostile.macho', 'hostile.nds']) {
    const want = h.cliFind(name, ['2000000']);
    assert.equal(want.hits.length, 0);
    assert.deepEqual(await h.find(name, ['2000000']), want, name);
  }
  assert.deepEqual(page.brantixErrors, []);
});
