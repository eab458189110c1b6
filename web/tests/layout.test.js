// The page at a desktop's and a phone's width, light and dark: every
// control on screen (none past the right edge), no two overlapping, the
// colours following the system. The screenshots are kept in the build
// folder for a look.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, writeFixtures } = require('./support.js');

const shots = path.join(process.env.BRANTIX_BUILD, 'screenshots');

let s;
let dir;
test.before(async () => {
  fs.mkdirSync(shots, { recursive: true });
  dir = writeFixtures();
  s = await start();
});
test.after(async () => {
  await s.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

// The boxes of every visible control and label, in page coordinates.
function controlBoxes() {
  const selector = 'input, select, textarea, button, output, progress, label, a, pre, h1, h2, h3, .hits li span';
  return [...document.querySelectorAll(selector)].flatMap((node) => {
    const style = getComputedStyle(node);
    const box = node.getBoundingClientRect();
    if (style.visibility === 'hidden' || box.width < 2 || box.height < 2) return [];
    return [{
      name: `${node.tagName.toLowerCase()}#${node.id || node.textContent.trim().slice(0, 20)}`,
      left: box.left + scrollX, top: box.top + scrollY, right: box.right + scrollX, bottom: box.bottom + scrollY,
      inside: [...document.querySelectorAll(selector)].filter((other) => other !== node && other.contains(node))
        .map((other) => other.id),
    }];
  });
}

for (const width of [1280, 360]) {
  for (const colorScheme of ['light', 'dark']) {
    test(`${width} px, ${colorScheme}: every control on screen, none overlapping`, async () => {
      const page = await s.open({ viewport: { width, height: 800 }, colorScheme,
        fragment: '#isa=thumb&origin=8000000&dest=8001236&m=BL' });
      await page.fill('#decode-origin', '8000000');
      await page.fill('#decode-opcode', 'f001 f919');
      await page.fill('#batch-lines', '8000000 8001236 BL\ndecode 8000000 01F019F9\n8000000 9000000 B.N');
      // A fat Mach-O file: its slice list shown, and a find's hits.
      await page.setInputFiles('#image', path.join(dir, 'fat.macho'));
      await page.waitForFunction(() => document.getElementById('image-summary').textContent.startsWith('Mach-O'));
      await page.fill('#destinations', '200C 201C 201E');
      await page.check('#find-calls');
      await page.click('#find');
      await page.waitForFunction(() => /found\./.test(document.getElementById('image-status').textContent));
      assert.ok(await page.isVisible('#image-slice'));
      const boxes = await page.evaluate(controlBoxes);
      assert.ok(boxes.length > 30, `only ${boxes.length} controls seen`);
      const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(scrollWidth <= width, `the page is ${scrollWidth} px wide`);
      for (const box of boxes) {
        assert.ok(box.left >= 0 && box.right <= width + 0.5, `${box.name} off screen: ${box.left}-${box.right}`);
      }
      for (let i = 0; i < boxes.length; ++i) {
        for (let j = i + 1; j < boxes.length; ++j) {
          const a = boxes[i];
          const b = boxes[j];
          if (a.inside.length || b.inside.length) continue; // a label around its own control
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1
            && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
          assert.ok(!overlap, `${a.name} overlaps ${b.name}`);
        }
      }
      const colours = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor,
        getComputedStyle(document.body).color]);
      const dark = colours[0] === 'rgb(22, 22, 22)';
      assert.equal(dark, colorScheme === 'dark', colours.join(' '));
      await page.evaluate(() => { document.activeElement.blur(); scrollTo(0, 0); });
      await page.screenshot({ path: path.join(shots, `page-${width}-${colorScheme}.png`), fullPage: width === 360 });
      // The whole page at the desktop's width too: the image part is below the fold.
      if (width !== 360) {
        await page.screenshot({ path: path.join(shots, `page-${width}-${colorScheme}-whole.png`), fullPage: true });
      }
      assert.deepEqual(page.brantixErrors, []);
      await page.context().close();
    });
  }
}
