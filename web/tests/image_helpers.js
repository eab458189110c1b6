// Find and patch as a user drives them in the page, and the same asked of
// brantix-cli: the image tests' shared steps. options: base, isa, arch, slice,
// part ('arm7', or an ARM9 overlay's ID), and for find calls, count, veneers.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { runCli, messagesOf } = require('./support.js');

function imageHelpers(page, dir) {
  const messages = () => page.$$eval('#image-messages li', (items) => items.map((i) => i.textContent));

  const read = () => page.waitForFunction(() => /^Read /.test(document.getElementById('image-status').textContent)
    && document.getElementById('image-summary').textContent !== '');

  // The file chosen; then its base typed, as a user does once it is read
  // (the page may clear the last file's), and the part asked for, once
  // the page offers it.
  async function choose(name, options = {}) {
    await page.selectOption('#image-isa', options.isa || '');
    await page.selectOption('#image-arch', options.arch || '');
    // Emptied first: the same file chosen again is no change to the input.
    await page.setInputFiles('#image', []);
    await page.setInputFiles('#image', path.join(dir, name));
    await read();
    if (await page.inputValue('#base') !== (options.base || '')) {
      await page.$eval('#image-status', (status) => { status.textContent = ''; });
      await page.fill('#base', options.base || '');
      await page.press('#base', 'Tab');
      await read();
    }
    for (const [selector, value] of [['#image-slice', options.slice], ['#image-part', options.part]]) {
      if (value !== undefined) await page.selectOption(selector, value);
    }
  }

  async function find(name, destinations, options = {}) {
    await choose(name, options);
    await page.fill('#destinations', destinations.join(' '));
    await page.setChecked('#find-calls', !!options.calls);
    await page.setChecked('#find-count', !!options.count);
    await page.setChecked('#find-veneers', !!options.veneers);
    await page.click('#find');
    await page.waitForFunction(() => document.getElementById('cancel').hidden
      && /found\.|failed\.|Counted\./.test(document.getElementById('image-status').textContent));
    const hits = await page.$$eval('#find-hits li span', (items) => items.map((i) => i.textContent));
    return { hits, messages: await messages() };
  }

  function choiceArgs(options) {
    const args = [];
    if (options.slice) args.push('--slice', options.slice);
    if (options.part === 'arm7') args.push('--arm7');
    else if (options.part && options.part !== 'arm9') args.push('--overlay', options.part);
    return args;
  }

  function cliFind(name, destinations, options = {}) {
    const args = choiceArgs(options);
    if (options.isa) args.push('--isa', options.isa);
    if (options.arch) args.push('--arch', options.arch);
    if (options.base) args.push('--base', options.base);
    if (options.calls) args.push('--calls');
    if (options.count) args.push('--count');
    if (options.veneers) args.push('--through-veneers');
    const run = runCli([...args, 'find', name, ...destinations], '', dir);
    return { hits: run.out.split('\n').filter(Boolean), messages: messagesOf(run.err) };
  }

  async function patch(name, lines, format, options = {}) {
    await choose(name, options);
    await page.fill('#patch-lines', lines);
    await page.selectOption('#patch-output', format);
    await page.click('#patch');
    await page.waitForFunction(() => document.getElementById('cancel').hidden
      && /Patched|Nothing/.test(document.getElementById('image-status').textContent));
    const got = { report: await page.textContent('#patch-report'), messages: await messages(), bytes: null };
    if (!(await page.$eval('#patch-download', (a) => a.hidden))) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#patch-download')]);
      got.bytes = fs.readFileSync(await download.path());
      got.name = download.suggestedFilename();
    }
    return got;
  }

  function cliPatch(name, lines, format, options = {}) {
    const out = path.join(dir, 'cli-output');
    fs.rmSync(out, { force: true });
    const args = choiceArgs(options);
    if (options.isa) args.push('--isa', options.isa);
    if (options.arch) args.push('--arch', options.arch);
    if (options.base) args.push('--base', options.base);
    args.push('patch', '-o', out);
    if (format) args.push('--format', format);
    const run = runCli([...args, name], lines, dir);
    const bytes = run.status === 0 ? fs.readFileSync(out) : null;
    fs.rmSync(out, { force: true });
    // A message naming the output names the page's own file.
    const stem = name.replace(/\.[^.]*$/, '');
    const shown = format ? `${stem}.${format === 'pchtxt' ? 'pchtxt' : 'ips'}` : `patched-${name}`;
    return { report: run.out, messages: messagesOf(run.err.split(out).join(shown)), bytes };
  }

  return { messages, choose, find, cliFind, patch, cliPatch };
}

module.exports = { imageHelpers };
