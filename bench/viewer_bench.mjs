// How fast the browser viewer is, in headless Chromium: the time from choosing a map file to
// the painted frame that shows it, at scale 4 and at full detail, each in a fresh browser;
// the time each frame takes to draw while the full-detail picture is zoomed and moved, and
// the frames delivered a second; and the memory of the page's process and of its module.
//
//   node bench/viewer_bench.mjs [--seconds S] [--document doc/viewer.md] VIEWER_DIR[,VIEWER_DIR...] MAP [ROUNDS]
//
// Several viewers (a comma between their folders) are measured in the same run, a round of
// each in turn, and compared by the ratio of their medians to the first one's. --seconds sets
// how long each moving test lasts (2 unless given); --document writes the figures of the (last)
// viewer into the table between the figure marks in that file.
import {readFileSync, writeFileSync} from 'node:fs';
import {cpus} from 'node:os';
import {join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {Browser, findChromium} from '../tests/web/browser.mjs';

const options = {seconds: 2, document: null};
const args = process.argv.slice(2);
while (args[0]?.startsWith('--')) {
  const name = args.shift().slice(2);
  options[name] = args.shift();
}
const viewerDirs = args[0].split(',').map((a) => resolve(a));
const map = resolve(args[1]);
const rounds = Number(args[2] || 10);
const moveMs = 1000 * Number(options.seconds);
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
  let browserOwn = 0;  // the browser's own process, where a download's bytes are kept
  for (const {id, type} of processInfo) {
    if (type === 'browser') {
      browserOwn += kib(readFileSync(`/proc/${id}/smaps_rollup`, 'utf8'), 'Anonymous') / 1024;
    }
    if (type === 'renderer') {
      const text = readFileSync(`/proc/${id}/status`, 'utf8');
      rss += kib(text, 'VmRSS') / 1024;
      peak += kib(text, 'VmHWM') / 1024;
      own += kib(readFileSync(`/proc/${id}/smaps_rollup`, 'utf8'), 'Anonymous') / 1024;
    }
  }
  return {rss, peak, own, browserOwn};
}

// Opens the map at `scale` in a new tab: the page's own time from the choice to the painted
// frame, and the driver's, from sending the choice to seeing it shown.
async function show(browser, viewerDir, scale) {
  const page = await browser.newPage();
  await page.open(pathToFileURL(join(viewerDir, 'index.html')).href);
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
      canvas.dispatchEvent(new WheelEvent('wheel', {deltaY: phase < 60 ? -40 : 40, clientX: 640,
        clientY: 400, cancelable: true}));
      document.dispatchEvent(new KeyboardEvent('keydown', {key: phase % 2 ? 'ArrowLeft' : 'ArrowDown'}));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  })`);
}

const fields = ['scale4', 'scale4Wall', 'full', 'fullWall', 'fps', 'meanMs', 'maxMs', 'pageFps',
  'pageMeanMs', 'pageMaxMs', 'heap', 'before', 'rss', 'peak', 'peakAfterSave', 'ownBefore', 'own',
  'ownAfterSave', 'ownLater', 'browserAfterSave', 'browserLater'];
const allResults = viewerDirs.map(() => Object.fromEntries(fields.map((f) => [f, []])));
let version = '';
for (let round = 0; round < rounds; ++round) {
  for (const [which, viewerDir] of viewerDirs.entries()) {
    const results = allResults[which];
    const browser = await Browser.launch(chromium);
    version = browser.version;
    try {
      const four = await show(browser, viewerDir, 4);
      results.scale4.push(four.inPage);
      results.scale4Wall.push(four.wall);
      await browser.send('Target.closeTarget', {targetId: (await four.page.send('Target.getTargetInfo')).targetInfo.targetId});
      const full = await show(browser, viewerDir, 5);
      results.full.push(full.inPage);
      results.fullWall.push(full.wall);
      const moving = await move(full.page, moveMs);
      results.fps.push(moving.fps);
      results.meanMs.push(moving.meanMs);
      results.maxMs.push(moving.maxMs);
      const paced = await moveEachFrame(full.page, moveMs);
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
      results.browserAfterSave.push(saved.browserOwn);
      // Some seconds later, once the page has let go of the download's copy.
      await new Promise((r) => setTimeout(r, 3000));
      const later = await rendererMemory(browser);
      results.ownLater.push(later.own);
      results.browserLater.push(later.browserOwn);
    } finally {
      await browser.close();
    }
  }
}

const rows = [
  ['scale 4: choice to painted frame, in the page', 'scale4', 'ms'],
  ['scale 4: choice to shown, seen by the driver', 'scale4Wall', 'ms'],
  ['full detail: choice to painted frame, in the page', 'full', 'ms'],
  ['full detail: choice to shown, seen by the driver', 'fullWall', 'ms'],
  ['full detail, driver\'s drags and wheel: frames a second', 'fps', 'fps'],
  ['full detail, driver\'s drags and wheel: mean frame draw', 'meanMs', 'ms'],
  ['full detail, driver\'s drags and wheel: longest draw', 'maxMs', 'ms'],
  ['full detail, input at every frame: frames a second', 'pageFps', 'fps'],
  ['full detail, input at every frame: mean frame draw', 'pageMeanMs', 'ms'],
  ['full detail, input at every frame: longest draw', 'pageMaxMs', 'ms'],
  ['the module\'s memory at full detail', 'heap', 'MiB'],
  ['renderer processes with the page, no map: resident', 'before', 'MiB'],
  ['renderer processes at full detail: resident', 'rss', 'MiB'],
  ['renderer processes at full detail: peak', 'peak', 'MiB'],
  ['renderer processes after saving the BMP: peak', 'peakAfterSave', 'MiB'],
  ['renderer processes\' own memory, no map', 'ownBefore', 'MiB'],
  ['renderer processes\' own memory, full detail', 'own', 'MiB'],
  ['renderer processes\' own memory, after saving', 'ownAfterSave', 'MiB'],
  ['renderer processes\' own memory, 3.5 s after saving', 'ownLater', 'MiB'],
  ['browser process\'s own memory, 0.5 s after saving', 'browserAfterSave', 'MiB'],
  ['browser process\'s own memory, 3.5 s after saving', 'browserLater', 'MiB'],
];
const processor = cpus()[0].model;
console.log(`${rounds} rounds, each in a fresh headless ${version} (${chromium}); ${processor}`);
for (const [which, viewerDir] of viewerDirs.entries()) {
  const results = allResults[which];
  console.log(`\n${viewerDir}`);
  for (const [name, field, unit] of rows) {
    const values = results[field];
    const ratio = which > 0 ? `   ${(median(values) / median(allResults[0][field])).toFixed(2)} × the first` : '';
    console.log(`${name.padEnd(56)} median ${median(values).toFixed(1).padStart(7)} ${unit}` +
      `   (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})${ratio}`);
  }
}

// The figures of the last viewer as the document's table, between its marks.
if (options.document) {
  const results = allResults[allResults.length - 1];
  const figure = (field, digits = 1) => median(results[field]).toFixed(digits);
  const range = (field, digits = 1) =>
    `${Math.min(...results[field]).toFixed(digits)} to ${Math.max(...results[field]).toFixed(digits)}`;
  const table = [
    `Figures of the viewer (\`node bench/viewer_bench.mjs --document ${options.document} build/web/viewer examples/coast.MAP ${rounds}\`:`,
    `${rounds} rounds, each in a fresh headless ${version} with a 1,280 × 800 window, on a shared ${processor},`,
    `${new Date().toISOString().slice(0, 10)}; medians; the moving tests last ${options.seconds} s each):`,
    '',
    '| What | Median | Range of the rounds |',
    '|---|---|---|',
    `| Scale 4: from choosing the file to the painted frame that shows it (the page's own clock) | ${figure('scale4')} ms | ${range('scale4')} ms |`,
    `| Full detail: the same | ${figure('full')} ms | ${range('full')} ms |`,
    `| Full detail, zoomed and moved at every frame: frames a second | ${figure('pageFps')} | ${range('pageFps')} |`,
    `| Full detail, the same: time to draw a frame, mean and longest | ${figure('pageMeanMs')} ms, ${figure('pageMaxMs')} ms | longest ${range('pageMaxMs')} ms |`,
    `| Full detail, dragged and wheeled by the driver as fast as it sends: frames a second; time to draw a frame, mean and longest | ${figure('fps')}; ${figure('meanMs')} ms, ${figure('maxMs')} ms | longest ${range('maxMs')} ms |`,
    `| The module's memory at full detail (the picture, and the coarser scales beside it) | ${figure('heap')} MiB | ${range('heap')} MiB |`,
    `| The renderer processes' own (anonymous) memory: with the page and no map, at full detail, after saving the BMP, 3.5 s later | ${figure('ownBefore')}, ${figure('own')}, ${figure('ownAfterSave')}, ${figure('ownLater')} MiB | full detail ${range('own')} MiB |`,
    `| The renderer processes, resident with the browser's libraries: no map, full detail, peak after saving | ${figure('before')}, ${figure('rss')}, ${figure('peakAfterSave')} MiB | full detail ${range('rss')} MiB |`,
  ].join('\n');
  const text = readFileSync(options.document, 'utf8');
  const begin = '<!-- viewer figures: written by bench/viewer_bench.mjs --document -->';
  const end = '<!-- end of the viewer figures -->';
  const from = text.indexOf(begin);
  const to = text.indexOf(end);
  if (from < 0 || to < from) {
    console.log(`${options.document} has no marks for the figures`);
    process.exit(1);
  }
  writeFileSync(options.document, `${text.slice(0, from + begin.length)}\n${table}\n${text.slice(to)}`);
  console.log(`\nthe figures are in ${options.document}`);
}
