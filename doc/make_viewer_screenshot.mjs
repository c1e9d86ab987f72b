// Makes doc/images/viewer.png, the picture of the viewer in doc/viewer.md: the sample map at full
// detail in headless Chromium, zoomed into the harbour, with the pointer over a roof. Given a
// folder as well, it writes a tour of the viewer there: the empty page, the grid of the map's
// blocks at three zooms, a pinned readout, the light and dark themes and a phone-sized window.
//
//   node doc/make_viewer_screenshot.mjs VIEWER_DIR OUTPUT_PNG [TOUR_DIR]
import {writeFileSync} from 'node:fs';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import {Browser, findChromium} from '../tests/web/browser.mjs';

const [viewerDir, output, tour] = process.argv.slice(2).map((a) => resolve(a));
const sample = join(dirname(fileURLToPath(import.meta.url)), '..', 'examples', 'coast.MAP');
const browser = await Browser.launch(findChromium(), {width: 1280, height: 800});
try {
  const page = await browser.newPage();
  const url = pathToFileURL(join(viewerDir, 'index.html')).href;
  const settle = () => page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300))))');
  const shoot = async (path) => {
    await settle();
    const {data} = await page.send('Page.captureScreenshot', {format: 'png'});
    writeFileSync(path, Buffer.from(data, 'base64'));
  };
  const shown = () => page.waitUntil('document.documentElement.dataset.state === "shown"');
  await page.open(url);
  if (tour) {
    await shoot(join(tour, 'empty.png'));
  }
  await page.evaluate(`document.getElementById('scale').value = '5'`);
  await page.chooseFile('#file', sample);
  await shown();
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
  await shoot(output);
  if (tour) {
    // The grid, fitted, then closer twice, with the pointer's pieces outlined.
    await page.key('0', 'Digit0');
    await page.key('g', 'KeyG');
    await page.mouse('mouseMoved', x, y);
    await shoot(join(tour, 'grid-fitted.png'));
    for (const name of ['grid-closer.png', 'grid-closest.png']) {
      for (let i = 0; i < 3; ++i) {
        await page.mouse('mouseWheel', x, y, {deltaX: 0, deltaY: -120});
      }
      for (let i = 0; i < 2; ++i) {
        await page.mouse('mouseWheel', x, y, {deltaX: 0, deltaY: -120});
      }
      await page.mouse('mouseMoved', x + 5, y + 5);
      await shoot(join(tour, name));
    }
    await page.mouse('mousePressed', x + 5, y + 5, {button: 'left', clickCount: 1});
    await page.mouse('mouseReleased', x + 5, y + 5, {button: 'left', clickCount: 1});
    await page.mouse('mouseMoved', x + 200, y + 100);
    await shoot(join(tour, 'pinned.png'));
    await page.send('Emulation.setEmulatedMedia', {features: [{name: 'prefers-color-scheme', value: 'light'}]});
    await shoot(join(tour, 'light.png'));
    await page.send('Emulation.setEmulatedMedia', {features: [{name: 'prefers-color-scheme', value: 'dark'}]});
    await shoot(join(tour, 'dark.png'));
    await page.send('Emulation.setDeviceMetricsOverride', {width: 390, height: 844, deviceScaleFactor: 1, mobile: true});
    await page.key('0', 'Digit0');
    await page.send('Emulation.setTouchEmulationEnabled', {enabled: true, maxTouchPoints: 2});
    await page.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x: 200, y: 400}]});
    await page.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    await shoot(join(tour, 'phone.png'));
    await page.key('?', 'Slash');
    await shoot(join(tour, 'phone-help.png'));
  }
} finally {
  await browser.close();
}
