// The viewer end to end in one browser, headless Chromium or headless Firefox: it opens the
// built page from disk (file://), and again from a static web server on this machine's
// loopback address, where it shows and saves the first map of the table; it chooses each map
// of the table below through the file input, shows it at each scale, saves the BMP and
// compares it byte for byte, and under its name, with what the tool writes for the same file;
// reads pixels back from the visible canvas and from the screen and compares them with the
// tool's picture and the map's bytes; and checks that nothing went wrong in the page's console.
// What headless Firefox refuses (full screen, a clipboard that gives a picture back) is tried
// in a Firefox with a window on a virtual display that the test starts, where it can.
//
//   node browser_test.mjs VIEWER_DIR TOOL SAMPLE_MAP chromium|firefox
//
// Ends with 0 when every case passes, 1 when one fails, and 77 (a skip) with its reason when
// the browser cannot be had or cannot start here, or, for Firefox, when node has no WebSocket
// to drive it with (neither its own nor the ws package of the lock file).
import {execFileSync} from 'node:child_process';
import {createServer} from 'node:http';
import {existsSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, extname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import {bmpColour} from './bmp.mjs';
import {Browser, BrowserStartError, findChromium} from './browser.mjs';
import {screenSize, startDisplay} from './display.mjs';
import {findFirefox, findWebSocket, Firefox} from './firefox.mjs';
import {coveringNodes} from './map_lookup.mjs';
import {decodePng, pngColour} from './png.mjs';
import {settled} from './settle.mjs';
import {gridLevels, testCopyView, testGridCover, testGridEdges, testPhoneWidth, testSpoken} from './viewer_checks.mjs';

const [viewerDir, tool, sampleMap] = process.argv.slice(2, 5).map((a) => resolve(a));
const chosen = process.argv[5] || 'chromium';
if (!['chromium', 'firefox'].includes(chosen)) {
  console.log(`usage: node browser_test.mjs VIEWER_DIR TOOL SAMPLE_MAP chromium|firefox (not ${chosen})`);
  process.exit(2);
}
if (!existsSync(tool)) {
  console.log(`SKIP: no tool at ${tool} to compare with (cmake --workflow --preset release makes it)`);
  process.exit(77);
}
const label = chosen === 'chromium' ? 'Chromium' : 'Firefox';
const executable = chosen === 'chromium' ? findChromium() : findFirefox();
if (!executable) {
  console.log(chosen === 'chromium'
    ? 'SKIP: no Chromium found (install the chromium package, or set CHROMIUM)'
    : 'SKIP: no Firefox found (install the firefox-esr package, or set FIREFOX)');
  process.exit(77);
}
if (chosen === 'firefox') {
  const {WebSocketClass, reason} = await findWebSocket();
  if (!WebSocketClass) {
    console.log(`SKIP: Firefox cannot be driven: ${reason}`);
    process.exit(77);
  }
}

// Bytes that look random but are the same in every run.
function seededBytes(count, seed) {
  const bytes = new Uint8Array(count);
  let state = seed >>> 0;
  for (let i = 0; i < count; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

// Every map of the table is opened (through the file button, or `dropped` on the page), shown
// at each of its scales, saved as a BMP and compared with the tool's picture; `png` names a
// scale at which the PNG is saved and checked too.
const cases = [
  {name: 'the sample map', file: 'coast.MAP', bytes: readFileSync(sampleMap),
    scales: [4, 1, 2, 3, 6, 5], png: 4, zoom: true},
  {name: 'a short file', file: 'short.map', bytes: seededBytes(1000, 7), scales: [4, 5], png: 6,
    dropped: true},
  {name: 'a file of a few megabytes', file: 'big.old.dat', bytes: seededBytes(3 << 20, 11),
    scales: [3, 5]},
  {name: 'an empty file without a dot', file: 'empty', bytes: new Uint8Array(0), scales: [4]},
  // Sparse: it takes no room on disk, and only its start is read.
  {name: 'a file of 5 GiB', file: 'huge.bin', bytes: seededBytes(30000, 13), size: 5 * 2 ** 30,
    scales: [1]},
];

// Writes the map file of case `c` at `path`: its bytes, then holes up to its size, if any.
function writeMap(path, c) {
  writeFileSync(path, c.bytes);
  if (c.size) {
    truncateSync(path, c.size);
  }
}

const sizes = {1: [128, 128], 2: [256, 256], 3: [512, 512], 4: [1024, 1024], 5: [6144, 8192],
  6: [2048, 2048]};
// The full-detail pixels that one pixel of each scale covers, across and down: the scales'
// pictures are means over these areas, so each coarser one is a box filter of the finer.
const cells = {5: [1, 1], 6: [3, 4], 4: [6, 8], 3: [12, 16], 2: [24, 32], 1: [48, 64]};
// The scale whose picture a view of `scale` at `step` picture pixels a device pixel must show
// its pixels from: the coarsest whose pixel fits within one device pixel, so that a shrunken
// view shows the means of what each device pixel covers, never a lone pixel of the picture.
function boxScale(scale, step) {
  const [across, down] = cells[scale];
  let best = scale;
  for (const [other, [a, d]] of Object.entries(cells)) {
    if (a / across <= step && d / down <= step && a > cells[best][0]) {
      best = Number(other);
    }
  }
  return best;
}

// The colour that a settled view `v` of `scale` (left, top, step, in its pixels) shows at
// canvas pixel (i, j), from the tool's BMP of each scale (`pictureOf(scale)`): closer than one
// picture pixel a device pixel, the picture pixel at the device pixel's middle; farther out,
// the mean of the pixels of the coarsest scale that fits in a device pixel under the device
// pixel's square, each weighted by how much of it it covers, rounded. Null off the picture.
function shownColour(pictureOf, scale, v, i, j) {
  const source = boxScale(scale, v.step);
  const [sw, sh] = sizes[source];
  const [across, down] = [cells[source][0] / cells[scale][0], cells[source][1] / cells[scale][1]];
  const reference = pictureOf(source);
  if (v.step <= 1 + 1e-9) {
    const x = Math.floor(Math.floor(v.left + (i + 0.5) * v.step) / across);
    const y = Math.floor(Math.floor(v.top + (j + 0.5) * v.step) / down);
    return x >= 0 && y >= 0 && x < sw && y < sh ? bmpColour(reference, sw, sh, x, y) : null;
  }
  const cover = (start, k, cell, size) => {
    const a = Math.max(0, (start + k * v.step) / cell);
    const b = Math.min(size, (start + (k + 1) * v.step) / cell);
    const list = [];
    for (let p = Math.floor(a); p < b; ++p) {
      list.push([p, Math.min(b, p + 1) - Math.max(a, p)]);
    }
    return list;
  };
  const rows = cover(v.top, j, down, sh);
  const columns = cover(v.left, i, across, sw);
  if (!rows.length || !columns.length) {
    return null;
  }
  const sum = [0, 0, 0];
  let weight = 0;
  for (const [y, wy] of rows) {
    for (const [x, wx] of columns) {
      const rgb = bmpColour(reference, sw, sh, x, y);
      for (let k = 0; k < 3; ++k) {
        sum[k] += wx * wy * rgb[k];
      }
      weight += wx * wy;
    }
  }
  return [...sum.map((value) => Math.round(value / weight)), 255];
}
// Whether two colours are the same, or (for the means, whose rounding may fall either way at a
// half) within one level in each channel.
const sameColour = (a, b, means) => a.every((value, k) => Math.abs(value - b[k]) <= (means ? 1 : 0));

const work = mkdtempSync(join(tmpdir(), 'zonepix-browser-test-'));
const failures = [];
function checkThat(condition, what) {
  if (!condition) {
    failures.push(what);
    console.log(`  not ok: ${what}`);
  }
}

// The tool's own picture of `file` at `scale`, and its name, made in a folder of its own with
// the map under the argument that names it (a name without a dot is read with .MAP added).
const toolPictures = new Map();
function toolPicture(c, scale) {
  const key = `${c.file} ${scale}`;
  if (!toolPictures.has(key)) {
    toolPictures.set(key, makeToolPicture(c, scale));
  }
  return toolPictures.get(key);
}
function makeToolPicture(c, scale) {
  const file = c.file;
  const folder = mkdtempSync(join(work, 'tool-'));
  writeMap(join(folder, file.includes('.') ? file : `${file}.MAP`), c);
  const out = execFileSync(tool, [file, String(scale)], {cwd: folder}).toString();
  const name = out.split('\n')[1].replace(/^Saving /, '');
  const picture = readFileSync(join(folder, name));
  rmSync(folder, {recursive: true});
  return {name, picture};
}

// A static web server of the viewer's folder on the loopback address (or on `host`), as any
// server would give the page: each file with its type, nothing else.
async function serveViewer(host = '127.0.0.1') {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css'};
  const server = createServer((request, response) => {
    const name = new URL(request.url, 'http://localhost').pathname.slice(1) || 'index.html';
    const type = types[extname(name)];
    if (!type || name.includes('/') || !existsSync(join(viewerDir, name))) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': type}).end(readFileSync(join(viewerDir, name)));
  });
  await new Promise((done) => server.listen(0, host, done));
  return server;
}

// Runs the cases of `table` in `browser`, on the page at `url`, named `label` in what fails.
async function testIn(browser, label, url, table) {
  const page = await browser.newPage();
  const download = await browser.catchDownloads();
  await page.open(url);
  console.log(`ok: the page opened from ${url.split(':')[0]} in ${browser.version}`);
  const check = (condition, what) => checkThat(condition, `${label}: ${what}`);

  const click = async (id) => {
    const [x, y] = await page.evaluate(`(() => { const box = document.getElementById('${id}')
      .getBoundingClientRect(); return [box.x + box.width / 2, box.y + box.height / 2]; })()`);
    await page.mouse('mousePressed', x, y, {button: 'left', clickCount: 1});
    await page.mouse('mouseReleased', x, y, {button: 'left', clickCount: 1});
  };
  const canvasBox = () => page.evaluate(`(() => { const box = document.getElementById('view')
    .getBoundingClientRect(); return [box.x, box.y, box.width, box.height]; })()`);
  // Hovers over canvas point (cx, cy) and gives what the page reads out there and the colour
  // that the visible canvas has at the canvas pixel it read out for. A browser may round the
  // pointer's position to whole CSS pixels, so that pixel is within one of (cx, cy).
  const probe = async (cx, cy) => {
    const [left, top] = await canvasBox();
    await page.mouse('mouseMoved', left + cx + 0.5, top + cy + 0.5);
    const seen = await page.evaluate(`(() => {
      const data = document.getElementById('pointer').dataset;
      const [i, j] = [Number(data.canvasX), Number(data.canvasY)];
      const colour = Array.from(document.getElementById('view').getContext('2d')
        .getImageData(i, j, 1, 1).data);
      return {x: Number(data.x), y: Number(data.y), i, j, blocks: data.blocks, tile: data.tile,
        colour};
    })()`);
    check(Math.abs(seen.i - cx) <= 1 && Math.abs(seen.j - cy) <= 1,
      `the pointer at canvas point ${cx}, ${cy} is read out at ${seen.i}, ${seen.j}`);
    return seen;
  };
  // The view as the page reports it, checked against what it reads out: device pixel (i, j)
  // shows picture pixel (floor(left + (i + 0.5) * step), ...).
  const viewOf = async () => {
    const data = await page.evaluate('({...document.documentElement.dataset})');
    return {left: Number(data.viewLeft), top: Number(data.viewTop), step: Number(data.viewStep)};
  };
  // Checks the canvas against the tool's pictures at canvas points: a view that shrinks the
  // picture shows the pixel of the coarser scale that a box filter gives there, and at full
  // detail what the page reads out about the map there.
  const checkPixels = async (what, c, scale, points) => {
    const [width, height] = sizes[scale];
    await page.waitUntil('["done", "none"].includes(document.documentElement.dataset.means)');
    const v = await viewOf();
    for (const [cx, cy] of points) {
      const seen = await probe(cx, cy);
      const where = `${what}: canvas point ${cx}, ${cy} (picture pixel ${seen.x}, ${seen.y})`;
      if (!(seen.x >= 0 && seen.x < width && seen.y >= 0 && seen.y < height)) {
        check(false, `${where} reads out no pixel of the picture`);
        continue;
      }
      const expected = shownColour((s) => toolPicture(c, s).picture, scale, v, seen.i, seen.j);
      check(expected && sameColour(seen.colour, expected, v.step > 1),
        `${where} has colour ${seen.colour}, the tool's pictures give ${expected} there`);
      if (scale === 5) {
        const nodes = coveringNodes(c.bytes, seen.x, seen.y);
        check(seen.blocks === nodes.blocks && seen.tile === nodes.tile,
          `${where} reads out blocks ${seen.blocks} and tile ${seen.tile}, the map has ${nodes.blocks} and ${nodes.tile}`);
      }
    }
  };

  for (const c of table) {
    console.log(`${c.name} (${c.file}, ${c.size || c.bytes.length} bytes)`);
    const path = join(work, c.file);
    writeMap(path, c);
    await page.evaluate('document.documentElement.dataset.state = "choosing"');
    if (c.dropped && !page.canDrop) {
      console.log(`SKIP in ${label}: dropping a file (its driver cannot), chosen instead`);
    }
    if (c.dropped && page.canDrop) {
      const [left, top, w, h] = await canvasBox();
      await page.dropFile(path, left + w / 2, top + h / 2);
    } else {
      await page.chooseFile('#file', path);
    }
    await page.waitUntil('document.documentElement.dataset.state === "shown"');
    if (c === cases[0]) {
      check(await page.evaluate('document.getElementById("scale").value') === '4',
        `${c.name}: opens at scale 4`);
    }
    for (const scale of c.scales) {
      if (String(scale) !== await page.evaluate('document.getElementById("scale").value')) {
        await page.evaluate(`(() => { const s = document.getElementById('scale');
          document.documentElement.dataset.state = 'choosing';
          s.value = '${scale}'; s.dispatchEvent(new Event('change')); })()`);
        await page.waitUntil(`document.documentElement.dataset.state === "shown"`);
      }
      // Another scale keeps the part of the map in view; 0 fits the whole picture again.
      await page.key('0', 'Digit0');
      const expected = toolPicture(c, scale);
      const saved = await download(() => click('save-bmp'));
      const bytes = readFileSync(saved.path);
      check(saved.name === expected.name, `${c.name}, scale ${scale}: saved as ${saved.name}, the tool's name is ${expected.name}`);
      check(bytes.equals(expected.picture), `${c.name}, scale ${scale}: the BMP (${bytes.length} bytes) is the tool's (${expected.picture.length} bytes)`);
      rmSync(saved.path);
      // The fitted view: the middle of the canvas shows the middle of the picture.
      await settled(page);
      const [, , w, h] = await canvasBox();
      const [pw, ph] = sizes[scale];
      const middle = await probe(Math.floor(w / 2), Math.floor(h / 2));
      const step = Math.max(pw / w, ph / h);
      check(Math.abs(middle.x - pw / 2) <= 2 * step + 1 && Math.abs(middle.y - ph / 2) <= 2 * step + 1,
        `${c.name}, scale ${scale}: the fitted view's middle shows pixel ${middle.x}, ${middle.y} of ${pw} x ${ph}`);
      await checkPixels(`${c.name}, scale ${scale}`, c, scale, [[Math.floor(w / 2), Math.floor(h / 2)], [Math.floor(w / 2) - 37, Math.floor(h / 3)],
          [Math.floor(w / 2) + 101, Math.floor((2 * h) / 3)]]);
      if (scale === c.png) {
        const png = await download(() => click('save-png'));
        const decoded = decodePng(readFileSync(png.path));
        const [pw4, ph4] = sizes[scale];
        check(png.name === expected.name.replace(/\.BMP$/, `-scale${scale}.png`), `${c.name}: the PNG is named ${png.name}`);
        let same = decoded.width === pw4 && decoded.height === ph4 && decoded.channels === 3 &&
          decoded.filters.every((f) => f === 0);
        for (let y = 0; same && y < ph4; ++y) {
          for (let x = 0; same && x < pw4; ++x) {
            same = pngColour(decoded, x, y).join() === bmpColour(expected.picture, pw4, ph4, x, y).slice(0, 3).join();
          }
        }
        check(same, `${c.name}, scale ${scale}: the PNG holds the tool's picture, pixel for pixel`);
        rmSync(png.path);
      }
      if (scale === 5 && c.zoom) {
        // Into the harbour: zoom with the keys and the wheel, move with a drag and the arrows,
        // and the pixels under the pointer are still the tool's, sharp at every device pixel.
        for (let i = 0; i < 8; ++i) {
          await page.key('+', 'Equal');
        }
        const [left, top] = await canvasBox();
        await page.mouse('mouseWheel', left + w / 2, top + h / 2, {deltaX: 0, deltaY: -300});
        await page.mouse('mousePressed', left + 200, top + 200, {button: 'left', clickCount: 1});
        await page.mouse('mouseMoved', left + 300, top + 250, {button: 'left', buttons: 1});
        await page.mouse('mouseReleased', left + 300, top + 250, {button: 'left', clickCount: 1});
        await page.key('ArrowRight', 'ArrowRight');
        await settled(page);
        const a = await probe(400, 300);
        const b = await probe(401, 300);
        const zoomed = await page.evaluate('document.getElementById("zoom").textContent');
        check(/zoom [0-9.]+×/.test(zoomed) && Number(zoomed.match(/[0-9.]+/)[0]) >= 2,
          `${c.name}: zoomed in to ${zoomed}`);
        check(a.x === b.x || a.x + 1 === b.x, `${c.name}: zoomed in, neighbouring device pixels show pixels ${a.x} and ${b.x}`);
        await checkPixels(`${c.name}, zoomed in`, c, scale, [[400, 300], [401, 300], [123, 456], [777, 88]]);
      }
    }
  }

  // A file that cannot be read gives a message on the page, and nothing in the console.
  if (page.canChooseFolder) {
    await page.evaluate('document.documentElement.dataset.state = "choosing"');
    await page.chooseFile('#file', work);
    await page.waitUntil('["failed", "shown"].includes(document.documentElement.dataset.state)');
    const message = await page.evaluate('document.getElementById("message").textContent');
    check(/cannot be read/.test(message), `a folder chosen as a map gives a message, here "${message}"`);
  } else {
    console.log(`SKIP in ${label}: a file that cannot be read (its driver chooses no folder)`);
  }
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// The viewer as a map inspector, on the sample map: from an empty page to a saved BMP by the
// keyboard alone; the readout against the map after keys, a scale switch, a resize and a tap;
// the grid's lines; a fitted full detail drawn from the means; the view kept over a reload;
// a phone-sized window with touch; the accessibility rules; no request, and memory that stays.
async function testInspector(browser, label, url) {
  const page = await browser.newPage();
  const download = await browser.catchDownloads();
  const check = (condition, what) => checkThat(condition, `${label}, inspector: ${what}`);
  const c = cases[0];
  const path = join(work, c.file);
  writeMap(path, c);
  await page.open(url);
  console.log(`the viewer as an inspector of the map, in ${browser.version}`);
  if (page.canSetColourScheme) {
    await page.setColourScheme('dark');
  }
  const frames = () => settled(page);
  const state = () => page.evaluate('({...document.documentElement.dataset})');
  const readout = () => page.evaluate('({...document.getElementById("pointer").dataset})');
  const focused = () => page.evaluate('document.activeElement.id');
  const waitShown = () => page.waitUntil('document.documentElement.dataset.state === "shown"');
  const accessible = (what) => accessibility(page, check, what);
  await accessible('on the empty page');
  // Tab reaches "Open map…" first, and Enter opens the file dialog.
  await page.key('Tab', 'Tab');
  check(await focused() === 'open', `Tab goes first to Open map…, not ${await focused()}`);
  await page.key('?', 'Slash');
  check(await page.evaluate('document.getElementById("help").open'), 'the ? key opens the help panel');
  await accessible('with the help panel open');
  await page.key('Escape', 'Escape');
  check(!(await page.evaluate('document.getElementById("help").open')), 'Escape closes the help panel');
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  if (page.canOpenFileDialog) {
    await page.evaluate('document.getElementById("open").focus()');
    await page.chooseInDialog(() => page.key('Enter', 'Enter'), path);
  } else {
    console.log(`SKIP in ${label}: a file dialog opened by Enter (its driver cannot answer one), chosen instead`);
    await page.chooseFile('#file', path);
  }
  await waitShown();
  check(await page.evaluate('document.title').then((t) => t.includes(c.file)), 'the tab title names the file');
  await accessible('with a map');
  // Keys work with the scale list focused.
  await page.evaluate('document.getElementById("scale").focus()');
  const before = await viewOfPage(page);
  await page.key('+', 'Equal');
  await frames();
  const after = await viewOfPage(page);
  check(after.step < before.step, `+ zooms with the scale list focused (step ${before.step} to ${after.step})`);
  // Whole device pixels: each key step above 1 gives a whole number of device pixels a pixel.
  for (let i = 0; i < 6; ++i) {
    await page.key('+', 'Equal');
  }
  await frames();
  const stepped = await viewOfPage(page);
  check(Number.isInteger(Math.round(1 / stepped.step * 1e6) / 1e6) && stepped.step < 1,
    `the zoom keys stop at whole device pixels: ${1 / stepped.step} a picture pixel`);
  // The readout under a still pointer follows the keys, a scale switch and a resize, pressed
  // on the picture (the Scale box keeps the arrow keys for itself).
  await page.evaluate('document.getElementById("view").focus()');
  const [left0, top0] = await page.evaluate(`(() => { const b = document.getElementById('view').getBoundingClientRect(); return [b.x, b.y]; })()`);
  const checkReadout = async (what) => {
    await frames();
    const seen = await readout();
    const v = await viewOfPage(page);
    const s = Number((await state()).scale);
    const [i, j] = [Number(seen.canvasX), Number(seen.canvasY)];
    const x = Math.floor(v.left + (i + 0.5) * v.step);
    const y = Math.floor(v.top + (j + 0.5) * v.step);
    const nodes = coveringNodes(c.bytes, x * cells[s][0], y * cells[s][1]);
    const blocks = nodes.blocks.split(',').slice(0, s === 1 ? 2 : s === 2 ? 3 : 4).join(',');
    check(Number(seen.x) === x && Number(seen.y) === y && seen.blocks === blocks &&
      (seen.tile === '' || seen.tile === nodes.tile),
      `${what}: the readout says pixel ${seen.x}, ${seen.y}, blocks ${seen.blocks}, tile ${seen.tile}; ` +
      `the view shows ${x}, ${y} there, and the map has blocks ${blocks}, tile ${nodes.tile}`);
    return seen;
  };
  await page.mouse('mouseMoved', left0 + 333.5, top0 + 222.5);
  await checkReadout('hovered');
  await page.key('ArrowRight', 'ArrowRight');
  await checkReadout('after an arrow key');
  await page.key('-', 'Minus');
  await checkReadout('after -');
  await page.key(']', 'BracketRight');
  await page.waitUntil('document.documentElement.dataset.scale === "6"');
  await checkReadout('after switching to scale 6');
  await page.key('[', 'BracketLeft');
  await page.waitUntil('document.documentElement.dataset.scale === "4"');
  await checkReadout('after switching back to scale 4');
  // A resize keeps the picture's middle in the middle.
  const middle = (v, w, h) => [v.left + w * v.step / 2, v.top + h * v.step / 2];
  const box = () => page.evaluate(`(() => { const b = document.getElementById('view'); return [b.width, b.height]; })()`);
  const m0 = middle(await viewOfPage(page), ...(await box()));
  await page.setViewport(900, 600);
  await frames();
  const m1 = middle(await viewOfPage(page), ...(await box()));
  check(Math.abs(m0[0] - m1[0]) < 1 && Math.abs(m0[1] - m1[1]) < 1,
    `a resize keeps the middle: ${m0} before, ${m1} after`);
  const [cw, ch] = await box();
  const cssWidth = await page.evaluate('document.getElementById("view").getBoundingClientRect().width');
  check(cw === Math.round(cssWidth), `the canvas has the box's device pixels: ${cw} for ${cssWidth}`);
  await page.mouse('mouseMoved', left0 + 301.5, top0 + 201.5);
  await checkReadout('after a resize');
  // A click pins the readout; it stays there when the pointer moves on and the scale changes.
  await page.mouse('mousePressed', left0 + 301.5, top0 + 201.5, {button: 'left', clickCount: 1});
  await page.mouse('mouseReleased', left0 + 301.5, top0 + 201.5, {button: 'left', clickCount: 1});
  await frames();
  const pin = await readout();
  await page.mouse('mouseMoved', left0 + 50.5, top0 + 60.5);
  await frames();
  const still = await readout();
  check(pin.pinned === 'yes' && still.x === pin.x && still.y === pin.y,
    `a click pins the readout: pixel ${pin.x}, ${pin.y}, then ${still.x}, ${still.y} with the pointer away`);
  await page.key(']', 'BracketRight');
  await page.waitUntil('document.documentElement.dataset.scale === "6"');
  await frames();
  const moved = await readout();
  check(Number(moved.x) === Math.floor(Number(pin.x) * 2) && Number(moved.y) === Math.floor(Number(pin.y) * 2),
    `the pinned place stays on the map at scale 6: pixel ${moved.x}, ${moved.y} for ${pin.x}, ${pin.y}`);
  check(await page.evaluate('!document.getElementById("copy").hidden'), 'a pinned readout offers Copy');
  await page.key('Escape', 'Escape');
  await frames();
  check((await readout()).pinned !== 'yes', 'Escape unpins the readout');

  // The grid: at the first canvas column of every piece of its coarsest level (the top-level
  // blocks, or where they are close, groups of grid entries) a line, none inside a tile but the
  // dark edge of a line, in the column before it.
  await page.mouse('mouseMoved', 2, 2);
  await page.setViewport(1280, 713);
  await page.evaluate(`(() => { const s = document.getElementById('scale'); s.value = '5';
    s.dispatchEvent(new Event('change')); })()`);
  await waitShown();
  await page.key('0', 'Digit0');
  await page.key('g', 'KeyG');
  for (const zooms of [0, 3, 3]) {
    for (let i = 0; i < zooms; ++i) {
      await page.key('+', 'Equal');
    }
    await frames();
    const v = await viewOfPage(page);
    const [w, h] = await box();
    const j = Math.floor(h / 2) + 3;
    const line = await page.evaluate(`Array.from(document.getElementById('overlay').getContext('2d')
      .getImageData(0, ${j}, ${w}, 1).data)`);
    const x = (i) => Math.floor(v.left + (i + 0.5) * v.step);
    const apart = 6 << gridLevels(v.step, 1).coarsest;
    let wrong = [];
    let lines = 0;
    for (let i = 1; i < w; ++i) {
      if (x(i - 1) < 0 || x(i) >= 6144) {
        continue;
      }
      const alpha = line[4 * i + 3];
      if (Math.floor(x(i) / apart) !== Math.floor(x(i - 1) / apart)) {
        ++lines;
        if (alpha < 128) {
          wrong.push(`no line at ${i}`);
        }
      } else if (Math.floor(x(i) / 6) === Math.floor(x(i - 1) / 6) &&
                 Math.floor(x(i + 1) / 6) === Math.floor(x(i) / 6) && alpha !== 0) {
        wrong.push(`a line within a tile at ${i}`);
      }
    }
    check(lines > 0 && wrong.length === 0,
      `the grid at ${(1 / v.step).toPrecision(3)} device pixels a pixel: ${lines} edges of pieces ${apart} pixels across; ${wrong.slice(0, 5).join(', ')}`);
  }
  await page.key('g', 'KeyG');
  // A fitted full detail: every pixel of a row and a column is a mean of the picture where it
  // lies, from the tool's coarser scales.
  await page.key('0', 'Digit0');
  await frames();
  await page.waitUntil('document.documentElement.dataset.means === "done"');
  {
    const v = await viewOfPage(page);
    const [w, h] = await box();
    const source = boxScale(5, v.step);
    const row = Math.floor(h / 2);
    const column = Math.floor(w / 2);
    const pixels = await page.evaluate(`(() => { const g = document.getElementById('view').getContext('2d');
      return [Array.from(g.getImageData(0, ${row}, ${w}, 1).data), Array.from(g.getImageData(${column}, 0, 1, ${h}).data)]; })()`);
    let wrong = 0;
    let counted = 0;
    const compare = (data, k, i, j) => {
      const x = Math.floor(v.left + (i + 0.5) * v.step);
      const y = Math.floor(v.top + (j + 0.5) * v.step);
      if (x < 0 || y < 0 || x >= 6144 || y >= 8192) {
        return;
      }
      ++counted;
      const expected = shownColour((s) => toolPicture(c, s).picture, 5, v, i, j);
      if (!expected || !sameColour(data.slice(4 * k, 4 * k + 4), expected, true)) {
        ++wrong;
      }
    };
    for (let i = 0; i < w; ++i) {
      compare(pixels[0], i, i, row);
    }
    for (let j = 0; j < h; ++j) {
      compare(pixels[1], j, column, j);
    }
    check(source !== 5 && counted > 1000 && wrong === 0,
      `fitted full detail (${v.step.toFixed(2)} pixels a device pixel) shows the means of scale ${source}: ${wrong} of ${counted} pixels differ`);
  }
  // The view is kept in the address: a reload of the sample map shows the same place.
  await page.evaluate('document.getElementById("sample").click === undefined');
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('document.getElementById("sample").click()');
  await waitShown();
  for (let i = 0; i < 5; ++i) {
    await page.key('+', 'Equal');
  }
  await page.key('ArrowLeft', 'ArrowLeft');
  await frames();
  const kept = await viewOfPage(page);
  await page.waitUntil('(document.documentElement.dataset.address || "").includes("map=sample") && location.hash.includes("zoom")');
  await page.reload();
  await waitShown();
  await frames();
  const restored = await viewOfPage(page);
  check(Math.abs(kept.left - restored.left) < 0.05 && Math.abs(kept.top - restored.top) < 0.05 &&
    Math.abs(kept.step / restored.step - 1) < 1e-4,
    `a reload shows the same view: ${JSON.stringify(kept)} then ${JSON.stringify(restored)}`);

  // A phone: the toolbar in two rows at most, the readout whole, two fingers pinch about their
  // middle and move the picture, a tap pins the readout.
  await page.setViewport(390, 844, 3, true);
  await frames();
  const layout = await page.evaluate(`(() => {
    const header = document.querySelector('header').getBoundingClientRect();
    const button = document.getElementById('open').getBoundingClientRect();
    const footer = document.querySelector('footer');
    return {rows: header.height / (button.height + 4), overflow: footer.scrollWidth - footer.clientWidth,
      bottom: footer.getBoundingClientRect().bottom, height: innerHeight};
  })()`);
  check(layout.rows < 2.6 && layout.overflow <= 0 && layout.bottom <= layout.height + 0.5,
    `a 390 x 844 window: the toolbar takes ${layout.rows.toFixed(1)} rows, the footer overflows by ${layout.overflow}`);
  const [pl, pt, pw, ph] = await page.evaluate(`(() => { const b = document.getElementById('view').getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })()`);
  // Device pixels a CSS pixel, as the page draws them.
  const ratio = await page.evaluate('document.getElementById("view").width / document.getElementById("view").getBoundingClientRect().width');
  const pictureAt = (v, cssX, cssY) => [v.left + (cssX * ratio + 0.5) * v.step, v.top + (cssY * ratio + 0.5) * v.step];
  const [mx, my] = [pw / 2, ph / 2];
  const v0 = await viewOfPage(page);
  const under = pictureAt(v0, mx, my);
  await page.touch([[[pl + mx - 40, pt + my], [pl + mx + 40, pt + my]],
    [[pl + mx - 60, pt + my], [pl + mx + 60, pt + my]],
    [[pl + mx - 80, pt + my], [pl + mx + 80, pt + my]]]);
  await frames();
  const v1 = await viewOfPage(page);
  const still1 = pictureAt(v1, mx, my);
  check(v1.step < v0.step * 0.6 && Math.abs(still1[0] - under[0]) < 2 * v0.step && Math.abs(still1[1] - under[1]) < 2 * v0.step,
    `at ${ratio} device pixels a CSS pixel, a pinch zooms (step ${v0.step} to ${v1.step}) about the fingers' middle: ${under} stays at ${still1}`);
  await page.touch([[[pl + mx - 40, pt + my], [pl + mx + 40, pt + my]],
    [[pl + mx - 20, pt + my + 30], [pl + mx + 60, pt + my + 30]]]);
  await frames();
  const v2 = await viewOfPage(page);
  check(Math.abs((v1.left - v2.left) / v2.step - 20 * ratio) < 4 && Math.abs((v1.top - v2.top) / v2.step - 30 * ratio) < 4,
    `two fingers moving together move the picture under them: by ${(v1.left - v2.left) / v2.step}, ${(v1.top - v2.top) / v2.step} device pixels`);
  await page.touch([[[pl + 100, pt + 100]]]);
  await frames();
  const tapped = await readout();
  check(tapped.pinned === 'yes', 'a tap pins the readout');
  const [rw, rh] = await page.evaluate(`(() => { const r = document.getElementById('readout'); return [r.scrollWidth - r.clientWidth, r.getBoundingClientRect().bottom - innerHeight]; })()`);
  check(rw <= 0 && rh <= 0.5, `the pinned readout is whole on a phone: ${rw}, ${rh} px beyond`);
  if (page.canSetColourScheme) {
    await page.setColourScheme('light');
    await accessible('in the light theme, on a phone, with a pinned readout');
    await page.setColourScheme('dark');
  }
  await page.setViewport(1280, 713, 1, false);

  // A trackpad's scroll (small steps, across and down) moves the view and leaves the zoom; its
  // pinch, a wheel with Ctrl, zooms.
  {
    await frames();
    const [l, t, w, h] = await page.evaluate(`(() => { const b = document.getElementById('view').getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })()`);
    const v0 = await viewOfPage(page);
    await page.mouse('mouseWheel', l + w / 2, t + h / 2, {deltaX: 13, deltaY: 7});
    await frames();
    const v1 = await viewOfPage(page);
    check(v1.step === v0.step && Math.abs((v1.left - v0.left) / v0.step - 13) < 0.5 &&
      Math.abs((v1.top - v0.top) / v0.step - 7) < 0.5,
      `a trackpad's scroll of 13, 7 moves the view by ${(v1.left - v0.left) / v0.step}, ${(v1.top - v0.top) / v0.step} device pixels at the same zoom`);
    if (page.canPressButtonsByKey) {
      await page.mouse('mouseWheel', l + w / 2, t + h / 2, {deltaX: 0, deltaY: -10, modifiers: 2});
      await frames();
      const v2 = await viewOfPage(page);
      check(v2.step < v1.step, `Ctrl and the wheel zoom in: step ${v1.step} to ${v2.step}`);
    }
  }
  // A save shows that it is under way, and the page goes on drawing frames meanwhile.
  {
    await page.evaluate(`(() => { const data = document.documentElement.dataset;
      window.framesWhileSaving = 0; window.sawBusy = '';
      const count = () => { if (data.saving) { ++window.framesWhileSaving;
        window.sawBusy = document.getElementById('busy').textContent; } requestAnimationFrame(count); };
      requestAnimationFrame(count); })()`);
    const png = await download(() => page.evaluate('document.getElementById("save-png").click()'));
    const [count, busy] = await page.evaluate('[window.framesWhileSaving, window.sawBusy]');
    check(count >= 5 && /Saving the PNG/.test(busy),
      `a full-detail PNG save says "${busy}" and the page draws ${count} frames while it lasts`);
    rmSync(png.path);
  }
  // Copy gives the readout as text.
  if (page.canPressButtonsByKey) {
    await browser.send('Browser.grantPermissions', {permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite']}).catch(() => {});
    const [l, t] = await page.evaluate(`(() => { const b = document.getElementById('view').getBoundingClientRect(); return [b.x, b.y]; })()`);
    await page.mouse('mousePressed', l + 200.5, t + 150.5, {button: 'left', clickCount: 1});
    await page.mouse('mouseReleased', l + 200.5, t + 150.5, {button: 'left', clickCount: 1});
    await frames();
    const text = await page.evaluate('document.getElementById("pointer").textContent.replace(/^pinned: /, "")');
    await page.evaluate('document.getElementById("copy").click()');
    await page.waitUntil('document.getElementById("message").textContent !== ""');
    const copied = await page.evaluate('navigator.clipboard.readText().catch(() => getSelection().toString())');
    check(copied.replace(/^pinned: /, '') === text && /^pixel \d+, \d+ · grid/.test(text),
      `Copy gives the readout "${text}" as text: "${copied}"`);
    await page.key('Escape', 'Escape');
  }

  // Memory stays: the module's memory after many scale switches is what it was after the first.
  const switchScales = async () => {
    for (const s of [1, 2, 3, 4, 6, 5]) {
      await page.evaluate(`(() => { const e = document.getElementById('scale'); e.value = '${s}';
        document.documentElement.dataset.state = 'choosing'; e.dispatchEvent(new Event('change')); })()`);
      await waitShown();
    }
    return Number((await state()).moduleMiB);
  };
  const first = await switchScales();
  let last = first;
  for (let i = 0; i < 8; ++i) {
    last = await switchScales();
  }
  check(last === first, `the module's memory stays at ${first} MiB over 48 scale switches: ${last} MiB`);
  // Saved by the keyboard: Tab to Save BMP, Enter.
  await page.evaluate('document.getElementById("save-png").focus()');
  await page.key('Tab', 'Tab');
  await page.evaluate('document.getElementById("save-bmp").focus()');
  let saved;
  if (page.canPressButtonsByKey) {
    saved = await download(() => page.key('Enter', 'Enter'));
  } else {
    console.log(`SKIP in ${label}: Save BMP pressed by Enter (its driver's Enter presses no button), clicked instead`);
    saved = await download(() => page.evaluate('document.getElementById("save-bmp").click()'));
  }
  check(readFileSync(saved.path).equals(toolPicture(c, 5).picture), 'Save BMP by the keyboard saves the picture the tool writes');
  rmSync(saved.path);
  const foreign = page.requests.filter((r) => !/^(file:|http:\/\/127\.0\.0\.1:\d+\/)[^?#]*\/?(index\.html|viewer\.css|viewer\.js)(#.*)?$/.test(r) && !r.startsWith('data:') && !r.startsWith('blob:'));
  check(foreign.length === 0, `the page asks for nothing but its own files: ${foreign.join(', ')}`);
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// The readout names the pixel under the pointer. In views at 1:1, zoomed in and zoomed out, on
// 1 x and 2 x screens, the pointer is moved once through every device row of the canvas, to
// the middle or one of the four edges of a device pixel in turn; the pixel read out for each
// place the page was given is checked against the screen there (a screenshot, in device
// pixels, of the picture without its outlines) through the tool's picture, and against the
// blocks and tile that the map's bytes give there. A map of random bytes makes every row
// differ from the next, so that a row off shows. With `fullScreen`, the same is done in full
// screen, asked for by the button or F (which must give the page the whole screen) and left
// by the other (which must give the window back).
async function testReadout(browser, label, url, ratio, fullScreen = false) {
  const page = await browser.newPage();
  const check = (condition, what) => checkThat(condition, `${label}, readout${fullScreen ? ' in full screen' : ''}: ${what}`);
  if (fullScreen && !page.canFullScreen) {
    console.log(`SKIP in ${label}: full screen (headless, it refuses it; with Xvfb and matchbox-window-manager ` +
      'installed, a Firefox with a window on a display of its own is given it)');
    return;
  }
  const c = {file: 'noise.MAP', bytes: seededBytes(22784, 5)};
  const path = join(work, c.file);
  writeMap(path, c);
  await page.open(url);
  console.log(`the readout under the pointer, in ${browser.version}`);
  await page.evaluate(`(() => { window.hoverLog = [];
    document.getElementById('view').addEventListener('pointermove', (event) => {
      const data = document.getElementById('pointer').dataset;
      hoverLog.push({clientX: event.clientX, clientY: event.clientY, x: Number(data.x ?? NaN),
        y: Number(data.y ?? NaN), blocks: data.blocks, tile: data.tile});
    }); })()`);
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.chooseFile('#file', path);
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  await page.evaluate(`(() => { const s = document.getElementById('scale');
    document.documentElement.dataset.state = 'choosing'; s.value = '5';
    s.dispatchEvent(new Event('change')); })()`);
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  const frames = () => settled(page);
  // The screen under the page's canvas, as a decoded PNG, with the outlines hidden meanwhile.
  const screen = async () => {
    await page.evaluate('document.getElementById("overlay").style.visibility = "hidden"');
    await frames();
    const shot = decodePng(await page.screenshot());
    await page.evaluate('document.getElementById("overlay").style.visibility = ""');
    return shot;
  };
  const layout = () => page.evaluate(`(() => { const b = document.getElementById('view').getBoundingClientRect();
    const c = document.getElementById('view');
    return {left: b.left, top: b.top, width: b.width, height: b.height, ratio: devicePixelRatio,
      inner: innerWidth, deviceWidth: c.width, deviceHeight: c.height}; })()`);
  // Compares what the page read out at each entry of `log` with the screen `shot` and the map.
  // Closer than one picture pixel a device pixel, the colour on the screen is that of the pixel
  // read out; farther out, the device pixel under the pointer (counted from where the canvas
  // begins) is the one whose middle shows the pixel read out, and the screen has the mean that
  // the tool's pictures give for that device pixel.
  const pictureOf = (s) => toolPicture({...c, scales: []}, s).picture;
  const compare = async (what, log, shot, box) => {
    const v = await viewOfPage(page);
    const source = boxScale(5, v.step);
    const reference = pictureOf(source);
    const [a, d] = cells[source];
    const wrong = [];
    const rows = new Set();
    const [top, left] = [Math.round(box.top * box.ratio), Math.round(box.left * box.ratio)];
    for (const seen of log) {
      const sx = Math.floor(seen.clientX * box.ratio + 1e-6);
      const sy = Math.floor(seen.clientY * box.ratio + 1e-6);
      // A place on the canvas's far edges is the next device pixel, off the canvas: nothing is
      // read out there.
      if (sx >= left + box.deviceWidth || sy >= top + box.deviceHeight) {
        if (Number.isFinite(seen.x)) {
          wrong.push(`${seen.clientX}, ${seen.clientY}, off the canvas, reads out pixel ${seen.x}, ${seen.y}`);
        }
        continue;
      }
      rows.add(sy);
      const onScreen = pngColour(shot, sx, sy).join();
      if (!(Number.isFinite(seen.x) && Number.isFinite(seen.y) && seen.x >= 0 && seen.y >= 0 &&
            seen.x < 6144 && seen.y < 8192)) {
        wrong.push(`${seen.clientX}, ${seen.clientY} (screen ${sx}, ${sy}) reads out no pixel`);
        continue;
      }
      const [i, j] = [sx - left, sy - top];
      const middle = Math.floor(v.left + (i + 0.5) * v.step) === seen.x &&
        Math.floor(v.top + (j + 0.5) * v.step) === seen.y;
      const expected = v.step <= 1
        ? bmpColour(reference, ...sizes[source], Math.floor(seen.x / a), Math.floor(seen.y / d))
        : middle ? shownColour(pictureOf, 5, v, i, j) : null;
      const nodes = coveringNodes(c.bytes, seen.x, seen.y);
      if (!expected || !sameColour(onScreen.split(',').map(Number), expected, v.step > 1) ||
          nodes.blocks !== seen.blocks || nodes.tile !== seen.tile) {
        wrong.push(`${seen.clientX}, ${seen.clientY} (screen ${sx}, ${sy}, ${onScreen}) reads out ` +
          `pixel ${seen.x}, ${seen.y} (${expected || 'not the middle of that device pixel'}; blocks ${seen.blocks}, tile ${seen.tile}; ` +
          `the map has ${nodes.blocks}, ${nodes.tile})`);
      }
    }
    check(wrong.length === 0, `${what}: ${wrong.length} of ${log.length} places read out another ` +
      `pixel than the screen shows there: ${wrong.slice(0, 3).join('; ')}`);
    return rows;
  };
  // Offsets within a device pixel: the middle, then the left, right, top and bottom edges.
  const offsets = [[0.5, 0.5], [0.02, 0.5], [0.98, 0.5], [0.5, 0.02], [0.5, 0.98]];
  const views = fullScreen ? [
    {what: 'full screen by its button, 1:1', keys: ['1'], enter: 'the button', leave: 'F'},
    {what: 'full screen by F, zoomed in to 3 device pixels a pixel, moved', keys: ['1', '+', '+', 'ArrowRight'],
      enter: 'F', leave: 'the button'},
  ] : ratio === 1 ? [
    {what: '1:1', keys: ['1']},
    {what: 'zoomed in to 3 device pixels a pixel, moved by a part of a pixel',
      keys: ['1', '+', '+', 'ArrowRight', 'ArrowDown']},
    {what: 'zoomed out to a quarter', keys: ['1', '-', '-', '-']},
  ] : [
    {what: `1:1 on a ${ratio} x screen`, keys: ['1']},
    {what: `zoomed in to 2 device pixels a pixel on a ${ratio} x screen, moved`,
      keys: ['1', '+', 'ArrowLeft']},
    {what: `zoomed out to a third on a ${ratio} x screen`, keys: ['1', '-', '-']},
  ];
  // Full screen, asked for by the button or by F, and left by the other: the page takes the
  // whole screen, with the picture between its bars, and gives the window back after. The
  // page's calls to ask for full screen and to leave it are counted, so that a press that does
  // not ask for the change fails at once rather than waits for a change that will not come.
  const pressFullScreen = async (way, entering) => {
    const call = `window.fullScreenAsked.${entering ? 'requestFullscreen' : 'exitFullscreen'}`;
    const asked = await page.evaluate(call);
    if (way === 'F') {
      await page.key('f', 'KeyF');
    } else {
      const [x, y] = await page.evaluate(`(() => { const b = document.getElementById('full-screen')
        .getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()`);
      await page.mouse('mousePressed', x, y, {button: 'left', clickCount: 1});
      await page.mouse('mouseReleased', x, y, {button: 'left', clickCount: 1});
    }
    await frames();
    if (await page.evaluate(call) === asked) {
      return false;
    }
    await page.waitUntil(entering
      ? 'document.fullscreenElement !== null || document.getElementById("message").textContent !== ""'
      : 'document.fullscreenElement === null');
    await frames();
    return true;
  };
  if (fullScreen) {
    await page.evaluate(`(() => { window.fullScreenAsked = {requestFullscreen: 0, exitFullscreen: 0};
      for (const [owner, name] of [[Element.prototype, 'requestFullscreen'], [Document.prototype, 'exitFullscreen']]) {
        const call = owner[name];
        owner[name] = function (...args) { ++window.fullScreenAsked[name]; return call.apply(this, args); };
      } })()`);
  }
  const windowNow = () => page.evaluate(`(() => { const c = document.getElementById('view');
    const b = c.getBoundingClientRect();
    return {full: document.fullscreenElement === document.documentElement,
      pressed: document.getElementById('full-screen').getAttribute('aria-pressed'),
      message: document.getElementById('message').textContent, inner: [innerWidth, innerHeight],
      screen: [screen.width, screen.height], canvas: [c.width, c.height],
      box: [b.left, b.top, b.right, b.bottom],
      bars: [document.querySelector('header').getBoundingClientRect().bottom,
        document.querySelector('footer').getBoundingClientRect().top]}; })()`);
  for (const {what, keys, enter, leave} of views) {
    for (const key of keys) {
      await page.key(key, {'1': 'Digit1', '+': 'Equal', '-': 'Minus'}[key] || key);
    }
    await frames();
    const windowed = enter ? await windowNow() : null;
    if (enter) {
      const asked = await pressFullScreen(enter, true);
      const full = await windowNow();
      // The canvas has the device pixels of the whole width, and of the height between the bars
      // (which begin and end at fractions of a pixel).
      const fills = full.full && full.pressed === 'true' && full.inner.join() === full.screen.join() &&
        full.box[0] === 0 && full.box[2] === full.screen[0] && Math.abs(full.box[1] - full.bars[0]) < 1 &&
        full.box[3] === full.bars[1] && full.canvas[0] === Math.round(full.screen[0] * ratio) &&
        Math.abs(full.canvas[1] - (full.bars[1] - full.bars[0]) * ratio) < 1 + ratio;
      console.log(`  ${what}: the page ${full.inner.join(' x ')} on a screen of ${full.screen.join(' x ')}, ` +
        `the canvas ${full.canvas.join(' x ')} device pixels (${windowed.canvas.join(' x ')} in the window)`);
      check(asked && fills, `${what}: ${enter} asks for full screen (${asked}), and the page takes the whole screen, the picture all of it between the bars: ${JSON.stringify(full)}, ` +
        `in the window ${JSON.stringify(windowed)}`);
    }
    await page.waitUntil('["done", "none"].includes(document.documentElement.dataset.means)');
    if (keys.length === 1) {
      const zoom = await page.evaluate('document.getElementById("zoom").textContent');
      check(zoom === 'zoom 1.0×', `${what}: one picture pixel a device pixel is "${zoom}"`);
    }
    const box = await layout();
    const shot = await screen();
    if (shot.width !== Math.round(box.inner * box.ratio)) {
      check(false, `${what}: the screenshot is ${shot.width} pixels wide, the window ${box.inner} x ${box.ratio}`);
      continue;
    }
    // The device rows and columns of the canvas that show the picture (the view says where it
    // lies; only what is read out there is judged, by the screen and the map).
    const v = await viewOfPage(page);
    const top = Math.round(box.top * box.ratio);
    const left = Math.round(box.left * box.ratio);
    const first = top + Math.max(0, Math.ceil(-v.top / v.step));
    const end = top + Math.min(Math.floor(box.height * box.ratio), Math.floor((8192 - v.top) / v.step));
    const firstColumn = left + Math.max(0, Math.ceil(-v.left / v.step));
    const across = Math.min(Math.floor(box.width * box.ratio), Math.floor((6144 - v.left) / v.step)) -
      (firstColumn - left) - 1;
    // The navigator in the corner covers a part of the canvas: places under it move left.
    const corner = await page.evaluate(`(() => { const n = document.getElementById('navigator');
      if (n.hidden) return null; const b = n.getBoundingClientRect();
      return [b.left - 4, b.top - 4, b.right + 4, b.bottom + 4].map((v) => v * devicePixelRatio); })()`);
    const points = [];
    for (let row = first; row < end; ++row) {
      const [ox, oy] = offsets[row % offsets.length];
      let column = firstColumn + (row * 37) % across;
      if (corner && row >= corner[1] && row < corner[3] && column >= corner[0] && column < corner[2]) {
        column -= Math.ceil(corner[2] - corner[0]);
      }
      points.push([(column + ox) / box.ratio, (row + oy) / box.ratio]);
    }
    await page.evaluate('hoverLog.length = 0');
    await page.hover(points);
    // A browser that takes the pointer to the nearest corner of a device pixel (Firefox) puts
    // a place past a pixel's middle on the next one: the rows it did not reach are hovered a
    // quarter of a pixel below their top edge then.
    const reached = new Set((await page.evaluate('hoverLog'))
      .map((seen) => Math.floor(seen.clientY * box.ratio + 1e-6)));
    const missed = points.filter(([, y]) => !reached.has(Math.floor(y * box.ratio)))
      .map(([x, y]) => [x, (Math.floor(y * box.ratio) + 0.25) / box.ratio]);
    await page.hover(missed);
    await frames();
    const log = await page.evaluate('hoverLog');
    const rows = await compare(what, log, shot, box);
    check(rows.size >= end - first, `${what}: the pointer reached ${rows.size} of the ${end - first} device rows`);
    if (leave) {
      const asked = await pressFullScreen(leave, false);
      const back = await windowNow();
      check(asked && back.pressed === 'false' && back.inner.join() === windowed.inner.join() &&
        back.canvas.join() === windowed.canvas.join(),
      `${what}: ${leave} leaves full screen (${asked}) and gives the window back: ${JSON.stringify(back)}, before ${JSON.stringify(windowed)}`);
      if (!asked) {
        await page.evaluate('document.fullscreenElement && document.exitFullscreen()');
        await page.waitUntil('document.fullscreenElement === null');
      }
    }
  }
  // A still pointer, and the toolbar wraps in a narrow window, which moves the canvas down: the
  // readout is of the pixel under the pointer now.
  if (ratio !== 1 || fullScreen) {
    check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
    return;
  }
  await page.key('1', 'Digit1');
  await frames();
  const wide = await layout();
  await page.evaluate('hoverLog.length = 0');
  await page.hover([[wide.left + 201.25, wide.top + 151.25]]);
  await frames();
  // Where the page was told the pointer is.
  const {clientX, clientY} = (await page.evaluate('hoverLog')).at(-1);
  await page.setViewport(560, 713, 1);
  await frames();
  const narrow = await layout();
  const seen = await page.evaluate('({...document.getElementById("pointer").dataset})');
  const shot = await screen();
  await compare(`after the toolbar wraps (the canvas moved by ${narrow.top - wide.top} px)`,
    [{clientX, clientY, x: Number(seen.x), y: Number(seen.y),
      blocks: seen.blocks, tile: seen.tile}], shot, narrow);
  check(narrow.top - wide.top >= 1, `a 560 px window wraps the toolbar: the canvas moves from ${wide.top} to ${narrow.top}`);
  await page.setViewport(1280, 713, 1);
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// The keys: the sample's button hands the focus to the picture; a letter works in either case;
// the Scale box keeps its own keys; the single-key shortcuts can be turned off in the help
// panel, and stay off over a reload.
async function testKeys(browser, label, url) {
  const page = await browser.newPage();
  const check = (condition, what) => checkThat(condition, `${label}, keys: ${what}`);
  await page.open(url);
  console.log(`the keys, in ${browser.version}`);
  const frames = () => settled(page);
  const grid = () => page.evaluate('document.getElementById("grid").getAttribute("aria-pressed")');
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('(() => { const b = document.getElementById("sample"); b.focus(); b.click(); })()');
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  await frames();
  check(await page.evaluate('document.activeElement.id') === 'view',
    `Show the sample map leaves the focus on the picture, not on ${await page.evaluate('document.activeElement.id || document.activeElement.tagName')}`);
  // The keyboard's cursor: the first arrow key puts it on the pixel in the middle of the view,
  // each after moves it a pixel, and the readout gives the map's tile there; Enter pins it,
  // Escape lets it go.
  {
    const v = await viewOfPage(page);
    const [w, h] = await page.evaluate('[document.getElementById("view").width, document.getElementById("view").height]');
    const [x0, y0] = [Math.floor(v.left + w * v.step / 2), Math.floor(v.top + h * v.step / 2)];
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowLeft']) {
      await page.key(key, key);
    }
    await frames();
    const seen = await page.evaluate('({...document.getElementById("pointer").dataset})');
    const nodes = coveringNodes(cases[0].bytes, (x0 + 2) * 6, (y0 + 2) * 8);
    check(Number(seen.x) === x0 + 2 && Number(seen.y) === y0 + 2 && seen.tile === nodes.tile,
      `the arrow keys on the picture move the readout from pixel ${x0}, ${y0} to ${seen.x}, ${seen.y} (tile ${seen.tile}; the map has ${nodes.tile} at ${x0 + 2}, ${y0 + 2})`);
    await page.key('Enter', 'Enter');
    await frames();
    const pinned = await page.evaluate('({...document.getElementById("pointer").dataset})');
    check(pinned.pinned === 'yes' && pinned.x === seen.x && pinned.y === seen.y, `Enter on the picture pins the readout at ${pinned.x}, ${pinned.y}`);
    await page.key('Escape', 'Escape');
    await frames();
    check(await page.evaluate('document.getElementById("pointer").dataset.pinned') === 'no', 'Escape unpins it');
  }
  await page.key('G', 'KeyG');
  await frames();
  check(await grid() === 'true', 'G with Shift shows the grid');
  await page.key('g', 'KeyG');
  await frames();
  check(await grid() === 'false', 'g hides it again');
  // Whether the page takes a key (and keeps the browser from acting on it) where it is pressed.
  const taken = (id, key) => page.evaluate(`(() => { const e = new KeyboardEvent('keydown',
    {key: '${key}', bubbles: true, cancelable: true}); document.getElementById('${id}').dispatchEvent(e);
    return e.defaultPrevented; })()`);
  for (const key of ['ArrowLeft', 'ArrowDown', '1', '0']) {
    check(!(await taken('scale', key)), `the Scale box keeps ${key} for itself`);
  }
  check(await taken('view', 'ArrowLeft') && await taken('view', '1'), 'on the picture, the arrow keys and 1 are the viewer\'s');
  check(await taken('scale', '+'), 'in the Scale box, + still zooms');
  await frames();
  // Off in the help panel: no single-key shortcut acts, and the choice outlives a reload.
  await page.key('?', 'Slash');
  await page.evaluate('document.getElementById("shortcuts").click()');
  await page.key('Escape', 'Escape');
  const off = async (what) => {
    const before = await grid();
    await page.evaluate('document.getElementById("view").focus()');
    await page.key('g', 'KeyG');
    await frames();
    check(await grid() === before && !(await taken('view', '1')) && !(await taken('view', '?')),
      `with the shortcuts off ${what}, g, 1 and ? do nothing`);
    check(await taken('view', 'ArrowLeft'), `with the shortcuts off ${what}, the arrow keys still move the picture`);
  };
  await off('in the help panel');
  await page.reload();
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('document.getElementById("sample").click()');
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  check(!(await page.evaluate('document.getElementById("shortcuts").checked')), 'the shortcuts stay off over a reload');
  await off('and a reload');
  await page.evaluate('document.getElementById("shortcuts").click()');
  check(await taken('view', '1'), 'turned on again, 1 is the viewer\'s again');
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// No moire: over a sweep of zooms out of full detail, a block of the settled canvas against a
// true area average of the tool's full-detail picture over each device pixel's square (each
// picture pixel weighted by how much of the square it covers), channel by channel, in the
// 8-bit colours that the view shows. Closer than 4 x out the view's means are of full detail,
// and off by its rounding alone; from 4 x out they come from the tool's coarser scales, whose
// averages truncate at every level, and are off by a few levels on the mean.
const meanBound = (step) => (step < 4 ? {max: 0.5, mean: 0.5} : {max: 40, mean: 6});
async function testMeans(browser, label, url) {
  const page = await browser.newPage();
  const check = (condition, what) => checkThat(condition, `${label}, means: ${what}`);
  await page.open(url);
  console.log(`the means of a shrunken view, in ${browser.version}`);
  const c = cases[0];
  const picture = toolPicture(c, 5).picture;
  const worst = {max: [0, 0, 0], mean: [0, 0, 0]};
  for (const out of [1.25, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 10, 12, 16, 24, 32, 48]) {
    await page.evaluate(`location.hash = 'scale=5&x=2500.3&y=3900.7&zoom=${1 / out}&map=sample'`);
    await page.reload();
    await page.waitUntil('document.documentElement.dataset.state === "shown" && document.documentElement.dataset.means === "done"');
    const v = await viewOfPage(page);
    const [w, h] = await page.evaluate('[document.getElementById("view").width, document.getElementById("view").height]');
    const n = Math.min(128, Math.floor(3000 / v.step));
    const [i0, j0] = [Math.floor((w - n) / 2), Math.floor((h - n) / 2)];
    const shown = await page.evaluate(`Array.from(document.getElementById('view').getContext('2d').getImageData(${i0}, ${j0}, ${n}, ${n}).data)`);
    // The picture pixels under device pixel k of an axis, and how much of it each covers.
    const cover = (start, k) => {
      const [a, b] = [start + k * v.step, start + (k + 1) * v.step];
      const list = [];
      for (let p = Math.floor(a); p < b; ++p) {
        list.push([p, Math.min(b, p + 1) - Math.max(a, p)]);
      }
      return list;
    };
    const sums = [0, 0, 0];
    const maxima = [0, 0, 0];
    for (let j = 0; j < n; ++j) {
      const rows = cover(v.top, j0 + j);
      for (let i = 0; i < n; ++i) {
        const columns = cover(v.left, i0 + i);
        const mean = [0, 0, 0];
        let weight = 0;
        for (const [y, wy] of rows) {
          for (const [x, wx] of columns) {
            const rgb = bmpColour(picture, 6144, 8192, x, y);
            for (let k = 0; k < 3; ++k) {
              mean[k] += wx * wy * rgb[k];
            }
            weight += wx * wy;
          }
        }
        for (let k = 0; k < 3; ++k) {
          const error = Math.abs(shown[4 * (j * n + i) + k] - mean[k] / weight);
          sums[k] += error;
          maxima[k] = Math.max(maxima[k], error);
        }
      }
    }
    const means = sums.map((sum) => sum / (n * n));
    for (let k = 0; k < 3; ++k) {
      worst.max[k] = Math.max(worst.max[k], maxima[k]);
      worst.mean[k] = Math.max(worst.mean[k], means[k]);
    }
    console.log(`  ${out} x out (step ${v.step.toFixed(3)}), ${n} x ${n} device pixels: off a true area average by at most ` +
      `${maxima.map((e) => e.toFixed(1)).join(', ')}, on the mean ${means.map((e) => e.toFixed(2)).join(', ')} levels (red, green, blue)`);
    const bound = meanBound(v.step);
    check(Math.max(...maxima) <= bound.max && Math.max(...means) <= bound.mean,
      `${out} x out: off a true area average by at most ${maxima.map((e) => e.toFixed(1))}, on the mean ${means.map((e) => e.toFixed(2))} levels, beyond ${bound.max} and ${bound.mean}`);
  }
  console.log(`ok: over the sweep, off a true area average by at most ${worst.max.map((e) => e.toFixed(1)).join(', ')} ` +
    `and on the mean ${worst.mean.map((e) => e.toFixed(2)).join(', ')} levels of 255 (red, green, blue) in ${label}`);
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// Screens as they are: on a touch phone every control is at least 44 px each way; in a short
// window (320 x 200, a page zoomed to 400 %) the picture keeps at least half the height; in the
// dark theme the controls' borders stand out from the bar by 3 : 1 or more.
async function testScreens(browser, label, url) {
  const page = await browser.newPage();
  const check = (condition, what) => checkThat(condition, `${label}, screens: ${what}`);
  await page.open(url);
  console.log(`screens, in ${browser.version}`);
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('document.getElementById("sample").click()');
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  const frames = () => settled(page);
  if (page.canSetColourScheme) {
    await page.setViewport(390, 844, 3, true);
    await frames();
    const small = await page.evaluate(`[...document.querySelectorAll('button, select')]
      .filter((e) => e.getClientRects().length && !e.closest('dialog'))
      .map((e) => [e.id, e.getBoundingClientRect()]).filter(([, b]) => b.width < 44 || b.height < 44)
      .map(([id, b]) => id + ' ' + b.width.toFixed(0) + ' x ' + b.height.toFixed(0))`);
    check(small.length === 0, `on a touch phone every control is 44 px or more: ${small.join(', ')}`);
    await page.setColourScheme('dark');
    const [border, bar] = await page.evaluate(`[getComputedStyle(document.getElementById('fit')).borderTopColor,
      getComputedStyle(document.querySelector('header')).backgroundColor]`);
    const luminance = (css) => {
      const [r, g, b] = css.match(/[0-9.]+/g).slice(0, 3).map((v) => Number(v) / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [a, b] = [luminance(border), luminance(bar)];
    const contrast = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    check(contrast >= 3, `in the dark theme a button's border (${border}) stands out from the bar (${bar}) by ${contrast.toFixed(2)} : 1`);
  } else {
    console.log(`SKIP in ${label}: a touch phone and the dark theme (its driver can emulate neither)`);
  }
  await page.setViewport(320, 200, 1, false);
  await frames();
  const [canvasHeight, windowHeight] = await page.evaluate('[document.getElementById("view").getBoundingClientRect().height, innerHeight]');
  check(canvasHeight >= windowHeight / 2, `in a 320 x 200 window the picture is ${canvasHeight} px high of ${windowHeight}`);
  await page.setViewport(1280, 713, 1, false);
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// What people expect of a viewer: a double click zooms in twice about its place (Shift, out),
// as two taps do; F goes full screen and back; V saves the view as shown, as a PNG named after
// the map with its scale and zoom, pixel for pixel the canvas.
async function testViewerActions(browser, label, url) {
  const page = await browser.newPage();
  const download = await browser.catchDownloads();
  const check = (condition, what) => checkThat(condition, `${label}, actions: ${what}`);
  await page.open(url);
  console.log(`double click, full screen and the view saved, in ${browser.version}`);
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('document.getElementById("sample").click()');
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  const frames = () => settled(page);
  const [l, t] = await page.evaluate(`(() => { const b = document.getElementById('view').getBoundingClientRect(); return [b.x, b.y]; })()`);
  const [px, py] = [l + 300, t + 200];
  const under = (v) => [v.left + (300 + 0.5) * v.step, v.top + (200 + 0.5) * v.step];
  const v0 = await viewOfPage(page);
  await page.doubleClick(px, py);
  await frames();
  const v1 = await viewOfPage(page);
  const [a, b] = [under(v0), under(v1)];
  check(Math.abs(v1.step * 2 / v0.step - 1) < 1e-6 && Math.abs(a[0] - b[0]) <= v0.step && Math.abs(a[1] - b[1]) <= v0.step,
    `a double click zooms in twice about its place: step ${v0.step} to ${v1.step}, ${a} stays at ${b}`);
  await page.key('Escape', 'Escape');
  if (page.canSetColourScheme) {
    await page.setViewport(1280, 713, 1, true);
    await frames();
    const v2 = await viewOfPage(page);
    // The taps' own times, not the moments the page gets them, make a double tap or two taps:
    // each tap carries the time it is given, and only the differences between them count. The
    // clock gives only where those times start (Chromium ignores times far from its own, as a
    // fixed start in 2001 showed: both checks then failed); no check reads it.
    const at = Date.now() / 1000;
    await page.touch([[[px, py]]], at);
    await page.touch([[[px, py]]], at + 1);
    await frames();
    const apart = await viewOfPage(page);
    check(apart.step === v2.step, `two taps a second apart are no double tap: step ${v2.step} to ${apart.step}`);
    await page.touch([[[px, py]]], at + 3);
    await page.touch([[[px, py]]], at + 3.1);
    await frames();
    const v3 = await viewOfPage(page);
    check(Math.abs(v3.step * 2 / v2.step - 1) < 1e-6, `a double tap zooms in twice: step ${v2.step} to ${v3.step}`);
    await page.setViewport(1280, 713, 1, false);
    await page.key('Escape', 'Escape');
  } else {
    console.log(`SKIP in ${label}: a double tap (its driver's taps are not a touch screen's)`);
  }
  // The navigator: shown once the view holds a part of the picture; a press in it moves the
  // middle of the view there, and a drag goes on moving it.
  {
    const nav = await page.evaluate(`(() => { const n = document.getElementById('navigator');
      const b = n.getBoundingClientRect(); return {hidden: n.hidden, x: b.x, y: b.y, w: b.width, h: b.height}; })()`);
    check(!nav.hidden && nav.w > 50 && nav.h > 50, `zoomed in, the navigator is shown: ${JSON.stringify(nav)}`);
    const [w, h] = await page.evaluate('[document.getElementById("view").width, document.getElementById("view").height]');
    const middleOf = (v) => [v.left + w * v.step / 2, v.top + h * v.step / 2];
    const goTo = async (fx, fy, press) => {
      await page.mouse(press, nav.x + fx * nav.w, nav.y + fy * nav.h, {button: 'left', clickCount: 1, buttons: 1});
      await frames();
      return middleOf(await viewOfPage(page));
    };
    const pressed = await goTo(0.25, 0.75, 'mousePressed');
    const dragged = await goTo(0.6, 0.4, 'mouseMoved');
    await page.mouse('mouseReleased', nav.x + 0.6 * nav.w, nav.y + 0.4 * nav.h, {button: 'left', clickCount: 1});
    const near = (m, fx, fy) => Math.abs(m[0] - fx * 1024) < 12 && Math.abs(m[1] - fy * 1024) < 12;
    check(near(pressed, 0.25, 0.75) && near(dragged, 0.6, 0.4),
      `a press in the navigator moves the view's middle to ${pressed.map(Math.round)} (a quarter across, three quarters down of 1,024), a drag to ${dragged.map(Math.round)}`);
  }
  await page.evaluate('document.getElementById("view").focus()');
  await page.key('f', 'KeyF');
  await page.waitUntil('document.getElementById("full-screen").getAttribute("aria-pressed") === "true" || document.getElementById("message").textContent !== ""');
  const refused = await page.evaluate('document.getElementById("message").textContent');
  if (/Fullscreen request denied/.test(refused) && !page.canPressButtonsByKey) {
    // Headless Firefox refuses full screen to the keys its driver sends.
    console.log(`SKIP in ${label}: full screen (the browser says "${refused}")`);
  } else {
    check(await page.evaluate('document.fullscreenElement === document.documentElement'), `F goes full screen: ${refused}`);
    await page.key('f', 'KeyF');
    await page.waitUntil('document.fullscreenElement === null && document.getElementById("full-screen").getAttribute("aria-pressed") === "false"');
  }
  await frames();
  await page.waitUntil('["done", "none"].includes(document.documentElement.dataset.means)');
  const saved = await download(() => page.key('v', 'KeyV'));
  const v4 = await viewOfPage(page);
  const zoom = Number((1 / v4.step).toPrecision(3));
  const png = decodePng(readFileSync(saved.path));
  const [w, h] = await page.evaluate('[document.getElementById("view").width, document.getElementById("view").height]');
  check(saved.name === `coast-scale4-zoom${zoom}-view.png`, `the view is saved as ${saved.name}`);
  const canvasPixels = await page.evaluate(`Array.from(document.getElementById('view').getContext('2d').getImageData(0, 0, ${w}, ${h}).data)`);
  let differ = png.width === w && png.height === h ? 0 : -1;
  for (let y = 0; differ >= 0 && y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const at = 4 * (y * w + x);
      if (canvasPixels[at + 3] === 255 && pngColour(png, x, y).join() !== canvasPixels.slice(at, at + 3).join()) {
        ++differ;
      }
    }
  }
  check(differ === 0, `the view's PNG (${png.width} x ${png.height}) is the canvas (${w} x ${h}): ${differ} pixels differ`);
  rmSync(saved.path);
  check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// axe-core's rules on the page as it is now: no violation. Without axe-core installed (npm ci
// --prefix tests/web, which .ci/web runs) they are skipped, saying so.
const axePath = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', 'axe-core', 'axe.min.js');
const axeSource = existsSync(axePath) ? readFileSync(axePath, 'utf8') : null;
async function accessibility(page, check, what) {
  if (!axeSource) {
    console.log(`SKIP: the accessibility rules ${what} (no ${axePath}: npm ci --prefix tests/web installs it)`);
    return;
  }
  const found = await page.evaluate(`(async () => { ${axeSource}; const result = await axe.run(document,
    {preload: false, rules: {'label-content-name-mismatch': {enabled: true}}});
    return result.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target).join(' ')); })()`);
  check(found.length === 0, `axe-core finds no violation ${what}: ${found.join('; ')}`);
}

async function viewOfPage(page) {
  const data = await page.evaluate('({...document.documentElement.dataset})');
  return {left: Number(data.viewLeft), top: Number(data.viewTop), step: Number(data.viewStep)};
}

const server = await serveViewer();
const pages = [
  {url: pathToFileURL(join(viewerDir, 'index.html')).href, table: cases},
  {url: `http://127.0.0.1:${server.address().port}/index.html`,
    table: [{...cases[0], scales: [4, 5], zoom: false}]},
];
const downloads = mkdtempSync(join(work, 'downloads-'));
let browser = null;
try {
  try {
    browser = chosen === 'chromium' ? await Browser.launch(executable, {downloads})
      : await Firefox.launch(executable, {downloads});
  } catch (error) {
    // A browser that cannot start here is skipped with its own words for why.
    const reason = String(error.message).replace(/\s+/g, ' ').slice(0, 1500);
    if (chosen === 'firefox' || error instanceof BrowserStartError) {
      console.log(`SKIP: ${label} cannot start here: ${reason}`);
      server.close();
      rmSync(work, {recursive: true, force: true});
      process.exit(77);
    }
    throw error;
  }
  for (const {url, table} of pages) {
    await testIn(browser, label, url, table);
  }
  await testInspector(browser, label, pages[0].url);
  await testReadout(browser, label, pages[0].url, 1);
  await testReadout(browser, label, pages[0].url, 1, true);
  await testKeys(browser, label, pages[0].url);
  await testMeans(browser, label, pages[0].url);
  await testScreens(browser, label, pages[0].url);
  await testViewerActions(browser, label, pages[0].url);
  // (Firefox's driver cannot change the colour scheme: there the grid is seen in its own.)
  await testGridEdges(browser, label, pages[0].url, checkThat, chosen === 'chromium' ? ['light', 'dark'] : [null],
    join(work, 'three.MAP'));
  await testGridCover(browser, label, pages[0].url, checkThat);
  await testCopyView(browser, label, pages[0].url, checkThat, serveViewer);
  await testSpoken(browser, label, pages[0].url, checkThat);
  await testPhoneWidth(browser, label, pages[0].url, checkThat);
} catch (error) {
  checkThat(false, `${label}: ${error.stack || error}`);
} finally {
  await browser?.close();
}
// The readout again on a screen of two device pixels a CSS pixel, as the browser is started
// with: not an emulation that tells the page of a ratio and draws its canvas at one.
{
  const downloads = mkdtempSync(join(work, 'downloads-'));
  let browser = null;
  try {
    browser = chosen === 'chromium' ? await Browser.launch(executable, {downloads, ratio: 2})
      : await Firefox.launch(executable, {downloads, ratio: 2});
    await testReadout(browser, `${label} on a 2 x screen`, pages[0].url, 2);
  } catch (error) {
    checkThat(false, `${label} on a 2 x screen: ${error.stack || error}`);
  } finally {
    await browser?.close();
  }
}
// The grid in a phone's window (390 x 844) on a screen of 3 device pixels a CSS pixel, as the
// browser is started with: its lines stand out, and cover at most a quarter of the picture.
{
  const downloads = mkdtempSync(join(work, 'downloads-'));
  const phone = `${label} in a 390 x 844 window on a 3 x screen`;
  let browser = null;
  try {
    const size = {downloads, width: 390, height: 844, ratio: 3};
    browser = chosen === 'chromium' ? await Browser.launch(executable, size) : await Firefox.launch(executable, size);
    await testGridEdges(browser, phone, pages[0].url, checkThat, [null], join(work, 'three.MAP'), [390, 844, 3]);
    await testGridCover(browser, phone, pages[0].url, checkThat, [390, 844, 3]);
  } catch (error) {
    checkThat(false, `${phone}: ${error.stack || error}`);
  } finally {
    await browser?.close();
  }
}
// Headless Firefox refuses full screen and keeps no clipboard that gives a picture back: they
// are tried in a Firefox with a window, on an X display of the test's own with a window manager
// (where these programs are installed), as a user's desktop has it.
if (chosen === 'firefox') {
  const shown = await startDisplay();
  if (!shown.display) {
    console.log(`SKIP in Firefox: full screen and the copied view read back (${shown.reason})`);
  } else {
    const downloads = mkdtempSync(join(work, 'downloads-'));
    let browser = null;
    try {
      browser = await Firefox.launch(executable, {downloads, display: shown.display});
      // The window manager gives the window the whole screen, as a desktop's does a maximized
      // one (at once, or once it has started, whichever comes later).
      await (await browser.newPage()).waitUntil('outerWidth === screen.width && outerHeight === screen.height');
      const windowed = `Firefox with a window on display ${shown.display}`;
      console.log(`${windowed}, a screen of ${screenSize.width} x ${screenSize.height}`);
      await testReadout(browser, windowed, pages[0].url, 1, true);
      await testCopyView(browser, windowed, pages[0].url, checkThat, serveViewer);
    } catch (error) {
      checkThat(false, `Firefox on a display: ${error.stack || error}`);
    } finally {
      await browser?.close();
      await shown.close();
    }
  }
}
// Firefox's driver cannot change the colour scheme that a page is told of, so each theme is
// checked there in a Firefox started with it.
for (const scheme of chosen === 'firefox' ? ['light', 'dark'] : []) {
  const downloads = mkdtempSync(join(work, 'downloads-'));
  let browser = null;
  try {
    browser = await Firefox.launch(executable, {downloads, colourScheme: scheme});
    const page = await browser.newPage();
    await page.open(pages[0].url);
    const check = (condition, what) => checkThat(condition, `Firefox, ${scheme} theme: ${what}`);
    check(await page.evaluate(`matchMedia("(prefers-color-scheme: ${scheme})").matches`), `the page is told of a ${scheme} theme`);
    await accessibility(page, check, 'without a map');
    await page.evaluate('document.getElementById("sample").click()');
    await page.waitUntil('document.documentElement.dataset.state === "shown"');
    await accessibility(page, check, 'with a map');
    await page.key('?', 'Slash');
    await accessibility(page, check, 'with the help panel open');
    check(page.problems.length === 0, `nothing went wrong in the console: ${page.problems.join('; ')}`);
  } catch (error) {
    checkThat(false, `Firefox, ${scheme} theme: ${error.stack || error}`);
  } finally {
    await browser?.close();
  }
}
server.close();
rmSync(work, {recursive: true, force: true});
console.log(failures.length ? `FAILED: ${failures.length} checks` : 'PASSED');
process.exit(failures.length ? 1 : 0);
