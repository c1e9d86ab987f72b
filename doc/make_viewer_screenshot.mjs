// Makes doc/images/viewer.png, the README's picture of the viewer: the sample map at full
// detail in headless Chromium, zoomed into the harbour, with the pointer over a roof.
//
//   node doc/make_viewer_screenshot.mjs VIEWER_DIR OUTPUT_PNG
import {writeFileSync} from 'node:fs';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {Browser, findChromium} from '../tests/web/browser.mjs';

const [viewerDir, output] = process.argv.slice(2).map((a) => resolve(a));
const sample = join(dirname(fileURLToPath(import.meta.url)), '..', 'examples', 'coast.MAP');
const browser = await Browser.launch(findChromium(), {width: 1280, height: 800});
try {
  const page = await browser.newPage();
  await page.open(join(viewerDir, 'index.html'));
  await page.evaluate(`document.getElementById('scale').value = '5'`);
  await page.chooseFile('#file', sample);
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  const [left, top, width, height] = await page.evaluate(`(() => { const box = document
    .getElementById('view').getBoundingClientRect(); return [box.x, box.y, box.width, box.height]; })()`);
  // Where the harbour lies in the fitted view, then zoomed about that point.
  const step = Math.max(6144 / width, 8192 / height);
  const x = left + (1920 - (6144 - width * step) / 2) / step;
  const y = top + (3584 - (8192 - height * step) / 2) / step;
  for (let i = 0; i < 14; ++i) {
    await page.mouse('mouseWheel', x, y, {deltaX: 0, deltaY: -120});
  }
  await page.mouse('mouseMoved', x + 40, y - 30);
  await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
  const {data} = await page.send('Page.captureScreenshot', {format: 'png'});
  writeFileSync(output, Buffer.from(data, 'base64'));
} finally {
  await browser.close();
}
