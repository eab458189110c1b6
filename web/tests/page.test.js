// The page as a whole: opened from a static host and from file://, the
// link that holds the question, decode and the batch box against
// brantix-cli, copying, and no request but for the page's own files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { start, runCli, messagesOf, site } = require('./support.js');

let s;
test.before(async () => {
  s = await start();
});
test.after(async () => {
  await s.stop();
});

const SITE_FILES = ['', 'index.html', 'brantix.js', 'brantix-engine.js', 'brantix-engine.wasm', 'style.css',
  'brantix.ico', 'brantix-wasm.js', 'brantix-image-engine.js', 'brantix-image-engine.wasm', 'brantix-image-wasm.js'];

// Every request the browser made is for one of the site's files (or the
// worker the page makes from its own script).
function assertOwnRequests(requests, root) {
  assert.ok(requests.length > 0);
  for (const url of requests) {
    if (url.startsWith('blob:')) continue;
    assert.ok(url.startsWith(root), `request outside the site: ${url}`);
    const name = url.slice(root.length).split('#')[0];
    assert.ok(SITE_FILES.includes(name), `request for a file that is not the site's: ${url}`);
  }
}

for (const file of [false, true]) {
  const where = file ? 'from file://' : 'from a static host';
  test(`${where}: the link's answer, the fragment kept current, only the site's own files`, async () => {
    s.requests.length = 0;
    const page = await s.open({ file, fragment: '#isa=thumb&origin=8000000&dest=8001236&m=BL' });
    const cli = runCli(['--isa', 'thumb', '8000000', '8001236', 'BL']).out.trim().split(' ');
    assert.deepEqual([await page.inputValue('#offset'), await page.inputValue('#opcode')], cli);
    assert.equal(await page.inputValue('#isa'), 'thumb');
    assert.equal(await page.inputValue('#form'), 'BL');
    await page.click('#destination');
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('A');
    const hash = await page.evaluate(() => location.hash);
    assert.equal(hash, '#isa=thumb&origin=8000000&dest=800123A&m=BL');
    // An AArch64 link with operands and a core.
    await page.evaluate(() => { location.hash = '#isa=a64&arch=armv8&origin=7100000010&dest=7100000100&m=TBNZ%20X1%20%2340'; });
    await page.waitForFunction(() => document.getElementById('operands').value === 'X1 #40');
    const a64 = runCli(['--isa', 'a64', '7100000010', '7100000100', 'TBNZ', 'X1', '#40']).out.trim().split(' ');
    assert.deepEqual([await page.inputValue('#offset'), await page.inputValue('#opcode')], a64);
    // An image chosen never reaches the link.
    await page.setInputFiles('#image', { name: 'secret.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(64) });
    await page.fill('#origin', '7100000020');
    assert.ok(!(await page.evaluate(() => location.href)).includes('secret'));
    assert.deepEqual(page.brantixErrors, []);
    const root = file ? `${pathToFileURL(site).href}/` : s.base;
    assertOwnRequests(s.requests, root);
    await page.context().close();
  });
}

// Clicks a copy button and waits until it has said "Copied". The copy is
// asynchronous and the word goes back after a while, so every text the
// button takes is recorded, however late the test looks.
async function clickCopy(page, selector) {
  await page.evaluate((sel) => {
    const button = document.querySelector(sel);
    window.copyTexts = [];
    new MutationObserver(() => window.copyTexts.push(button.textContent))
      .observe(button, { childList: true, characterData: true, subtree: true });
  }, selector);
  await page.click(selector);
  await page.waitForFunction(() => window.copyTexts.includes('Copied'));
}

test('decode: bytes, words, objdump halfwords and C bytes, and the CLI\'s refusals', async () => {
  const page = await s.open();
  const rows = [
    ['arm', '1000', 'FE0300EA'], ['arm', '1000', '0xEA0003FE'], ['arm', '1000', 'FE 03 00 EA'],
    ['arm', '8000', '0xFE, 0x03, 0x00, 0xFB'], ['thumb', '8000000', 'f001 f919'], ['thumb', '8000000', 'FEE7'],
    ['thumb', '8000000', '.inst.n 0xE7FE'], ['a64', '7100000010', '05000094'], ['a64', '7100000010', '1F2003D5'],
    ['arm', '1000', 'FE 03 00 EA 00'], ['thumb', '8000000', 'f919 f001'],
  ];
  let decoded = 0;
  for (const [isa, origin, opcode] of rows) {
    if (await page.inputValue('#isa') !== isa) await page.selectOption('#isa', isa);
    await page.fill('#decode-origin', origin);
    await page.fill('#decode-opcode', opcode);
    const run = runCli(['--isa', isa, 'decode', origin, ...opcode.split(/\s+/)]);
    const want = { result: run.status === 0 ? run.out.trim() : '', messages: messagesOf(run.err) };
    const got = {
      result: await page.textContent('#decode-result'),
      messages: await page.$$eval('#decode-messages li', (items) => items.map((i) => i.textContent)),
    };
    assert.deepEqual(got, want, `${isa} ${origin} ${opcode}`);
    if (got.result) ++decoded;
  }
  assert.equal(decoded, 8);
  assert.deepEqual(page.brantixErrors, []);
  await page.context().close();
});

test('the batch box answers each line as brantix-cli -, and copies all of it', async () => {
  const page = await s.open();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const lines = [
    '# a comment', '1000 2000', '1000 2000 BL', '', 'decode 1000 FE0300EA', '1000 2000 NOSUCH',
    '1000 5000000 BL ; far, but the window wraps', '1000', '\tFFFFFFF0 10 BLEQ',
  ].join('\n');
  await page.click('#batch-lines');
  await page.keyboard.insertText(lines);
  const run = runCli(['-'], lines);
  assert.equal(await page.textContent('#batch-answers'), run.out);
  assert.deepEqual(await page.$$eval('#batch-messages li', (items) => items.map((i) => i.textContent)),
    messagesOf(run.err));
  // Thumb changes every answer.
  await page.selectOption('#isa', 'thumb');
  const thumb = runCli(['--isa', 'thumb', '-'], lines);
  assert.equal(await page.textContent('#batch-answers'), thumb.out);
  await clickCopy(page, '#batch-copy');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), thumb.out);
  // The opcode's own copy button.
  await page.fill('#origin', '8000000');
  await page.fill('#destination', '8001236');
  await page.fill('#form', 'BL');
  await clickCopy(page, '#opcode-copy');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await page.inputValue('#opcode'));
  assert.deepEqual(page.brantixErrors, []);
  await page.context().close();
});

test('reach: the addresses a form may branch to, and the CLI\'s error just past them', async () => {
  const page = await s.open();
  await page.selectOption('#isa', 'thumb');
  await page.fill('#form', 'CBZ');
  await page.fill('#operands', 'R3');
  await page.fill('#origin', '8000');
  assert.equal(await page.textContent('#reach'), 'Reach: 8004 to 8082, a multiple of 2');
  for (const [destination, ok] of [['8082', true], ['8084', false], ['8004', true], ['8002', false]]) {
    await page.fill('#destination', destination);
    const run = runCli(['--isa', 'thumb', '8000', destination, 'CBZ', 'R3']);
    assert.equal(run.status === 0, ok, destination);
    assert.equal(await page.inputValue('#opcode'), ok ? run.out.trim().split(' ')[1] : '');
    assert.deepEqual(await page.$$eval('#messages li', (items) => items.map((i) => i.textContent)), messagesOf(run.err));
  }
  await page.selectOption('#isa', 'arm');
  await page.fill('#origin', '8000');
  assert.equal(await page.textContent('#reach'), 'Reach: FE008008 to FFFFFFFF and 0 to 2008004, a multiple of 4');
  await page.context().close();
});
