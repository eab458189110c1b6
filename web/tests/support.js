// What the page tests share: the system's Chromium driven by
// playwright-core, the built site served from loopback or opened from the
// file system, every request the browser makes recorded, and the host
// brantix-cli as the oracle.
'use strict';

const { chromium } = require('playwright-core');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const site = process.env.BRANTIX_SITE;
const cli = process.env.BRANTIX_CLI;
const source = process.env.BRANTIX_SOURCE;
if (!site || !cli || !source) throw new Error('BRANTIX_SITE, BRANTIX_CLI and BRANTIX_SOURCE must be set (ctest sets them)');
if (!fs.existsSync(cli)) throw new Error(`${cli} is missing: build the native preset first`);

// Chromium from PATH or BRANTIX_CHROMIUM: users' browsers live elsewhere too.
function chromiumPath() {
  if (process.env.BRANTIX_CHROMIUM) return process.env.BRANTIX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (Debian package chromium), or set BRANTIX_CHROMIUM');
}

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.ico': 'image/x-icon',
};

// A static host for the site on loopback: files only, nothing computed.
function serveSite() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(site, name === '/' ? 'index.html' : name);
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A browser, the site on loopback, and pages that record every request.
async function start() {
  const browser = await launch();
  const server = await serveSite();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const requests = [];
  async function open(options = {}) {
    const context = await browser.newContext({
      viewport: options.viewport || { width: 1280, height: 900 },
      colorScheme: options.colorScheme || 'light',
      acceptDownloads: true,
    });
    context.on('request', (request) => requests.push(request.url()));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    const url = (options.file ? pathToFileURL(path.join(site, 'index.html')).href : base)
      + (options.fragment || '');
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]');
    page.brantixErrors = errors;
    return page;
  }
  async function stop() {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
  return { browser, base, requests, open, stop };
}

// brantix-cli as a process: its status, output and error text.
function runCli(args, input, cwd) {
  const run = spawnSync(cli, args, { input: input || '', encoding: 'latin1', cwd, maxBuffer: 1 << 30 });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

// The image tests' own files (GNU as and ld's ELF files, an NSO module),
// written by the host build's page_fixtures into a fresh folder.
function writeFixtures() {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'brantix-page-'));
  execFileSync(process.env.BRANTIX_FIXTURES_TOOL, [dir]);
  return dir;
}

// What the image tests set up alike: the fixtures written (and `prepare`'s
// own files added to the folder), the site started and one page open; and
// all of it stopped and removed after.
async function openOverFixtures(prepare = () => {}) {
  const dir = writeFixtures();
  prepare(dir);
  const s = await start();
  const page = await s.open();
  return { s, page, dir };
}
async function closeOverFixtures(s, dir) {
  await s.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

// The messages as the page shows them: without the program's name, and
// without a usage error's "; see --help", as the page has no command line.
function messagesOf(err) {
  return err.split('\n').filter(Boolean)
    .map((line) => line.replace(/^brantix-cli: /, '').replace(/; see --help$/, ''));
}

module.exports = {
  start, runCli, messagesOf, writeFixtures, openOverFixtures, closeOverFixtures, site, source, cli,
};
