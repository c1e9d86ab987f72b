// The viewer end to end in headless Chromium, and in headless Firefox where there is one: it
// opens the built page from disk (file://), and again from a static web server on this
// machine's loopback address, where it shows and saves the first map of the table; it
// chooses each map of the table below through the file input, shows it at each scale, saves
// the BMP and compares it byte for byte, and under its name, with what the tool writes for
// the same file; reads pixels back from the visible canvas and compares them with the tool's
// picture; and checks that nothing went wrong in the page's console.
//
//   node browser_test.mjs VIEWER_DIR TOOL SAMPLE_MAP
//
// Ends with 0 when every case passes, 1 when one fails, and 77 (a skip) with its reason when
// there is no Chromium to run. Without a Firefox, or a node with WebSocket (node 22, or 20
// with --experimental-websocket) to drive it, the cases run in Chromium alone, saying so.
import {execFileSync} from 'node:child_process';
import {createServer} from 'node:http';
import {existsSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {extname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {inflateSync} from 'node:zlib';
import {Browser, findChromium} from './browser.mjs';
import {findFirefox, Firefox} from './firefox.mjs';

const [viewerDir, tool, sampleMap] = process.argv.slice(2).map((a) => resolve(a));
if (!existsSync(tool)) {
  console.log(`SKIP: no tool at ${tool} to compare with (cmake --workflow --preset release makes it)`);
  process.exit(77);
}
const chromium = findChromium();
if (!chromium) {
  console.log('SKIP: no Chromium found (install the chromium package, or set CHROMIUM)');
  process.exit(77);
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
const widen = (field) => (field << 3) | (field >> 2);
// The RGBA colour that the viewer shows for the BMP word at picture pixel (x, y).
function bmpColour(bmp, width, height, x, y) {
  const at = 54 + 2 * ((height - 1 - y) * width + x);
  const word = bmp[at] | (bmp[at + 1] << 8);
  return [widen((word >> 10) & 31), widen((word >> 5) & 31), widen(word & 31), 255];
}

// The grid entry, blocks and tile that cover full-detail pixel (x, y), looked up in the map's
// bytes step by step as the file's layout says.
function coveringNodes(map, x, y) {
  const byte = (at) => (at < map.length ? map[at] : 0);
  const child = (level, block, k) => byte(12288 + 1024 * (level - 1) + 4 * block + k);
  const level4 = byte(16384 + 64 * Math.floor(y / 128) + Math.floor(x / 96));
  const level3 = child(4, level4, 2 * Math.floor((y % 128) / 64) + Math.floor((x % 96) / 48));
  const level2 = child(3, level3, 2 * Math.floor((y % 64) / 32) + Math.floor((x % 48) / 24));
  const level1 = child(2, level2, 2 * Math.floor((y % 32) / 16) + Math.floor((x % 24) / 12));
  const tile = child(1, level1, 2 * Math.floor((y % 16) / 8) + Math.floor((x % 12) / 6));
  return {blocks: [level4, level3, level2, level1].join(','), tile: String(tile)};
}

// The picture of an 8-bit RGB PNG without filters, as the viewer writes it.
function pngPixels(png) {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  let at = 8;
  const idat = [];
  let width = 0;
  let height = 0;
  while (at < png.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  return {width, height, rows: inflateSync(Buffer.concat(idat))};
}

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
function toolPicture(c, scale) {
  const file = c.file;
  const folder = mkdtempSync(join(work, 'tool-'));
  writeMap(join(folder, file.includes('.') ? file : `${file}.MAP`), c);
  const out = execFileSync(tool, [file, String(scale)], {cwd: folder}).toString();
  const name = out.split('\n')[1].replace(/^Saving /, '');
  const picture = readFileSync(join(folder, name));
  rmSync(folder, {recursive: true});
  return {name, picture};
}

// A static web server of the viewer's folder on the loopback address, as any server would
// give the page: each file with its type, nothing else.
async function serveViewer() {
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
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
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
  // Checks the canvas against the tool's picture at canvas points, and at full detail what the
  // page reads out about the map there.
  const checkPixels = async (what, bytes, scale, picture, points) => {
    const [width, height] = sizes[scale];
    for (const [cx, cy] of points) {
      const seen = await probe(cx, cy);
      const where = `${what}: canvas point ${cx}, ${cy} (picture pixel ${seen.x}, ${seen.y})`;
      if (!(seen.x >= 0 && seen.x < width && seen.y >= 0 && seen.y < height)) {
        check(false, `${where} reads out no pixel of the picture`);
        continue;
      }
      check(seen.colour.join() === bmpColour(picture, width, height, seen.x, seen.y).join(),
        `${where} has colour ${seen.colour}, the tool's pixel ${bmpColour(picture, width, height, seen.x, seen.y)}`);
      if (scale === 5) {
        const nodes = coveringNodes(bytes, seen.x, seen.y);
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
      await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
      const [, , w, h] = await canvasBox();
      const [pw, ph] = sizes[scale];
      const middle = await probe(Math.floor(w / 2), Math.floor(h / 2));
      const step = Math.max(pw / w, ph / h);
      check(Math.abs(middle.x - pw / 2) <= 2 * step + 1 && Math.abs(middle.y - ph / 2) <= 2 * step + 1,
        `${c.name}, scale ${scale}: the fitted view's middle shows pixel ${middle.x}, ${middle.y} of ${pw} x ${ph}`);
      await checkPixels(`${c.name}, scale ${scale}`, c.bytes, scale, expected.picture,
        [[Math.floor(w / 2), Math.floor(h / 2)], [Math.floor(w / 2) - 37, Math.floor(h / 3)],
          [Math.floor(w / 2) + 101, Math.floor((2 * h) / 3)]]);
      if (scale === c.png) {
        const png = await download(() => click('save-png'));
        const decoded = pngPixels(readFileSync(png.path));
        const [pw4, ph4] = sizes[scale];
        check(png.name === expected.name.replace(/\.BMP$/, '.png'), `${c.name}: the PNG is named ${png.name}`);
        let same = decoded.width === pw4 && decoded.height === ph4 &&
          decoded.rows.length === ph4 * (1 + 3 * pw4);
        for (let y = 0; same && y < ph4; ++y) {
          const row = y * (1 + 3 * pw4);
          same = decoded.rows[row] === 0;
          for (let x = 0; same && x < pw4; ++x) {
            const rgb = bmpColour(expected.picture, pw4, ph4, x, y);
            const at = row + 1 + 3 * x;
            same = decoded.rows[at] === rgb[0] && decoded.rows[at + 1] === rgb[1] && decoded.rows[at + 2] === rgb[2];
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
        await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
        const a = await probe(400, 300);
        const b = await probe(401, 300);
        const zoomed = await page.evaluate('document.getElementById("zoom").textContent');
        check(/zoom [0-9.]+×/.test(zoomed) && Number(zoomed.match(/[0-9.]+/)[0]) >= 2,
          `${c.name}: zoomed in to ${zoomed}`);
        check(a.x === b.x || a.x + 1 === b.x, `${c.name}: zoomed in, neighbouring device pixels show pixels ${a.x} and ${b.x}`);
        await checkPixels(`${c.name}, zoomed in`, c.bytes, scale, expected.picture,
          [[400, 300], [401, 300], [123, 456], [777, 88]]);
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

const server = await serveViewer();
const pages = [
  {url: pathToFileURL(join(viewerDir, 'index.html')).href, table: cases},
  {url: `http://127.0.0.1:${server.address().port}/index.html`,
    table: [{...cases[0], scales: [4, 5], zoom: false}]},
];
const browsers = [{label: 'Chromium', path: chromium, start: Browser.launch},
  {label: 'Firefox', path: findFirefox(), start: Firefox.launch}];
for (const {label, path, start} of browsers) {
  if (!path) {
    console.log(`SKIP in ${label}: none found`);
    continue;
  }
  if (label === 'Firefox' && typeof WebSocket !== 'function') {
    console.log('SKIP in Firefox: this node has no WebSocket to drive it with');
    continue;
  }
  const downloads = mkdtempSync(join(work, 'downloads-'));
  let browser = null;
  try {
    browser = await start(path, {downloads});
    for (const {url, table} of pages) {
      await testIn(browser, label, url, table);
    }
  } catch (error) {
    checkThat(false, `${label}: ${error.stack || error}`);
  } finally {
    await browser?.close();
  }
}
server.close();
rmSync(work, {recursive: true, force: true});
console.log(failures.length ? `FAILED: ${failures.length} checks` : 'PASSED');
process.exit(failures.length ? 1 : 0);
