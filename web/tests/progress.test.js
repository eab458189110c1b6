// Work on a large image: find's bar shows the share of the image searched
// and patch's the share of its lines checked (real fractions, rising to
// the whole), the status line saying it at each quarter; Cancel during a
// find or a patch ends the work, says so, offers no download, and the
// page goes on working on the same file.
//
// Cancel is pressed from inside the page the moment the work is seen under
// way (a bar between 0 and its end, or the status naming the work), before
// the worker's answer can come: a click from outside would race it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, runCli, messagesOf } = require('./support.js');

let s;
let page;
let dir;
const SIZE = 256 * 1024 * 1024;
test.before(async () => {
  dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'brantix-progress-'));
  // Zeros, sparse on disk, with one BL (A32, from 0xC000000 to 0xC001000)
  // near the end.
  const file = path.join(dir, 'large.bin');
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, SIZE);
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, Buffer.from([0xFE, 0x03, 0x00, 0xEB]), 0, 4, 0xC000000);
  fs.closeSync(fd);
  s = await start();
  page = await s.open();
});
test.after(async () => {
  await s.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function chooseLarge() {
  await page.setInputFiles('#image', []);
  await page.setInputFiles('#image', path.join(dir, 'large.bin'));
  await page.waitForFunction(() => /^Read /.test(document.getElementById('image-status').textContent), null,
    { timeout: 120000 });
  await page.selectOption('#image-isa', 'arm');
}

const done = (pattern) => page.waitForFunction((source) => document.getElementById('cancel').hidden
  && new RegExp(source).test(document.getElementById('image-status').textContent), pattern, { timeout: 120000 });

// What the bar and the status line show while the page works.
function watch() {
  return page.evaluate(() => {
    const bar = document.getElementById('progress');
    const status = document.getElementById('image-status');
    for (const observer of window.watching || []) observer.disconnect();
    window.seen = { bar: [], status: [] };
    window.watching = [new MutationObserver(() => {
      if (bar.hasAttribute('value')) window.seen.bar.push([bar.value, bar.max, bar.getAttribute('aria-valuetext')]);
    }), new MutationObserver(() => window.seen.status.push(status.textContent))];
    window.watching[0].observe(bar, { attributes: true, attributeFilter: ['value'] });
    window.watching[1].observe(status, { childList: true, characterData: true, subtree: true });
  });
}

// Cancel, clicked from the page the moment `when` holds.
function cancelWhen(when) {
  return page.evaluate((source) => {
    const bar = document.getElementById('progress');
    const status = document.getElementById('image-status');
    const holds = new Function('bar', 'status', `return ${source};`);
    const observer = new MutationObserver(() => {
      if (!holds(bar, status)) return;
      observer.disconnect();
      window.cancelledAt = bar.hasAttribute('value') ? bar.value / bar.max : null;
      document.getElementById('cancel').click();
    });
    observer.observe(document.getElementById('image-section'),
      { attributes: true, childList: true, characterData: true, subtree: true });
  }, when);
}

const hits = () => page.$$eval('#find-hits li span', (items) => items.map((i) => i.textContent));

test('find on a large image shows the share searched, announced at each quarter', async () => {
  await chooseLarge();
  await watch();
  await page.fill('#destinations', 'C001000');
  await page.click('#find');
  await done('found\\.');
  const cli = runCli(['--isa', 'arm', 'find', path.join(dir, 'large.bin'), 'C001000']);
  assert.deepEqual(await hits(), cli.out.split('\n').filter(Boolean));
  assert.equal((await hits()).length, 1);
  const seen = await page.evaluate(() => window.seen);
  // Every 4 MiB step of the 256 MiB: values rising to the whole.
  assert.ok(seen.bar.length >= 60, `${seen.bar.length} values`);
  for (let i = 0; i < seen.bar.length; ++i) {
    const [value, max, text] = seen.bar[i];
    assert.equal(max, SIZE);
    assert.equal(text, `${Math.floor((value / max) * 100)}%`);
    if (i > 0) assert.ok(value > seen.bar[i - 1][0], `value ${i} does not rise`);
  }
  assert.equal(seen.bar[seen.bar.length - 1][0], SIZE);
  assert.deepEqual(seen.status.filter(Boolean), ['Finding in large.bin…', 'Finding in large.bin… 25%',
    'Finding in large.bin… 50%', 'Finding in large.bin… 75%', '1 found.']);
});

test('Cancel during a find ends it; the page says so and finds again after', async () => {
  await chooseLarge();
  await page.fill('#destinations', 'C001000');
  await cancelWhen("/^Finding/.test(status.textContent) && bar.hasAttribute('value') && bar.value > 0 && bar.value < bar.max");
  await page.click('#find');
  await done('^Cancelled\\.$');
  const at = await page.evaluate(() => window.cancelledAt);
  assert.ok(at > 0 && at < 1, `cancelled at ${at}`);
  assert.deepEqual(await hits(), []);
  assert.deepEqual(await page.$$eval('#image-messages li', (items) => items.length), 0);
  assert.equal(await page.$eval('#progress', (bar) => bar.hidden), true);
  assert.equal(await page.$eval('#find', (button) => button.disabled), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
  // The same file, found in again from the keyboard.
  await page.keyboard.press('Enter');
  await done('found\\.');
  assert.equal((await hits()).length, 1);
  assert.deepEqual(page.brantixErrors, []);
});

// Many lines, each a BL at its own place in the zeros.
const manyLines = (count) => Array.from({ length: count },
  (_, i) => `${(0x100000 + i * 8).toString(16)} ${(0x200000 + i * 8).toString(16)} BL\n`).join('');

// Pasted: a user does not type thousands of lines.
const paste = (text) => page.$eval('#patch-lines', (area, value) => { area.value = value; }, text);

test('patch on a large image shows the share of its lines checked', async () => {
  await chooseLarge();
  const lines = manyLines(20000);
  await paste(lines);
  await page.selectOption('#patch-output', 'ips32');
  await watch();
  await page.click('#patch');
  await done('^Patched');
  const seen = await page.evaluate(() => window.seen);
  assert.ok(seen.bar.length >= 50, `${seen.bar.length} values`);
  for (let i = 0; i < seen.bar.length; ++i) {
    assert.equal(seen.bar[i][1], lines.length);
    if (i > 0) assert.ok(seen.bar[i][0] > seen.bar[i - 1][0], `value ${i} does not rise`);
  }
  assert.equal(seen.bar[seen.bar.length - 1][0], lines.length);
  assert.deepEqual(seen.status.filter((t) => t.includes('%')),
    ['Patching large.bin… 25%', 'Patching large.bin… 50%', 'Patching large.bin… 75%']);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#patch-download')]);
  const out = path.join(dir, 'many.ips');
  const cli = runCli(['patch', '-o', out, '--format', 'ips32', path.join(dir, 'large.bin')], lines);
  assert.equal(cli.status, 0, cli.err);
  assert.deepEqual(fs.readFileSync(await download.path()), fs.readFileSync(out));
});

test('a patched large image shows the share written after its lines', async () => {
  await chooseLarge();
  await page.fill('#patch-lines', 'C000000 C002000 BL = FE0300EB\n');
  await page.selectOption('#patch-output', '');
  await watch();
  await page.click('#patch');
  await done('^Patched');
  const seen = await page.evaluate(() => window.seen);
  // 16 MiB steps of the 256 MiB, after the line's own.
  const writing = seen.bar.filter(([, max]) => max === SIZE);
  assert.equal(writing.length, 16);
  writing.forEach(([value], i) => assert.equal(value, (i + 1) * 16 * 1024 * 1024));
  assert.deepEqual(seen.status.filter(Boolean), ['Patching large.bin…', 'Writing the patched large.bin…',
    'Writing the patched large.bin… 25%', 'Writing the patched large.bin… 50%',
    'Writing the patched large.bin… 75%', 'Patched: patched-large.bin is ready to download.']);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#patch-download')]);
  const out = path.join(dir, 'patched.bin');
  const cli = runCli(['patch', '-o', out, path.join(dir, 'large.bin')], 'C000000 C002000 BL = FE0300EB\n');
  assert.equal(cli.status, 0, cli.err);
  assert.ok(fs.readFileSync(await download.path()).equals(fs.readFileSync(out)));
  fs.rmSync(out);
});

test('Cancel during a patch ends it with no download; the next patch is brantix-cli\'s', async () => {
  await chooseLarge();
  await paste(manyLines(20000));
  await page.selectOption('#patch-output', 'ips32');
  await cancelWhen("/^Patching/.test(status.textContent) && bar.hasAttribute('value') && bar.value > 0 && bar.value < bar.max");
  await page.click('#patch');
  await done('^Cancelled\\.$');
  assert.equal(await page.$eval('#patch-download', (a) => a.hidden), true);
  assert.equal(await page.textContent('#patch-report'), '');
  assert.equal(await page.$eval('#patch', (button) => button.disabled), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'patch');
  const at = await page.evaluate(() => window.cancelledAt);
  assert.ok(at > 0 && at < 1, `cancelled at ${at}`);

  await page.fill('#patch-lines', 'C000000 C002000 BL = FE0300EB\n');
  await page.click('#patch');
  await done('^Patched');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#patch-download')]);
  const out = path.join(dir, 'cli.ips');
  const cli = runCli(['patch', '-o', out, '--format', 'ips32', path.join(dir, 'large.bin')],
    'C000000 C002000 BL = FE0300EB\n');
  assert.equal(cli.status, 0, cli.err);
  assert.deepEqual(messagesOf(cli.err), []);
  assert.deepEqual(fs.readFileSync(await download.path()), fs.readFileSync(out));
  assert.deepEqual(page.brantixErrors, []);
});
