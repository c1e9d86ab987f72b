// Parts of the viewer's browser test (browser_test.mjs runs them): the grid's lines as they
// show over light and dark parts of the map, the view copied to the clipboard (and the copy
// refused where the browser refuses it), and the page as a screen reader is told of it, read
// from Chromium's accessibility tree. Each takes the browser, the label that names it in what
// fails, the page's address and `check(condition, what)`; none waits for a time, only for
// things to hold.
import {writeFileSync} from 'node:fs';
import {networkInterfaces} from 'node:os';
import {decodePng, pngColour} from './png.mjs';
import {settled} from './settle.mjs';

// Opens the sample map in a new page of `browser` at `url`, and gives the page.
async function openSample(browser, url) {
  const page = await browser.newPage();
  await page.open(url);
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('document.getElementById("sample").click()');
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  return page;
}

// The contrast of two colours ([r, g, b], 0 to 255) as the accessibility guidelines reckon it.
function contrast(a, b) {
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
const lightness = (rgb) => contrast(rgb, [0, 0, 0]);  // 1 for black, 21 for white

// A map whose top-level blocks are, in turn along each row and column, of a near-black, a
// near-white and a yellow tile (pixel bytes 0x00, 0x7E and 0x78): every line of the grid has
// a dark part of the map on one side and a light one on the other, or lies within one colour.
function threeColourMap() {
  const bytes = new Uint8Array(22784);  // tile 0 and every block's children 0: the dark one
  bytes.fill(0x7E, 48, 96);
  bytes.fill(0x78, 96, 144);
  for (let level = 1; level <= 4; ++level) {
    const table = 0x3000 + 1024 * (level - 1);
    bytes.fill(1, table + 4, table + 8);
    bytes.fill(2, table + 8, table + 12);
  }
  for (let at = 0; at < 64 * 64; ++at) {
    bytes[0x4000 + at] = (Math.floor(at / 64) + at % 64) % 3;
  }
  return bytes;
}

// The levels of the grid that the page draws at `step` full-detail pixels a device pixel, on a
// screen of `ratio` device pixels a CSS pixel, down to level `deepest` (0, the tiles): each
// level whose pieces are 16 device pixels and 8 CSS pixels apart or more, from the coarsest:
// the top-level blocks (level 4), or where they are closer, groups of 2, 4, … 64 grid entries
// (levels 5 to 10). The size of a piece of level L is 6 << L pixels across, 8 << L down.
export function gridLevels(step, ratio, deepest = 0) {
  const apart = Math.max(16, 8 * ratio);
  const farApart = (level) => (6 << level) / step >= apart;
  let coarsest = 4;
  while (coarsest < 10 && !farApart(coarsest)) {
    ++coarsest;
  }
  let finest = coarsest;
  while (finest > deepest && farApart(finest - 1)) {
    --finest;
  }
  return {coarsest, finest};
}

// The grid's lines, on the screen, over a map of dark, white and yellow blocks
// (threeColourMap, written at `path`), in the fitted full-detail picture, a step closer and at
// 1:1 (in a window of `size`, [width, height, device pixels a CSS pixel], if given): in every
// row of the canvas that no line across runs through, each line down (its light pixel at the
// first column of a piece and the dark one before it) stands out by 3 : 1 or more from the
// picture on both sides of it, beside the dark blocks and the light ones alike.
export async function testGridEdges(browser, label, url, check, schemes, path, size = null) {
  writeFileSync(path, threeColourMap());
  for (const scheme of schemes) {
    const page = await browser.newPage();
    await page.open(url);
    if (size) {
      await page.setViewport(...size);
    }
    const what = `${label}, grid${scheme ? ` in the ${scheme} theme` : ''}`;
    console.log(`the grid's lines on light and dark parts of the map, in ${browser.version}${scheme ? `, ${scheme} theme` : ''}`);
    if (scheme) {
      await page.setColourScheme(scheme);
    }
    await page.evaluate('document.documentElement.dataset.state = "choosing"');
    await page.chooseFile('#file', path);
    await page.waitUntil('document.documentElement.dataset.state === "shown"');
    await page.evaluate(`(() => { const s = document.getElementById('scale');
      document.documentElement.dataset.state = 'choosing'; s.value = '5';
      s.dispatchEvent(new Event('change')); })()`);
    await page.waitUntil('document.documentElement.dataset.state === "shown"');
    await page.key('g', 'KeyG');
    // Fitted, a step closer (where the navigator first shows), and 1:1.
    for (const [key, code, view] of [['0', 'Digit0', 'fitted'], ['+', 'Equal', 'a step closer'], ['1', 'Digit1', '1:1']]) {
      await page.key(key, code);
      await settled(page);
      // Left of the picture the canvas stays clear, whatever else the page drew meanwhile.
      const drawn = await page.evaluate(`(() => { const data = document.documentElement.dataset;
        const columns = Math.ceil(-Number(data.viewLeft) / Number(data.viewStep)) - 1;
        if (columns < 1) return 0;
        const c = document.getElementById('view');
        return c.getContext('2d').getImageData(0, 0, columns, c.height).data.filter((v, k) => k % 4 === 3 && v).length; })()`);
      check(drawn === 0, `${what}, ${view}: ${drawn} pixels of the canvas left of the picture are not clear`);
      const box = await page.evaluate(`(() => { const c = document.getElementById('view');
        const b = c.getBoundingClientRect(); const n = document.getElementById('navigator');
        const m = n.hidden ? null : n.getBoundingClientRect();
        const data = document.documentElement.dataset;
        return {left: Math.round(b.left * devicePixelRatio), top: Math.round(b.top * devicePixelRatio),
          width: c.width, height: c.height, ratio: c.width / b.width,
          corner: m && [m.left, m.top].map((v) => Math.floor(v * devicePixelRatio) - 2),
          viewLeft: Number(data.viewLeft), viewTop: Number(data.viewTop), step: Number(data.viewStep)}; })()`);
      const shot = decodePng(await page.screenshot());
      // Where the page draws an edge at picture coordinate `at` (as its edgeAt does), and the
      // finest level whose lines it draws (every line is at a multiple of its pieces' size).
      const edge = (at, start) => Math.ceil((at - start) / box.step - 0.5);
      const {coarsest, finest: level} = gridLevels(box.step, box.ratio);
      const columns = [];
      for (let x = 0; x <= 6144; x += 6 << level) {
        const i = edge(x, box.viewLeft);
        if (i >= 2 && i < box.width - 2) {
          columns.push(i);
        }
      }
      // The rows that lines across run through, with their dark edges and a row of room.
      const across = new Set();
      for (let y = 0; y <= 8192; y += 8 << level) {
        const j = edge(y, box.viewTop);
        for (let d = -2; d <= 1; ++d) {
          across.add(j + d);
        }
      }
      const colour = (i, j) => pngColour(shot, box.left + i, box.top + j).slice(0, 3);
      let [dark, light, places] = [0, 0, 0];
      const faint = [];
      for (let j = Math.max(0, edge(0, box.viewTop)); j < Math.min(box.height, edge(8192, box.viewTop)); ++j) {
        if (across.has(j)) {
          continue;
        }
        for (const i of columns) {
          if (box.corner && box.left + i + 2 >= box.corner[0] && box.top + j >= box.corner[1]) {
            continue;  // under the navigator
          }
          const line = [colour(i, j), colour(i - 1, j)];
          for (const beside of [colour(i + 1, j), colour(i - 2, j)]) {
            ++places;
            const best = Math.max(...line.map((c) => contrast(c, beside)));
            if (best < 3) {
              faint.push(`column ${i}, row ${j}: ${line.join(' and ')} beside ${beside}, ${best.toFixed(2)} : 1`);
            }
            dark += lightness(beside) < 2 ? 1 : 0;
            light += lightness(beside) > 12 ? 1 : 0;
          }
        }
      }
      console.log(`  ${view}: ${places} places beside the lines of levels ${coarsest} to ${level}, ${dark} of them dark, ${light} light`);
      check(places > 1000 && faint.length === 0,
        `${what}, ${view}: the lines stand out by 3 : 1 at all but ${faint.length} of ${places} places: ${faint.slice(0, 3).join('; ')}`);
      check(dark > places / 5 && light > places / 3,
        `${what}, ${view}: the lines were seen beside dark (${dark}) and light (${light}) blocks, of ${places} places`);
    }
    // The outlines of the pinned place, at 1:1 with the grid off, in a dark block and in a
    // light one: each side of the tile's outline (its two light pixels and the dark one just
    // outside) stands out by 3 : 1 or more from the tile within and the picture without.
    await page.key('g', 'KeyG');
    const ratio = await page.evaluate('document.getElementById("view").width / document.getElementById("view").getBoundingClientRect().width');
    for (const [column, kind] of ratio === 1 ? [[31, 'dark'], [32, 'near-white'], [33, 'yellow']] : []) {
      const v = await page.evaluate(`(() => { const c = document.getElementById('view');
        const b = c.getBoundingClientRect(); const data = document.documentElement.dataset;
        return {x: b.left, y: b.top, left: Number(data.viewLeft), top: Number(data.viewTop)}; })()`);
      const [px, py] = [96 * column + 51, 128 * 32 + 68];
      const [cx, cy] = [v.x + Math.round(px - v.left), v.y + Math.round(py - v.top)];
      await page.mouse('mousePressed', cx, cy, {button: 'left', clickCount: 1});
      await page.mouse('mouseReleased', cx, cy, {button: 'left', clickCount: 1});
      await settled(page);
      const seen = await page.evaluate('({...document.getElementById("pointer").dataset})');
      const shot = decodePng(await page.screenshot());
      const [left, top] = [Math.round(v.x), Math.round(v.y)];
      const colour = (i, j) => pngColour(shot, left + i, top + j).slice(0, 3);
      // The tile's outline: its first and last columns and rows on the canvas (at 1:1 a pixel
      // of the picture is a device pixel whose middle shows it).
      const tx = Math.floor(Number(seen.x) / 6) * 6;
      const ty = Math.floor(Number(seen.y) / 8) * 8;
      const [x0, y0] = [Math.ceil(tx - v.left - 0.5), Math.ceil(ty - v.top - 0.5)];
      const [x1, y1] = [x0 + 5, y0 + 7];
      const faint = [];
      const sides = [
        ...[y0 + 3, y0 + 4].flatMap((j) => [
          {line: [[x0, j], [x0 + 1, j], [x0 - 1, j]], beside: [[x0 + 2, j], [x0 - 2, j]]},
          {line: [[x1, j], [x1 - 1, j], [x1 + 1, j]], beside: [[x1 - 2, j], [x1 + 2, j]]}]),
        ...[x0 + 2, x0 + 3].flatMap((i) => [
          {line: [[i, y0], [i, y0 + 1], [i, y0 - 1]], beside: [[i, y0 + 2], [i, y0 - 2]]},
          {line: [[i, y1], [i, y1 - 1], [i, y1 + 1]], beside: [[i, y1 - 2], [i, y1 + 2]]}])];
      for (const {line, beside} of sides) {
        for (const [bi, bj] of beside) {
          const best = Math.max(...line.map(([i, j]) => contrast(colour(i, j), colour(bi, bj))));
          if (best < 3) {
            faint.push(`${line.map(([i, j]) => colour(i, j)).join(' and ')} beside ${colour(bi, bj)}, ${best.toFixed(2)} : 1`);
          }
        }
      }
      check(seen.pinned === 'yes' && Math.floor(Number(seen.x) / 96) === column && faint.length === 0,
        `${what}: the outline of the tile pinned at pixel ${seen.x}, ${seen.y} (a ${kind} block) stands out at all but ${faint.length} of 16 places: ${faint.slice(0, 3).join('; ')}`);
    }
    check(page.problems.length === 0, `${what}: nothing went wrong in the console: ${page.problems.join('; ')}`);
  }
}

// The share of the picture that the grid's lines cover, over a sweep of every zoom that the
// keys stop at, from the farthest out to the closest, at scales 5, 4 and 1 of the sample map:
// never more than a quarter (the pixels that the lines are drawn on, in the page's overlay,
// of those of the canvas that show the picture and that the navigator leaves in view), and
// never nothing (a grid is drawn at every zoom); in a window of `size` ([width, height, device
// pixels a CSS pixel]), if given.
export async function testGridCover(browser, label, url, check, size = null) {
  const page = await openSample(browser, url);
  if (size) {
    await page.setViewport(...size);
  }
  const what = `${label}, grid's cover`;
  console.log(`the share of the picture that the grid covers, in ${browser.version}`);
  await page.mouse('mouseMoved', 1, 1);  // off the picture, which outlines nothing then
  const sizes = {5: [6144, 8192], 4: [1024, 1024], 1: [128, 128]};
  const view = () => page.evaluate(`(() => { const d = document.documentElement.dataset;
    return [Number(d.viewLeft), Number(d.viewTop), Number(d.viewStep)]; })()`);
  await page.key('g', 'KeyG');
  for (const scale of [5, 4, 1]) {
    const [width, height] = sizes[scale];
    await page.evaluate(`(() => { const s = document.getElementById('scale');
      document.documentElement.dataset.state = 'choosing'; s.value = '${scale}';
      s.dispatchEvent(new Event('change')); })()`);
    await page.waitUntil('document.documentElement.dataset.state === "shown"');
    await page.key('0', 'Digit0');
    await settled(page);
    // Out as far as the keys go, then in step by step.
    for (let last = null, now = await view(); now[2] !== last?.[2]; last = now, now = await view()) {
      await page.key('-', 'Minus');
      await settled(page);
    }
    const shares = [];
    for (let last = null, now = await view(); now[2] !== last?.[2]; last = now, now = await view()) {
      const seen = await page.evaluate(`(() => { const o = document.getElementById('overlay');
        const [left, top, step] = ${JSON.stringify(now)};
        const edge = (at, start) => Math.ceil((at - start) / step - 0.5);
        const [i0, i1] = [Math.max(0, edge(0, left)), Math.min(o.width, edge(${width}, left))];
        const [j0, j1] = [Math.max(0, edge(0, top)), Math.min(o.height, edge(${height}, top))];
        const n = document.getElementById('navigator');
        const ratio = o.width / o.getBoundingClientRect().width;
        const box = o.getBoundingClientRect();
        const corner = n.hidden ? null : (() => { const b = n.getBoundingClientRect();
          return [(b.left - box.left) * ratio - 2, (b.top - box.top) * ratio - 2]; })();
        const data = o.getContext('2d').getImageData(0, 0, o.width, o.height).data;
        let [covered, all] = [0, 0];
        for (let j = j0; j < j1; ++j) {
          for (let i = i0; i < i1; ++i) {
            if (corner && i >= corner[0] && j >= corner[1]) continue;
            ++all;
            covered += data[4 * (j * o.width + i) + 3] ? 1 : 0;
          }
        }
        // The least room between the light pixels of two lines down, along the row that lines
        // across cover least (and so none), and the same for the lines across.
        const light = (i, j) => { const at = 4 * (j * o.width + i); return data[at + 3] && data[at] + data[at + 1] + data[at + 2] > 300; };
        const leastGap = (count, length, at) => {
          let [best, clearest] = [Infinity, 0];
          for (let k = 0; k < count; ++k) {
            let lit = 0;
            for (let m = 0; m < length; ++m) lit += at(k, m) ? 1 : 0;
            if (lit < best) [best, clearest] = [lit, k];
          }
          let [gap, last] = [Infinity, null];
          for (let m = 0; m < length; ++m) {
            if (at(clearest, m)) {
              if (last !== null) gap = Math.min(gap, m - last);
              last = m;
            }
          }
          return gap;
        };
        const iEnd = corner ? Math.min(i1, Math.floor(corner[0])) : i1;
        const jEnd = corner ? Math.min(j1, Math.floor(corner[1])) : j1;
        const across = leastGap(jEnd - j0, iEnd - i0, (k, m) => light(i0 + m, j0 + k));
        const down = leastGap(iEnd - i0, jEnd - j0, (k, m) => light(i0 + k, j0 + m));
        return {covered, all, ratio, across, down, zoom: document.getElementById('zoom').textContent}; })()`);
      const share = seen.covered / seen.all;
      shares.push(share);
      check(seen.all > 1000 && share > 0 && share <= 0.25,
        `${what}: at scale ${scale}, ${seen.zoom} (${now[2].toPrecision(3)} pixels a device pixel), the lines cover ` +
        `${(100 * share).toFixed(1)} % of the ${seen.all} device pixels of the picture in view`);
      // Lines at least 16 device pixels and 8 CSS pixels apart (a piece's edges, placed on
      // whole pixels, may come a pixel closer); null where fewer than two are in view.
      const apart = Math.max(16, 8 * seen.ratio) - 1;
      check([seen.across, seen.down].every((gap) => gap === null || gap >= apart),
        `${what}: at scale ${scale}, ${seen.zoom}, the lines are ${seen.across} and ${seen.down} device pixels apart at the least, ` +
        `on a screen of ${seen.ratio} device pixels a CSS pixel`);
      await page.key('+', 'Equal');
      await settled(page);
    }
    console.log(`  scale ${scale}: over ${shares.length} zooms the lines cover ${(100 * Math.min(...shares)).toFixed(1)} ` +
      `to ${(100 * Math.max(...shares)).toFixed(1)} % of the picture in view`);
  }
  check(page.problems.length === 0, `${what}: nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// The number of pixels of a decoded PNG that differ from the canvas's `pixels` (RGBA, width
// `w`), or -1 when the sizes differ. Pixels that the canvas leaves clear (off the picture)
// are not compared.
function pixelsOff(png, pixels, w, h) {
  if (png.width !== w || png.height !== h) {
    return -1;
  }
  let off = 0;
  for (let at = 0; at < w * h; ++at) {
    const [x, y] = [at % w, Math.floor(at / w)];
    if (pixels[4 * at + 3] === 255 && pngColour(png, x, y).slice(0, 3).join() !== pixels.slice(4 * at, 4 * at + 3).join()) {
      ++off;
    }
  }
  return off;
}

// Waits for the page's message, and gives it (after "error: " where it is shown as one) and
// clears it.
async function message(page) {
  await page.waitUntil('document.getElementById("message").textContent !== ""');
  const text = await page.evaluate(`(() => { const m = document.getElementById('message');
    return (m.classList.contains('error') ? 'error: ' : '') + m.textContent; })()`);
  await page.evaluate('document.getElementById("message").textContent = ""');
  return text;
}

// The view copied: P (and the Copy view button) puts the canvas on the clipboard as a PNG,
// read back pixel for pixel in Chromium; where the browser refuses (the clipboard's permission
// denied, or a page from another machine's address, no secure context) the page says so and
// points to Save view. `serve(host)` starts a static server of the viewer on `host`.
export async function testCopyView(browser, label, url, check, serve) {
  const what = `${label}, copy view`;
  console.log(`the view copied to the clipboard, in ${browser.version}`);
  const page = await openSample(browser, url);
  await page.key('+', 'Equal');
  await settled(page);
  const chromium = typeof page.send === 'function';
  if (chromium) {
    // A headless window has no focus of its own, and the clipboard is only for a page in focus.
    await page.send('Emulation.setFocusEmulationEnabled', {enabled: true});
    await browser.send('Browser.grantPermissions', {permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite']});
  }
  const canvasPixels = (w, h) => page.evaluate(`Array.from(document.getElementById('view').getContext('2d').getImageData(0, 0, ${w}, ${h}).data)`);
  if (page.canReadClipboard) {
    await page.key('p', 'KeyP');
    const said = await message(page);
    const [w, h] = await page.evaluate('[document.getElementById("view").width, document.getElementById("view").height]');
    const pixels = await canvasPixels(w, h);
    const off = pixelsOff(decodePng(await page.clipboardPng()), pixels, w, h);
    check(said === 'The view is copied, as a picture.' && off === 0,
      `${what}: P says "${said}", and the clipboard's PNG is the canvas (${w} x ${h}): ${off} pixels differ`);
    // The button does the same, with the view moved on.
    await page.key('ArrowRight', 'ArrowRight');
    await settled(page);
    await page.evaluate(`(() => { window.copyViewBox = document.getElementById('copy-view').getBoundingClientRect(); })()`);
    const [bx, by] = await page.evaluate('[copyViewBox.x + copyViewBox.width / 2, copyViewBox.y + copyViewBox.height / 2]');
    await page.mouse('mousePressed', bx, by, {button: 'left', clickCount: 1});
    await page.mouse('mouseReleased', bx, by, {button: 'left', clickCount: 1});
    const clicked = await message(page);
    const moved = await canvasPixels(w, h);
    const again = decodePng(await page.clipboardPng());
    const offAgain = pixelsOff(again, moved, w, h);
    check(clicked === said && offAgain === 0 && pixelsOff(again, pixels, w, h) > 0,
      `${what}: Copy view says "${clicked}", and the clipboard holds the moved view: ${offAgain} pixels differ`);
  } else {
    // Headless Firefox takes the copy, but its clipboard gives no picture back to be compared.
    await page.key('p', 'KeyP');
    const said = await message(page);
    check(said === 'The view is copied, as a picture.', `${what}: P says "${said}"`);
    console.log(`SKIP in ${label}: reading the copied view back (headless Firefox's clipboard gives no picture back; ` +
      'with Xvfb, matchbox-window-manager and xclip installed, a Firefox with a window on a display of its own reads it)');
  }
  if (chromium) {
    // The permission denied: the page says that the browser refused, and what to do instead.
    await browser.send('Browser.setPermission', {permission: {name: 'clipboard-write'}, setting: 'denied'});
    await page.key('p', 'KeyP');
    const refused = await message(page);
    check(/^error: The browser refused to copy the view \(NotAllowedError: .*\)\. Save view \(V\) saves it as a file instead\.$/.test(refused),
      `${what}: with the permission denied the page says "${refused}"`);
    await browser.send('Browser.resetPermissions');
  }
  check(page.problems.length === 0, `${what}: nothing went wrong in the console: ${page.problems.join('; ')}`);
  // No secure context: the page from this machine's address on its network, as from another.
  const address = Object.values(networkInterfaces()).flat()
    .find((a) => a && a.family === 'IPv4' && !a.internal)?.address;
  if (!address) {
    console.log(`SKIP in ${label}: the copy refused outside a secure context (this machine has no address but its loopback one)`);
    return;
  }
  let server;
  try {
    server = await serve(address);
  } catch (error) {
    console.log(`SKIP in ${label}: the copy refused outside a secure context (no server on ${address}: ${error.message})`);
    return;
  }
  try {
    const remote = await openSample(browser, `http://${address}:${server.address().port}/index.html`);
    const secure = await remote.evaluate('window.isSecureContext');
    await remote.key('p', 'KeyP');
    const refused = await message(remote);
    check(!secure && refused === 'error: The view cannot be copied: the browser gives the clipboard only to a page ' +
      'opened from a file, over https or from this machine. Save view (V) saves it as a file instead.',
    `${what}: from http://${address} (a secure context: ${secure}) the page says "${refused}"`);
    check(remote.problems.length === 0, `${what}: nothing went wrong in the console from http://${address}: ${remote.problems.join('; ')}`);
  } finally {
    server.close();
  }
}

// The page as a screen reader is told of it, from Chromium's accessibility tree: the controls
// that Tab reaches, in order, with their roles and names, on the empty page and with a map;
// the picture's name and description; the names of the files that the saves give; the live
// regions; and the readout, moved by the keyboard's cursor, announced there.
export async function testSpoken(browser, label, url, check) {
  const page = await browser.newPage();
  const what = `${label}, screen reader`;
  if (typeof page.send !== 'function') {
    console.log(`SKIP in ${label}: the accessibility tree (its driver cannot read it)`);
    return;
  }
  await page.open(url);
  console.log(`the page as a screen reader reads it, in ${browser.version}`);
  await page.send('Accessibility.enable');
  await page.send('DOM.enable');
  const tree = async () => {
    const {nodes} = await page.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const property = (n, name) => n.properties?.find((p) => p.name === name)?.value.value;
    // The text that a node's content reads, from its text descendants.
    const text = (n) => (n.role?.value === 'StaticText' ? n.name.value
      : (n.childIds || []).map((id) => byId.get(id)).filter(Boolean).map(text).join(''));
    return {nodes: nodes.filter((n) => !n.ignored), property, text};
  };
  const said = (n) => `${n.role?.value} "${n.name?.value ?? ''}"`;
  const focused = async () => {
    const t = await tree();
    const node = t.nodes.find((n) => t.property(n, 'focused') && n.role?.value !== 'RootWebArea');
    return node ? said(node) : 'nothing';
  };
  // The node of the element that `selector` finds.
  const nodeOf = async (selector) => {
    const {root} = await page.send('DOM.getDocument');
    const {nodeId} = await page.send('DOM.querySelector', {nodeId: root.nodeId, selector});
    const {node} = await page.send('DOM.describeNode', {nodeId});
    const t = await tree();
    return {node: t.nodes.find((n) => n.backendDOMNodeId === node.backendNodeId), ...t};
  };
  // From the first control (the page's first Tab stop, as the inspector's part checks) on.
  const tabOrder = async (count) => {
    await page.evaluate('document.getElementById("open").focus()');
    const order = [await focused()];
    while (order.length < count) {
      await page.key('Tab', 'Tab');
      order.push(await focused());
    }
    return order;
  };
  const expectOrder = async (where, expected) => {
    const order = await tabOrder(expected.length);
    check(order.join(', ') === expected.join(', '), `${what}: Tab ${where} reads ${order.join(', ')}; expected ${expected.join(', ')}`);
  };
  const header = ['button "Open map…"', 'combobox "Scale"'];
  await expectOrder('on the empty page', [...header, 'button "Full screen"', 'button "? Keys and gestures"',
    'button "Show the sample map"']);
  await page.evaluate('document.documentElement.dataset.state = "choosing"');
  await page.evaluate('document.getElementById("sample").click()');
  await page.waitUntil('document.documentElement.dataset.state === "shown"');
  const picture = 'application "The picture of coast.MAP at scale 4, 1,024 × 1,024"';
  await expectOrder('with a map', [...header, 'button "Fit"', 'button "1:1"', 'button "Grid"',
    'button "Save BMP"', 'button "Save PNG"', 'button "Save view"', 'button "Copy view"',
    'button "Full screen"', 'button "? Keys and gestures"', picture]);
  // What the picture says it is and how it is used, and the file each save gives.
  {
    const {node} = await nodeOf('#view');
    check(/^The arrow keys move a cursor over the picture a pixel at a time/.test(node.description?.value),
      `${what}: the picture is described as "${node.description?.value}"`);
    // Held in an application and with its description inside it, as Orca needs it to tell of
    // the picture as it takes the focus and to hand it the arrow keys (screen_reader_pass.sh
    // tries that with Orca itself).
    const {nodes: all} = await page.send('Accessibility.getFullAXTree');
    const byId = new Map(all.map((n) => [n.nodeId, n]));
    const roles = [];
    for (let up = byId.get(node.parentId); up; up = byId.get(up.parentId)) {
      roles.push(up.role?.value);
    }
    const inside = (node.childIds || []).map((id) => byId.get(id)).filter((n) => n && !n.ignored);
    check(roles.includes('application') && inside.length > 0,
      `${what}: the picture is held in ${roles.join(' in ')} and holds ${inside.map(said).join(', ') || 'nothing'}`);
    for (const [selector, file] of [['#save-bmp', 'coast.BMP'], ['#save-png', 'coast-scale4.png']]) {
      const {node: button} = await nodeOf(selector);
      check((button.description?.value || '').endsWith(`, ${file}`),
        `${what}: ${said(button)} is described as "${button.description?.value}", naming ${file}`);
    }
  }
  // The live regions: zoom, scale and readout announced politely, messages as a status.
  for (const [selector, live] of [['#zoom', 'polite'], ['#picture', 'polite'], ['#pointer', 'polite'],
    ['#message', 'polite'], ['#busy', 'polite']]) {
    const {node, property, text} = await nodeOf(selector);
    check(property(node, 'live') === live, `${what}: ${selector} is announced ${property(node, 'live')}, "${text(node)}"`);
  }
  // The readout, moved by the keyboard's cursor on the picture, is the live region's text.
  await page.evaluate('document.getElementById("view").focus()');
  check(await focused() === picture, `${what}: the picture focused reads ${await focused()}`);
  for (const key of ['ArrowRight', 'ArrowDown']) {
    await page.key(key, key);
  }
  await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  {
    const {node, text} = await nodeOf('#pointer');
    const data = await page.evaluate('({...document.getElementById("pointer").dataset})');
    check(text(node).startsWith(`pixel ${data.x}, ${data.y} · grid ${data.grid.replace(',', ', ')} · blocks ${data.blocks.split(',').join(', ')}`),
      `${what}: after the arrow keys the readout's live region reads "${text(node)}" (the cursor is on pixel ${data.x}, ${data.y})`);
  }
  // Pinned, Tab goes on from the picture to the readout's buttons.
  await page.key('Enter', 'Enter');
  await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  {
    const order = [];
    for (let i = 0; i < 2; ++i) {
      await page.key('Tab', 'Tab');
      order.push(await focused());
    }
    check(order.join(', ') === 'button "Copy", button "Unpin"', `${what}: from the pinned picture Tab reads ${order.join(', ')}`);
  }
  // The help panel: a dialog by its title, the focus in it, and back where it was after Escape.
  await page.evaluate('document.getElementById("view").focus()');
  await page.key('?', 'Slash');
  {
    const inPanel = await focused();
    const {node} = await nodeOf('#help');
    check(said(node) === 'dialog "Keys and gestures"' && /^checkbox "Single-key shortcuts/.test(inPanel),
      `${what}: ? opens ${said(node)} with the focus on ${inPanel}`);
  }
  await page.key('Escape', 'Escape');
  check(await focused() === picture, `${what}: Escape leaves the panel for ${await focused()}`);
  check(page.problems.length === 0, `${what}: nothing went wrong in the console: ${page.problems.join('; ')}`);
}

// A phone's window (390 x 844, touch) holds the whole page at its own width: nothing widens
// the page beyond it (the words that a narrow toolbar hides included), so the browser does
// not zoom the page out to show it.
export async function testPhoneWidth(browser, label, url, check) {
  const page = await openSample(browser, url);
  if (!page.canSetColourScheme) {
    console.log(`SKIP in ${label}: the page in a phone's window (its driver cannot emulate a phone)`);
    return;
  }
  await page.setViewport(390, 844, 3, true);
  await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  const seen = await page.evaluate(`({scale: visualViewport.scale, width: innerWidth,
    page: document.documentElement.scrollWidth})`);
  check(seen.scale === 1 && seen.width === 390 && seen.page <= 390,
    `${label}, phone: the page is ${seen.page} px wide in a 390 px window (${seen.width} px, zoomed to ${seen.scale})`);
  check(page.problems.length === 0, `${label}, phone: nothing went wrong in the console: ${page.problems.join('; ')}`);
}
