// The calculator typed into, case after case, over every instruction set,
// core and branch form: each answer (offset and opcode, or the messages)
// is what the host brantix-cli says for the same branch.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { start, runCli, messagesOf } = require('./support.js');

// A fixed sequence: the same cases every run.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ARM_FORMS = ['B', 'BL', 'BLX', 'BEQ', 'BNE', 'BCS', 'BCC', 'BMI', 'BPL', 'BVS', 'BVC', 'BHI',
  'BLS', 'BGE', 'BLT', 'BGT', 'BLE', 'BLEQ', 'BLNE', 'BLCS', 'BLGT', 'BLLE'];
const THUMB_FORMS = ['B', 'B.N', 'B.W', 'BEQ', 'BNE.N', 'BGT.W', 'BLE', 'BL', 'BLX', 'CBZ R0', 'CBZ R3',
  'CBNZ R7', 'CBNZ R2', 'CBZ R9', 'BAL', 'BHS.W'];
const A64_FORMS = ['B', 'BL', 'B.EQ', 'B.NE', 'B.GT', 'B.NV', 'B.AL', 'CBZ W0', 'CBZ X3', 'CBNZ W30',
  'CBNZ XZR', 'TBZ W5 #3', 'TBNZ X1 #40', 'TBZ W1 #40', 'TBNZ X30 #63', 'BLX'];
const SETS = [
  { isa: 'arm', forms: ARM_FORMS, digits: 8 },
  { isa: 'thumb', forms: THUMB_FORMS, digits: 8 },
  { isa: 'a64', forms: A64_FORMS, digits: 16 },
];
const ARCHES = ['armv4t', 'armv5', 'armv7', 'armv8'];

function hex(value) {
  return value.toString(16).toUpperCase();
}

// Origins anywhere; destinations mostly within a branch's reach, some far,
// some off the alignment, some across the end of the address space.
function makeCases(count) {
  const next = random(26);
  const cases = [];
  for (let i = 0; i < count; ++i) {
    const set = SETS[i % SETS.length];
    const arch = ARCHES[Math.floor(i / SETS.length) % ARCHES.length];
    const form = set.forms[Math.floor(next() * set.forms.length)];
    const top = set.digits === 16 ? (1n << 64n) : (1n << 32n);
    const word = () => BigInt(Math.floor(next() * 2 ** 32));
    let origin = (set.digits === 16 ? (word() << 32n) | word() : word()) & ~3n;
    if (next() < 0.1) origin += BigInt(Math.floor(next() * 4));
    const kind = next();
    const reach = kind < 0.4 ? 256n : kind < 0.7 ? 1n << 20n : kind < 0.9 ? 1n << 26n : top;
    let distance = BigInt(Math.floor(next() * Number(reach))) - reach / 2n;
    if (next() < 0.8) distance &= ~1n;
    if (next() < 0.5) distance &= ~3n;
    const destination = ((origin + distance) % top + top) % top;
    cases.push({ isa: set.isa, arch, form, origin: hex(origin), destination: hex(destination) });
  }
  // The ends of the address space and the empty offset.
  cases.push({ isa: 'arm', arch: 'armv7', form: 'B', origin: 'FFFFFFF0', destination: '10' });
  cases.push({ isa: 'thumb', arch: 'armv7', form: 'BL', origin: 'FFFFFFFE', destination: '2' });
  cases.push({ isa: 'a64', arch: 'armv8', form: 'B', origin: 'FFFFFFFFFFFFFFFC', destination: '0' });
  return cases;
}

function expected(c) {
  const args = ['--isa', c.isa, '--arch', c.arch, '--check', c.origin, c.destination, ...c.form.split(' ')];
  const run = runCli(args);
  if (run.status === 0) {
    const [offset, opcode] = run.out.trim().split(' ');
    return { offset, opcode, messages: messagesOf(run.err) };
  }
  return { offset: '', opcode: '', messages: messagesOf(run.err) };
}

// One page per instruction set, typed into side by side.
// Cases of one core and form follow each other, so that mostly only the
// addresses are typed anew.
async function typeCases(page, cases) {
  const differ = [];
  cases.sort((a, b) => (a.arch + a.form < b.arch + b.form ? -1 : a.arch + a.form > b.arch + b.form ? 1 : 0));
  let form = null;
  for (const c of cases) {
    if (await page.inputValue('#isa') !== c.isa) await page.selectOption('#isa', c.isa);
    if (await page.inputValue('#arch') !== c.arch) await page.selectOption('#arch', c.arch);
    if (c.form !== form) {
      const [mnemonic, ...operands] = c.form.split(' ');
      if (c.isa === 'arm') {
        await page.selectOption('#mnemonic', { label: mnemonic });
      } else {
        await page.fill('#form', mnemonic);
        await page.fill('#operands', operands.join(' '));
      }
      form = c.form;
    }
    await page.fill('#origin', c.origin);
    await page.fill('#destination', c.destination);
    const got = await page.evaluate(() => ({
      offset: document.getElementById('offset').value,
      opcode: document.getElementById('opcode').value,
      messages: [...document.querySelectorAll('#messages li')].map((item) => item.textContent),
    }));
    try {
      assert.deepEqual(got, c.want, JSON.stringify(c));
    } catch (e) {
      differ.push(e.message);
    }
  }
  return differ;
}

test('the calculator answers as brantix-cli over sets, cores and forms', async () => {
  const cases = makeCases(1200);
  const kinds = new Set();
  for (const c of cases) {
    c.want = expected(c);
    kinds.add(`${c.isa} ${c.want.opcode ? 'encoded' : 'refused'}`);
  }
  // The table reaches both outcomes in every set.
  for (const kind of ['arm encoded', 'arm refused', 'thumb encoded', 'thumb refused', 'a64 encoded', 'a64 refused'])
    assert.ok(kinds.has(kind), `no case: ${kind}`);
  const s = await start();
  try {
    const pages = await Promise.all(SETS.map(() => s.open()));
    const differ = (await Promise.all(SETS.map((set, i) =>
      typeCases(pages[i], cases.filter((c) => c.isa === set.isa))))).flat();
    differ.slice(0, 10).forEach((message) => console.error(message));
    assert.equal(differ.length, 0, `${differ.length} of ${cases.length} cases differ from brantix-cli`);
    for (const page of pages) assert.deepEqual(page.brantixErrors, []);
  } finally {
    await s.stop();
  }
});
