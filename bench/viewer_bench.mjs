// How fast the browser viewer is, in headless Chromium: the time from choosing a map file to
// the painted frame that shows it, at scale 4 and at full detail, each in a fresh browser;
// the time each frame takes to draw while the full-detail picture is zoomed and moved, and
// the frames delivered a second; and the memory of the page's process and of its module.
//
//   node bench/viewer_bench.mjs VIEWER_DIR MAP [ROUNDS]
import {readFileSync} from 'node:fs';
import {cpus} from 'node:os';
import {join, resolve} from 'node:path';
import {Browser, findChromium} from '../tests/web/browser.mjs';

const [viewerDir, map] = process.argv.slice(2, 4).map((a) => resolve(a));
const rounds = Number(process.argv[4] || 10);
const chromium = findChromium();
if (!chromium) {
  console.log('no Chromium found: nothing measured');
  process.exit(77);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const kib = (text, field) => Number(text.match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

// The renderer processes' resident and peak memory, and the part of it that is their own
// (anonymous: not pages of files such as the browser's libraries), in MiB, from the system's
// own account.
async function rendererMemory(browser) {
  const {processInfo} = await browser.send('SystemInfo.getProcessInfo');
  let rss = 0;
  let peak = 0;
  let own = 0;
  for (const {id, type} of processInfo) {
    if (type === 'renderer') {
      const text = readFileSync(`/proc/${id}/status`, 'utf8');
      rss += kib(text, 'VmRSS') / 1024;
      peak += kib(text, 'VmHWM') / 1024;
      own += kib(readFileSync(`/proc/${id}/smaps_rollup`, 'utf8'), 'Anonymous') / 1024;
    }
  }
  return {rss, peak, own};
}

// Opens the map at `scale` in a new tab: the page's own time from the choice to the painted
// frame, and the driver's, from sending the choice to seeing it shown.
async function show(browser, scale) {
  const page = await browser.newPage();
  await page.open(join(viewerDir, 'index.html'));
  const before = await rendererMemory(browser);
  await page.evaluate(`document.getElementById('scale').value = '${scale}'`);
  const started = performance.now();
  await page.chooseFile('#file', map);
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  const wall = performance.now() - started;
  const inPage = Number(await page.evaluate('document.documentElement.dataset.shownMs'));
  return {page, inPage, wall, before};
}

// Zooms and moves the full-detail picture for `ms` with the wheel and drags, as fast as the
// driver sends input; gives the frames drawn and the time each took.
async function move(page, ms) {
  await page.evaluate(`Object.assign(document.documentElement.dataset,
    {frames: '0', drawTotalMs: '0', drawMaxMs: '0'})`);
  const end = performance.now() + ms;
  const started = performance.now();
  let i = 0;
  await page.mouse('mousePressed', 640, 400, {button: 'left', clickCount: 1});
  while (performance.now() < end) {
    const phase = i++ % 120;
    if (phase < 60) {
      await page.mouse('mouseMoved', 640 + 3 * (phase % 30), 400 + 2 * (phase % 20), {button: 'left', buttons: 1});
    } else {
      await page.mouse('mouseReleased', 640, 400, {button: 'left', clickCount: 1});
      await page.mouse('mouseWheel', 640, 400, {deltaX: 0, deltaY: phase < 90 ? -40 : 40});
      if (phase === 119) {
        await page.mouse('mousePressed', 640, 400, {button: 'left', clickCount: 1});
      }
    }
  }
  await page.mouse('mouseReleased', 640, 400, {button: 'left', clickCount: 1});
  const seconds = (performance.now() - started) / 1000;
  const data = await page.evaluate('({...document.documentElement.dataset})');
  const frames = Number(data.frames);
  return {fps: frames / seconds, meanMs: Number(data.drawTotalMs) / frames, maxMs: Number(data.drawMaxMs)};
}

// The same in the page alone: a wheel turn and a drag step sent to the canvas at every frame
// for `ms`, so that the frames delivered a second are the page's, not the driver's pace.
async function moveEachFrame(page, ms) {
  return page.evaluate(`new Promise((resolve) => {
    const canvas = document.getElementById('view');
    const data = document.documentElement.dataset;
    Object.assign(data, {frames: '0', drawTotalMs: '0', drawMaxMs: '0'});
    const started = performance.now();
    let i = 0;
    const step = () => {
      const now = performance.now();
      if (now - started > ${ms}) {
        const frames = Number(data.frames);
        resolve({fps: frames / ((now - started) / 1000), meanMs: Number(data.drawTotalMs) / frames,
          maxMs: Number(data.drawMaxMs)});
        return;
      }
      const phase = i++ % 120;
      canvas.dispatchEvent(new WheelEvent('wheel', {deltaY: phase < 60 ? -20 : 20, clientX: 640,
        clientY: 400, cancelable: true}));
      document.dispatchEvent(new KeyboardEvent('keydown', {key: phase % 2 ? 'ArrowLeft' : 'ArrowDown'}));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  })`);
}

const results = {scale4: [], scale4Wall: [], full: [], fullWall: [], fps: [], meanMs: [], maxMs: [],
  pageFps: [], pageMeanMs: [], pageMaxMs: [], heap: [], before: [], rss: [], peak: [],
  peakAfterSave: [], ownBefore: [], own: [], ownAfterSave: []};
for (let round = 0; round < rounds; ++round) {
  const browser = await Browser.launch(chromium);
  try {
    const four = await show(browser, 4);
    results.scale4.push(four.inPage);
    results.scale4Wall.push(four.wall);
    await browser.send('Target.closeTarget', {targetId: (await four.page.send('Target.getTargetInfo')).targetInfo.targetId});
    const full = await show(browser, 5);
    results.full.push(full.inPage);
    results.fullWall.push(full.wall);
    const moving = await move(full.page, 2000);
    results.fps.push(moving.fps);
    results.meanMs.push(moving.meanMs);
    results.maxMs.push(moving.maxMs);
    const paced = await moveEachFrame(full.page, 2000);
    results.pageFps.push(paced.fps);
    results.pageMeanMs.push(paced.meanMs);
    results.pageMaxMs.push(paced.maxMs);
    results.before.push(full.before.rss);
    results.ownBefore.push(full.before.own);
    results.heap.push(Number(await full.page.evaluate('document.documentElement.dataset.moduleMiB')));
    const memory = await rendererMemory(browser);
    results.rss.push(memory.rss);
    results.peak.push(memory.peak);
    results.own.push(memory.own);
    await browser.send('Browser.setDownloadBehavior', {behavior: 'deny'});
    await full.page.evaluate('document.getElementById("save-bmp").click()');
    await new Promise((r) => setTimeout(r, 500));
    const saved = await rendererMemory(browser);
    results.peakAfterSave.push(saved.peak);
    results.ownAfterSave.push(saved.own);
  } finally {
    await browser.close();
  }
}

const line = (name, values, unit) =>
  console.log(`${name.padEnd(52)} median ${median(values).toFixed(1).padStart(7)} ${unit}` +
    `   (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`);
console.log(`${rounds} rounds, each in a fresh headless ${chromium}; ${cpus()[0].model}`);
line('scale 4: choice to painted frame, in the page', results.scale4, 'ms');
line('scale 4: choice to shown, seen by the driver', results.scale4Wall, 'ms');
line('full detail: choice to painted frame, in the page', results.full, 'ms');
line('full detail: choice to shown, seen by the driver', results.fullWall, 'ms');
line('full detail, driver\'s drags and wheel: frames a second', results.fps, 'fps');
line('full detail, driver\'s drags and wheel: mean frame draw', results.meanMs, 'ms');
line('full detail, driver\'s drags and wheel: longest draw', results.maxMs, 'ms');
line('full detail, input at every frame: frames a second', results.pageFps, 'fps');
line('full detail, input at every frame: mean frame draw', results.pageMeanMs, 'ms');
line('full detail, input at every frame: longest draw', results.pageMaxMs, 'ms');
line('the module\'s memory at full detail', results.heap, 'MiB');
line('renderer processes with the page, no map: resident', results.before, 'MiB');
line('renderer processes at full detail: resident', results.rss, 'MiB');
line('renderer processes at full detail: peak', results.peak, 'MiB');
line('renderer processes after saving the BMP: peak', results.peakAfterSave, 'MiB');
line('renderer processes\' own memory, no map', results.ownBefore, 'MiB');
line('renderer processes\' own memory, full detail', results.own, 'MiB');
line('renderer processes\' own memory, after saving', results.ownAfterSave, 'MiB');
const added = results.own.map((own, i) => own - results.ownBefore[i]);
line('own memory that showing full detail adds', added, 'MiB');
