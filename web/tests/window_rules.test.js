// The calculator as the window behaves, driven by keystrokes: the fields
// when it opens, the entry rule, the offset and opcode on every change,
// the mnemonic list and what choosing from it does, the keyboard order.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { start, runCli } = require('./support.js');

let s;
let page;
test.before(async () => {
  s = await start();
});
test.after(async () => {
  await s.stop();
});
test.beforeEach(async () => {
  page = await s.open();
});
test.afterEach(async () => {
  assert.deepEqual(page.brantixErrors, []);
  await page.context().close();
});

const fields = async () => ({
  origin: await page.inputValue('#origin'),
  destination: await page.inputValue('#destination'),
  offset: await page.inputValue('#offset'),
  opcode: await page.inputValue('#opcode'),
});
const caret = (id) => page.$eval(id, (field) => [field.selectionStart, field.selectionEnd]);

test('opens with the offset and opcode empty and B chosen from the window list', async () => {
  assert.deepEqual(await fields(), { origin: '', destination: '', offset: '', opcode: '' });
  const entries = await page.$$eval('#mnemonic option', (options) => options.map((o) => o.textContent));
  // brantix-cli names the window's list, in order, when a mnemonic is unknown.
  const valid = runCli(['0', '0', 'NOSUCH']).err.match(/valid: ([^;\n]*)/)[1].split(' ');
  assert.deepEqual(entries, valid);
  assert.equal(entries.length, 31);
  assert.equal(await page.$eval('#mnemonic', (list) => list.options[list.selectedIndex].text), 'B');
  assert.equal(await page.inputValue('#isa'), 'arm');
  assert.equal(await page.inputValue('#arch'), 'armv7');
});

test('typing into one field with the other empty computes from 0', async () => {
  await page.click('#origin');
  await page.keyboard.type('1');
  assert.deepEqual(await fields(), { origin: '1', destination: '', offset: 'FFFFFFFD', opcode: 'FDFFFFEA' });
});

test('the offset and opcode follow every keystroke', async () => {
  await page.click('#origin');
  await page.keyboard.type('100');
  await page.click('#destination');
  const seen = [];
  for (const key of '200') {
    await page.keyboard.type(key);
    seen.push((await fields()).offset);
  }
  // 100 to 2, to 20, to 200.
  assert.deepEqual(seen, ['FFFFFFBE', 'FFFFFFC6', '3E']);
  assert.equal((await fields()).opcode, '3E0000EA');
  await page.fill('#origin', '200');
  await page.fill('#destination', '100');
  assert.deepEqual(await fields(), { origin: '200', destination: '100', offset: 'FFFFFFBE', opcode: 'BEFFFFEA' });
});

test('choosing a mnemonic rebuilds the opcode only, and moves the focus to it selected', async () => {
  await page.click('#origin');
  await page.keyboard.type('100');
  await page.click('#destination');
  await page.keyboard.type('200');
  await page.focus('#mnemonic');
  await page.selectOption('#mnemonic', { label: 'BL' });
  assert.deepEqual(await fields(), { origin: '100', destination: '200', offset: '3E', opcode: '3E0000EB' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'opcode');
  assert.deepEqual(await caret('#opcode'), [0, 8]);
});

test('choosing BL before anything is typed shows the opcode of an empty offset', async () => {
  await page.selectOption('#mnemonic', { label: 'BL' });
  assert.deepEqual(await fields(), { origin: '', destination: '', offset: '', opcode: '000000EB' });
  await page.selectOption('#mnemonic', { label: 'BLX' });
  assert.equal((await fields()).opcode, '000000FA');
});

test('BLX sets the H bit for a destination a halfword past the word', async () => {
  await page.selectOption('#mnemonic', { label: 'BLX' });
  await page.fill('#origin', '8000');
  await page.fill('#destination', '9002');
  const cli = runCli(['8000', '9002', 'BLX']).out.trim().split(' ');
  assert.deepEqual([(await fields()).offset, (await fields()).opcode], cli);
  assert.match(cli[1], /FB$/);
});

test('the entry rule keeps hex digits only, the caret behind the last one typed', async () => {
  await page.click('#origin');
  await page.keyboard.type('12');
  await page.keyboard.type('G');
  assert.equal(await page.inputValue('#origin'), '12');
  assert.deepEqual(await caret('#origin'), [2, 2]);
  // G typed after AB1 in AB1CD: the caret stays behind the 1.
  await page.fill('#origin', 'AB1CD');
  await page.$eval('#origin', (field) => field.setSelectionRange(3, 3));
  await page.keyboard.type('Z');
  assert.equal(await page.inputValue('#origin'), 'AB1CD');
  assert.deepEqual(await caret('#origin'), [3, 3]);
  // Lower case is upper-cased as the window's fields do.
  await page.fill('#origin', '');
  await page.keyboard.type('ab');
  assert.equal(await page.inputValue('#origin'), 'AB');
  // Pasted: 0x1F keeps 01F; blanks and signs go.
  await page.fill('#origin', '');
  await page.keyboard.insertText('0x1F');
  assert.equal(await page.inputValue('#origin'), '01F');
  assert.deepEqual(await caret('#origin'), [3, 3]);
  await page.fill('#destination', '');
  await page.click('#destination');
  await page.keyboard.insertText('-1 2+');
  assert.equal(await page.inputValue('#destination'), '12');
});

test('the offset rounds and wraps as the window does', async () => {
  // Origin, destination, offset: misaligned ties, both signed ends, digits
  // past the eighth dropped and more than 16 digits read as 0.
  const rows = [
    ['1000', '1007', 'FFFFFFFF'], ['1000', '100B', '1'], ['1000', '0FFB', 'FFFFFFFD'],
    ['80000000', '7FFFFFFF', '3FFFFFFD'], ['7FFFFFF0', '80000010', 'C0000006'],
    ['0', '100000008', '0'], ['0', '10000000000000008', 'FFFFFFFE'], ['08000', '08010', '2'],
  ];
  for (const [origin, destination, offset] of rows) {
    await page.fill('#origin', '');
    await page.fill('#destination', '');
    await page.click('#origin');
    await page.keyboard.type(origin);
    await page.click('#destination');
    await page.keyboard.type(destination);
    assert.equal((await fields()).offset, offset, `${origin} to ${destination}`);
  }
});

test('the keyboard alone reaches every control in order, and an address field selects its text', async () => {
  await page.fill('#origin', '1000');
  await page.focus('#isa');
  const order = ['isa'];
  for (let i = 0; i < 6; ++i) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(order, ['isa', 'arch', 'origin', 'destination', 'mnemonic', 'opcode', 'opcode-copy']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'origin');
  assert.deepEqual(await caret('#origin'), [0, 4]);
  // Typing replaces the selected text.
  await page.keyboard.type('2000');
  assert.equal(await page.inputValue('#origin'), '2000');
  // The list from the keyboard: the next entry is BL... after B comes BLX.
  await page.focus('#mnemonic');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#mnemonic', (list) => list.options[list.selectedIndex].text), 'BLX');
});

test('the answer is announced to screen readers, and every control has a label', async () => {
  await page.fill('#origin', '1000');
  await page.fill('#destination', '2000');
  assert.equal(await page.textContent('#announce'), 'Offset 3FE, opcode FE0300EA');
  assert.equal(await page.getAttribute('#announce', 'aria-live'), 'polite');
  const names = {
    Origin: '#origin', Destination: '#destination', Mnemonic: '#mnemonic', Offset: '#offset',
    Opcode: '#opcode', 'Instruction set': '#isa', Core: '#arch', Image: '#image', Base: '#base',
    Destinations: '#destinations', 'Patch lines': '#patch-lines',
  };
  for (const [name, selector] of Object.entries(names)) {
    const labelled = page.getByLabel(name, { exact: true });
    const ids = await labelled.evaluateAll((nodes) => nodes.map((n) => n.id));
    assert.ok(ids.includes(selector.slice(1)), `${name}: ${ids}`);
  }
});
