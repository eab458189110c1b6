// The page's benchmarks, in the system's Chromium as a user runs it:
// load to interactive from file://, one keystroke's handling, and find
// over a 64 MiB image against `taskset -c 0 brantix-cli find` on the same
// file. Run by bench/page_bench.sh, which builds what it needs.
'use strict';

const { chromium } = require('playwright-core');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const [site, cli] = process.argv.slice(2);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

async function main() {
  const browser = await chromium.launch({
    executablePath: spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const url = pathToFileURL(path.join(site, 'index.html')).href;

  // The site from a static host on loopback, files only, as any host serves it.
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(site, name === '/' ? 'index.html' : name);
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const httpUrl = `http://127.0.0.1:${server.address().port}/index.html`;

  // The browser's own floor: a page of one line and one deferred script
  // that marks itself ready, from file://.
  const floor = fs.mkdtempSync(path.join(os.tmpdir(), 'brantix-floor-'));
  fs.writeFileSync(path.join(floor, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"><title>floor</title>'
    + '<script src="ready.js" defer></script></head><body><p>floor</p></body></html>');
  fs.writeFileSync(path.join(floor, 'ready.js'),
    "performance.mark('brantix-ready'); document.body.dataset.ready = 'true';");
  const floorUrl = pathToFileURL(path.join(floor, 'index.html')).href;

  // Load to interactive: navigation start to the page's ready mark.
  for (const [where, address] of [['file://', url], ['http, loopback', httpUrl],
    ['file://, an empty page for the floor', floorUrl]]) {
    const loads = [];
    for (let i = 0; i < 15; ++i) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(address);
      await page.waitForSelector('body[data-ready="true"]');
      loads.push(await page.evaluate(() => performance.getEntriesByName('brantix-ready')[0].startTime));
      await context.close();
    }
    console.log(`load to interactive (${where}, 15 loads): median ${ms(median(loads))}, max ${ms(Math.max(...loads))}`);
  }
  server.close();
  fs.rmSync(floor, { recursive: true, force: true });

  // A keystroke: from the input event to the answer written, and to the
  // next frame painted.
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  await page.evaluate(() => {
    window.keyTimes = [];
    window.frameTimes = [];
    window.addEventListener('input', () => { window.keyStart = performance.now(); }, true);
    document.addEventListener('input', () => {
      const handled = performance.now();
      window.keyTimes.push(handled - window.keyStart);
      const start = window.keyStart;
      requestAnimationFrame(() => window.frameTimes.push(performance.now() - start));
    });
  });
  const rows = [['arm', 'B', '8000000', '8001236'], ['thumb', 'BL', '8000000', '8001236'],
    ['a64', 'BL', '7100000010', '7100001234']];
  for (const [isa, form, origin, destination] of rows) {
    await page.selectOption('#isa', isa);
    if (isa !== 'arm') await page.fill('#form', form);
    await page.evaluate(() => { window.keyTimes = []; window.frameTimes = []; });
    for (let round = 0; round < 10; ++round) {
      await page.fill('#origin', '');
      await page.fill('#destination', '');
      await page.click('#origin');
      await page.keyboard.type(origin);
      await page.click('#destination');
      await page.keyboard.type(destination);
    }
    await page.waitForTimeout(100);
    const { keyTimes, frameTimes } = await page.evaluate(() => ({ keyTimes: window.keyTimes, frameTimes: window.frameTimes }));
    console.log(`keystroke ${isa} ${form} (${keyTimes.length} keys): handled in median ${ms(median(keyTimes))}, max ${ms(Math.max(...keyTimes))}; `
      + `next frame after median ${ms(median(frameTimes))}`);
  }

  // find over 64 MiB of fixed random bytes.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brantix-page-bench-'));
  const image = path.join(dir, 'image.bin');
  const bytes = Buffer.alloc(64 * 1024 * 1024);
  let block = crypto.createHash('sha256').update('brantix').digest();
  for (let at = 0; at < bytes.length; at += block.length) {
    block.copy(bytes, at);
    block = crypto.createHash('sha256').update(block).digest();
  }
  fs.writeFileSync(image, bytes);
  for (const isa of ['arm', 'thumb', 'a64']) {
    const destination = '1000000';
    const cliTimes = [];
    let cliHits = null;
    for (let i = 0; i < 5; ++i) {
      const t0 = process.hrtime.bigint();
      const run = spawnSync('taskset', ['-c', '0', cli, '--isa', isa, 'find', image, destination], { encoding: 'latin1' });
      cliTimes.push(Number(process.hrtime.bigint() - t0) / 1e6);
      cliHits = run.stdout.split('\n').filter(Boolean).length;
    }
    await page.selectOption('#image-isa', isa);
    await page.setInputFiles('#image', image);
    await page.fill('#destinations', destination);
    const pageTimes = [];
    let pageHits = null;
    for (let i = 0; i < 5; ++i) {
      const t0 = Date.now();
      await page.click('#find');
      await page.waitForFunction(() => document.getElementById('cancel').hidden
        && /found|failed/.test(document.getElementById('image-status').textContent));
      pageTimes.push(Date.now() - t0);
      pageHits = await page.$$eval('#find-hits li', (items) => items.length);
    }
    // The first includes reading the file into the worker; the rest find only.
    const findOnly = median(pageTimes.slice(1));
    console.log(`find ${isa} 64 MiB: page ${ms(findOnly)} (first, reading the file too: ${ms(pageTimes[0])}), `
      + `taskset -c 0 brantix-cli ${ms(median(cliTimes))}: ${(findOnly / median(cliTimes)).toFixed(2)}x; hits ${pageHits} and ${cliHits}`);
  }
  fs.rmSync(dir, { recursive: true, force: true });
  await browser.close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
