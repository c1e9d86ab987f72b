// The zonepix viewer: opens a map file, has the WebAssembly module draw it at one of the six
// scales, shows it in one canvas the size of the window (drawing only the visible pixels, at
// any zoom), reads out and outlines the map's own pieces under the pointer, and saves the
// picture as the tool's own BMP file or as a PNG. It needs no network: the module and the
// sample map are in this script, as base64 text.
'use strict';

(() => {
  const moduleText = '@ZONEPIX_MODULE@';
  const sampleText = '@ZONEPIX_SAMPLE@';
  const sampleName = '@ZONEPIX_SAMPLE_NAME@';
  // The zoom, in device pixels a picture pixel, at which the keys stop: whole device pixels
  // above 1, and whole picture pixels a device pixel below it, so every pixel comes out even.
  const zoomSteps = [1 / 48, 1 / 32, 1 / 24, 1 / 16, 1 / 12, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2,
    1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64];
  const closest = 64;  // the deepest zoom: one picture pixel over 64 × 64 device pixels

  const $ = (id) => document.getElementById(id);
  // Sets the text of a live region only where it changes: a browser may tell a screen reader
  // of a text set again unchanged as news (Firefox does), which it then says again.
  const tell = (element, text) => {
    if (element.textContent !== text) {
      element.textContent = text;
    }
  };
  const fileInput = $('file');
  const scaleSelect = $('scale');
  const canvas = $('view');
  const overlay = $('overlay');
  const context = canvas.getContext('2d');
  const overlayContext = overlay.getContext('2d');
  const status = document.documentElement.dataset;
  const baseTitle = document.title;

  let exports = null;
  let mapFileSize = 0;
  // The scales, as the module's table gives them, by number: size, the full-detail pixels one
  // pixel covers, the map level one pixel stands for (0 a tile, -1 a quarter of a tile).
  const scales = {};
  let fileName = '';
  let isSample = false;
  let scale = null;  // the scale shown, null while there is no picture
  let width = 0;     // of the picture shown, 0 while there is none
  let height = 0;
  // The view, kept in terms that a resize or another screen does not change: the picture pixel
  // at the middle of the canvas, and the zoom in CSS pixels a picture pixel. `fitted` holds
  // until the view is zoomed or moved, and keeps the whole picture in the window.
  const view = {middleX: 0, middleY: 0, zoom: 1, fitted: true};
  // The canvas's size in device pixels, as the browser lays it out, and device pixels a CSS
  // pixel.
  const device = {width: 1, height: 1, ratio: window.devicePixelRatio || 1};
  let showGrid = false;
  // Where the readout reads: the pointer's place in the window (CSS pixels, as its events give
  // it, so that the canvas pixel under it is found again after the canvas moves), or a place on
  // the map pinned by a click or a tap (full-detail pixel, so that it stays on the map when the
  // scale changes).
  let hover = null;
  let pinned = null;
  // The keyboard's cursor on the picture (a full-detail pixel, as `pinned`), which the arrow
  // keys move while the picture has the focus, and which the readout reads until the pointer
  // moves over the picture again.
  let cursor = null;
  let redrawPending = false;
  let bmpParts = null;  // the byte ranges of the BMP file, as the module hands them over
  let saving = null;  // the save under way, a promise that holds until it has ended

  function showMessage(text, isError) {
    $('message').textContent = text;
    $('message').classList.toggle('error', Boolean(isError));
  }

  // The module hands over each list of byte ranges of the BMP file during the call. A range
  // in the picture is kept as its place, to be copied into the download later a slice at a
  // time (the picture stays until the save has ended); any other (the headers) is copied now,
  // as it lasts no longer than the call.
  function takeBmpBytes(address, count) {
    try {
      const buffer = exports.memory.buffer;
      const ranges = new Uint32Array(buffer, address, 2 * count);
      const start = exports.picture_address();
      const end = start + 2 * width * height;
      for (let i = 0; i < count; ++i) {
        const [at, size] = [ranges[2 * i], ranges[2 * i + 1]];
        bmpParts.push(at >= start && at + size <= end ? {at, size}
          : new Uint8Array(buffer, at, size).slice());
      }
      return 1;
    } catch (error) {
      showMessage(`The BMP file could not be built: ${error.message}`, true);
      return 0;
    }
  }

  // The bytes of `parts` (copies, and places in the module's memory) as one Blob, copied a few
  // MiB at a time with the page free between the slices.
  async function blobOf(parts, type) {
    const blobs = [];
    let views = [];
    let bytes = 0;
    for (const part of parts) {
      views.push(part instanceof Uint8Array ? part
        : new Uint8Array(exports.memory.buffer, part.at, part.size));
      bytes += views.at(-1).length;
      if (bytes >= sliceBytes) {
        blobs.push(new Blob(views));
        views = [];
        bytes = 0;
        await yieldNow();
      }
    }
    blobs.push(new Blob(views));
    return new Blob(blobs, {type});
  }
  const sliceBytes = 4 << 20;

  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  async function loadModule() {
    const {instance} = await WebAssembly.instantiate(fromBase64(moduleText),
      {zonepix: {take_bmp_bytes: takeBmpBytes}});
    exports = instance.exports;
    exports._initialize();
    mapFileSize = exports.map_file_size();
    // The scale list, smallest picture first, with the tool's default chosen.
    const list = new Int32Array(exports.memory.buffer, exports.scale_list());
    const fields = 7;
    for (let i = 0; i < list[0]; ++i) {
      const [number, w, h, across, down, level, full] = list.subarray(2 + fields * i, 2 + fields * (i + 1));
      scales[number] = {number, width: w, height: h, across, down, level, full: full === 1};
    }
    const ordered = Object.values(scales).sort((a, b) => a.width * a.height - b.width * b.height);
    for (const s of ordered) {
      const size = `${s.width.toLocaleString('en')} × ${s.height.toLocaleString('en')}`;
      scaleSelect.add(new Option(`${s.number}: ${s.full ? 'full detail, ' : ''}${size}`,
        String(s.number), s.number === list[1], s.number === list[1]));
    }
  }

  // The name the tool gives the picture of a map (everything from the first '.' replaced by
  // ".BMP", or ".BMP" appended), worked out by the module with the tool's own rule; the
  // viewer's own files take the same name with their ending in place of ".BMP".
  function pictureName(mapName, extension) {
    const encoded = new TextEncoder().encode(mapName);
    const at = exports.name_buffer(encoded.length);
    new Uint8Array(exports.memory.buffer, at, encoded.length).set(encoded);
    const length = exports.picture_name();
    const name = new TextDecoder().decode(
      new Uint8Array(exports.memory.buffer, exports.name_data(), length));
    return name.slice(0, -'.BMP'.length) + extension;
  }

  // Picture pixels a device pixel, and where the canvas's top-left corner lies on the picture:
  // device pixel (i, j) shows picture pixel (floor(left + (i + 0.5) * step), ...).
  function placement() {
    const step = 1 / (view.zoom * device.ratio);
    return {step, left: view.middleX - device.width * step / 2,
      top: view.middleY - device.height * step / 2};
  }

  // The zoom that shows the whole picture, in CSS pixels a picture pixel.
  function fittedZoom() {
    return Math.min(device.width / width, device.height / height) / device.ratio;
  }

  function fitView() {
    view.middleX = width / 2;
    view.middleY = height / 2;
    view.zoom = fittedZoom();
    view.fitted = true;
    redraw();
  }

  // Keeps the middle of the window on the picture, and the zoom between 64 device pixels a
  // picture pixel and the whole picture in a quarter of the window.
  function clampView() {
    view.zoom = Math.min(Math.max(view.zoom, fittedZoom() / 4), closest / device.ratio);
    view.middleX = Math.min(Math.max(view.middleX, 0), width);
    view.middleY = Math.min(Math.max(view.middleY, 0), height);
  }

  // Sets the zoom to `zoom` (CSS pixels a picture pixel) with the picture point that device
  // pixel (x, y) showed now shown at device pixel (toX, toY).
  function zoomTo(zoom, x, y, toX = x, toY = y) {
    if (!width) {
      return;
    }
    const before = placement();
    const pictureX = before.left + x * before.step;
    const pictureY = before.top + y * before.step;
    view.zoom = Math.min(Math.max(zoom, fittedZoom() / 4), closest / device.ratio);
    const step = 1 / (view.zoom * device.ratio);
    view.middleX = pictureX + (device.width / 2 - toX) * step;
    view.middleY = pictureY + (device.height / 2 - toY) * step;
    view.fitted = false;
    redraw();
  }

  const zoomAbout = (factor, x, y) => zoomTo(view.zoom * factor, x, y);

  // The next zoom step closer (direction 1) or farther (-1), about the middle of the canvas.
  function zoomStep(direction) {
    const now = view.zoom * device.ratio;
    const next = direction > 0 ? zoomSteps.find((z) => z > now * 1.0001)
      : zoomSteps.findLast((z) => z < now / 1.0001);
    if (next !== undefined) {
      zoomTo(next / device.ratio, device.width / 2, device.height / 2);
    }
  }

  function panBy(dx, dy) {
    const {step} = placement();
    view.middleX -= dx * step;
    view.middleY -= dy * step;
    view.fitted = false;
    redraw();
  }

  // Asks for the view to be drawn at the next frame. The view is kept in bounds at once, so
  // that what the readout says meanwhile is what will be drawn.
  function redraw() {
    if (width) {
      clampView();
    }
    if (!redrawPending) {
      redrawPending = true;
      requestAnimationFrame(drawView);
    }
  }

  const cssColour = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

  // Draws the visible part of the picture, one device pixel per canvas pixel, and over it the
  // frame, the grid and the outlines of the pieces under the readout.
  function drawView() {
    redrawPending = false;
    const started = performance.now();
    for (const c of [canvas, overlay]) {
      if (c.width !== device.width || c.height !== device.height) {
        c.width = device.width;
        c.height = device.height;
        drawn = '';
      }
    }
    overlayContext.clearRect(0, 0, device.width, device.height);
    if (!width) {
      context.clearRect(0, 0, device.width, device.height);
      drawn = '';
      updateReadout();
      return;
    }
    clampView();
    const {step, left, top} = placement();
    // The navigator's picture is made first: the module makes it in the room where it keeps
    // the view, whose means are drawn into that room a slice at a time, so a view drawn before
    // it is drawn again.
    if (drawNavigator({step, left, top})) {
      drawn = '';
    }
    // The picture is drawn again only when the view has changed: a pointer that moves over it
    // redraws the outlines alone, and leaves the means of a shrunken view as they are.
    const key = [device.width, device.height, left, top, step, pictureCount].join(' ');
    if (key !== drawn) {
      const address = exports.view_pixels(device.width, device.height, left, top, step);
      if (!address) {
        showMessage('There is not enough memory to show the picture.', true);
        return;
      }
      putView(address, 0, device.height);
      drawn = key;
      drawMeans(++meansCount, {step, left, top});
    }
    drawFrame();
    if (showGrid) {
      drawGrid();
    }
    // Device pixels a picture pixel: 1 × where each pixel of the picture is one of the screen's.
    const zoom = view.zoom * device.ratio;
    tell($('zoom'), `zoom ${zoom >= 10 ? zoom.toFixed(0) : zoom.toPrecision(2)}×`);
    // The view, for reading by programs: where the canvas lies on the picture.
    Object.assign(status, {viewLeft: String(left), viewTop: String(top), viewStep: String(step)});
    updateReadout();
    keepInAddress();
    // Counters of the frames drawn and the time they took, for measuring the viewer.
    const took = performance.now() - started;
    status.frames = String(Number(status.frames || 0) + 1);
    status.drawTotalMs = (Number(status.drawTotalMs || 0) + took).toFixed(3);
    status.drawMaxMs = Math.max(Number(status.drawMaxMs || 0), took).toFixed(3);
  }

  // The navigator: the whole picture in the corner, at most 160 CSS pixels each way, with the
  // part in view framed; shown once the view no longer holds the whole picture. Its picture is
  // drawn once for each picture shown, from the module's view of the whole picture. Returns
  // whether that picture was made now.
  const overview = $('navigator');
  const navigatorContext = overview.getContext('2d');
  let navigatorImage = null;  // {count, data}: the picture drawn for picture number `count`
  function drawNavigator({step, left, top}) {
    const wholeInView = left <= 0 && top <= 0 && left + device.width * step >= width &&
      top + device.height * step >= height;
    overview.hidden = wholeInView || device.height < 360 * device.ratio;
    if (overview.hidden) {
      return false;
    }
    const fit = Math.min(160 * device.ratio / width, 160 * device.ratio / height);
    const [w, h] = [Math.max(1, Math.round(width * fit)), Math.max(1, Math.round(height * fit))];
    let made = false;
    if (!navigatorImage || navigatorImage.count !== pictureCount || navigatorImage.data.width !== w) {
      const address = exports.view_pixels(w, h, 0, 0, width / w);
      if (!address) {
        return false;
      }
      navigatorImage = {count: pictureCount, data: new ImageData(
        new Uint8ClampedArray(exports.memory.buffer, address, 4 * w * h).slice(), w, h)};
      made = true;
    }
    overview.width = w;
    overview.height = h;
    Object.assign(overview.style, {width: `${w / device.ratio}px`, height: `${h / device.ratio}px`});
    navigatorContext.putImageData(navigatorImage.data, 0, 0);
    const scaleTo = w / width;
    navigatorContext.strokeStyle = cssColour('--highlight');
    navigatorContext.lineWidth = Math.max(1, device.ratio);
    navigatorContext.strokeRect(left * scaleTo, top * scaleTo, device.width * step * scaleTo,
      device.height * step * scaleTo);
    return made;
  }
  // A press or a drag in the navigator puts the middle of the view at that place.
  let navigating = false;
  const navigateTo = (event) => {
    const box = overview.getBoundingClientRect();
    view.middleX = (event.clientX - box.left) / box.width * width;
    view.middleY = (event.clientY - box.top) / box.height * height;
    view.fitted = false;
    redraw();
  };
  overview.addEventListener('pointerdown', (event) => {
    overview.setPointerCapture(event.pointerId);
    navigating = true;
    navigateTo(event);
  });
  overview.addEventListener('pointermove', (event) => navigating && navigateTo(event));
  overview.addEventListener('pointerup', () => {
    navigating = false;
  });

  function putView(address, first, count) {
    const pixels = new Uint8ClampedArray(exports.memory.buffer, address, 4 * device.width * device.height);
    context.putImageData(new ImageData(pixels, device.width, device.height), 0, 0, 0, first,
      device.width, count);
  }

  // A view that shrinks the picture is drawn at once from the nearest pixels of the coarsest
  // scale that fits in a device pixel, and then, as long as it stays, again from the true means
  // of what each device pixel covers (so that no stripes or moiré are left), a slice of rows at
  // a time with the page free between the slices. A view drawn meanwhile ends the work.
  let drawn = '';  // the view the canvas holds
  let pictureCount = 0;  // pictures drawn, so that a new one is never taken for the last
  let meansCount = 0;
  function drawMeans(count, {step, left, top}) {
    if (step <= 1 + 1e-9) {
      status.means = 'none';
      return;
    }
    status.means = 'drawing';
    const [w, h] = [device.width, device.height];
    let row = 0;
    const slice = () => {
      if (count !== meansCount) {
        return;
      }
      const started = performance.now();
      const first = row;
      while (row < h && performance.now() - started < 8) {
        const rows = Math.min(8, h - row);
        if (!exports.view_means(w, h, left, top, step, row, rows)) {
          return;
        }
        row += rows;
      }
      putView(exports.view_means(w, h, left, top, step, 0, 0), first, row - first);
      if (row < h) {
        setTimeout(slice, 0);
      } else {
        status.means = 'done';
      }
    };
    setTimeout(slice, 0);
  }

  // The first canvas column (or row) whose pixel centre shows picture coordinate `at` or
  // beyond: where the edge of a piece that begins at `at` is drawn.
  const edgeAt = (at, start, step) => Math.ceil((at - start) / step - 0.5);

  // A thin frame just outside the picture, so that a dark or empty picture still shows where it
  // ends.
  function drawFrame() {
    const {step, left, top} = placement();
    const x0 = edgeAt(0, left, step) - 1;
    const y0 = edgeAt(0, top, step) - 1;
    const x1 = edgeAt(width, left, step);
    const y1 = edgeAt(height, top, step);
    overlayContext.fillStyle = cssColour('--frame');
    overlayContext.fillRect(x0, y0, x1 - x0 + 1, 1);
    overlayContext.fillRect(x0, y1, x1 - x0 + 1, 1);
    overlayContext.fillRect(x0, y0, 1, y1 - y0 + 1);
    overlayContext.fillRect(x1, y0, 1, y1 - y0 + 1);
  }

  // The size of a node of map level `level` (4 a grid entry, 0 a tile) in picture pixels of
  // the scale shown, across and down.
  function nodeSize(level) {
    const s = scales[scale];
    return [(6 << level) / s.across, (8 << level) / s.down];
  }

  // The grid of the top-level blocks, and, once they are far enough apart on the screen, the
  // edges of the lower levels' blocks and of the tiles: each line a light device pixel at the
  // first canvas column or row of every piece, and a dark one just before it, so that it shows
  // on light and dark parts of the map alike. A level's lines are drawn only where its pieces
  // are at least 16 device pixels and 8 CSS pixels apart, so that the lines never hide much of
  // the picture (at most a quarter of it); where the top-level blocks are closer than that,
  // the lines of every second, fourth, eighth… grid entry are drawn instead, the closest of
  // those that are far enough apart, as a map's grid steps to coarser ones as it is zoomed
  // out. The dark edges go first, then the finer levels' lines, and the coarser over them.
  function drawGrid() {
    const {step, left, top} = placement();
    const lowest = Math.max(scales[scale].level, 0);
    const apart = Math.max(16, 8 * device.ratio);
    const farApart = (level) => Math.min(...nodeSize(level)) / step >= apart;
    // Levels above 4 are groups of 2, 4, … 64 grid entries across and down (64, the whole map).
    let coarsest = 4;
    while (coarsest < 10 && !farApart(coarsest)) {
      ++coarsest;
    }
    const lines = [];  // [colour, x, y, width, height, across] of each line's light pixels
    for (let level = coarsest; level >= lowest; --level) {
      const [across, down] = nodeSize(level);
      if (level < coarsest && !farApart(level)) {
        break;
      }
      const colour = cssColour(level >= 4 ? '--grid' : '--grid-fine');
      const first = Math.max(0, Math.ceil(left / across));
      const last = Math.min(width / across, Math.floor((left + device.width * step) / across));
      const x1 = edgeAt(width, left, step);
      const y0 = Math.max(edgeAt(0, top, step), 0);
      const y1 = Math.min(edgeAt(height, top, step), device.height);
      for (let k = first; k <= last; ++k) {
        if (level === coarsest || k % 2) {
          lines.push([colour, edgeAt(k * across, left, step), y0, 1, y1 - y0, false]);
        }
      }
      const firstRow = Math.max(0, Math.ceil(top / down));
      const lastRow = Math.min(height / down, Math.floor((top + device.height * step) / down));
      const x0 = Math.max(edgeAt(0, left, step), 0);
      for (let k = firstRow; k <= lastRow; ++k) {
        if (level === coarsest || k % 2) {
          lines.push([colour, x0, edgeAt(k * down, top, step), Math.min(x1, device.width) - x0, 1, true]);
        }
      }
    }
    overlayContext.fillStyle = cssColour('--grid-edge');
    for (const [, x, y, w, h, isRow] of lines) {
      overlayContext.fillRect(isRow ? x : x - 1, isRow ? y - 1 : y, w, h);
    }
    for (const [colour, x, y, w, h] of lines.reverse()) {
      overlayContext.fillStyle = colour;
      overlayContext.fillRect(x, y, w, h);
    }
  }

  // Outlines the tile and each block that hold full-detail pixel (x, y), down to the node that
  // a pixel of the scale shown stands for: each outline in a light colour with a dark edge just
  // outside it, as the grid's lines, so that it shows on any part of the map. The dark edges go
  // first, so that no edge covers an outline within it.
  function drawHighlight(fullX, fullY) {
    const {step, left, top} = placement();
    const s = scales[scale];
    const lowest = Math.max(s.level, 0);
    const outlines = [];  // [x0, y0, x1, y1, thickness, colour]
    for (let level = 4; level >= lowest; --level) {
      const [across, down] = nodeSize(level);
      const x = Math.floor(fullX / (6 << level)) * across;
      const y = Math.floor(fullY / (8 << level)) * down;
      const x0 = edgeAt(x, left, step);
      const y0 = edgeAt(y, top, step);
      const x1 = edgeAt(x + across, left, step) - 1;
      const y1 = edgeAt(y + down, top, step) - 1;
      if (x1 - x0 < 3 || y1 - y0 < 3) {
        break;
      }
      outlines.push([x0, y0, x1, y1, level === lowest ? 2 : 1,
        cssColour(level === lowest ? '--highlight' : '--highlight-outer')]);
    }
    const ring = (x0, y0, x1, y1, thick) => {
      overlayContext.fillRect(x0, y0, x1 - x0 + 1, thick);
      overlayContext.fillRect(x0, y1 - thick + 1, x1 - x0 + 1, thick);
      overlayContext.fillRect(x0, y0, thick, y1 - y0 + 1);
      overlayContext.fillRect(x1 - thick + 1, y0, thick, y1 - y0 + 1);
    };
    overlayContext.fillStyle = cssColour('--grid-edge');
    for (const [x0, y0, x1, y1] of outlines) {
      ring(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 1);
    }
    for (const [x0, y0, x1, y1, thick, colour] of outlines) {
      overlayContext.fillStyle = colour;
      ring(x0, y0, x1, y1, thick);
    }
  }

  // The module's locate() for full-detail pixel (x, y): grid column and row, the blocks of
  // levels 4 to 1, the tile, the row and column in it and the pixel byte.
  function locate(x, y) {
    const address = exports.locate(x, y);
    return Array.from(new Int32Array(exports.memory.buffer, address, 10));
  }

  // The readout, worked out again from the view, the scale and the map at every change: what
  // lies under the pointer, or at the pinned place.
  function updateReadout() {
    const pointer = $('pointer');
    const {step, left, top} = width ? placement() : {step: 1, left: 0, top: 0};
    let x = -1;
    let y = -1;
    let i = -1;
    let j = -1;
    const s = scales[scale];
    if (width && pinned) {
      x = Math.floor(pinned.x / s.across);
      y = Math.floor(pinned.y / s.down);
      i = Math.floor((x + 0.5 - left) / step);
      j = Math.floor((y + 0.5 - top) / step);
    } else if (width && cursor) {
      x = Math.floor(cursor.x / s.across);
      y = Math.floor(cursor.y / s.down);
      i = Math.floor((x + 0.5 - left) / step);
      j = Math.floor((y + 0.5 - top) / step);
    } else if (width && hover) {
      [i, j] = devicePoint(hover);
      // A pointer that the canvas has moved away from reads out nothing.
      if (i >= 0 && j >= 0 && i < device.width && j < device.height) {
        x = Math.floor(left + (i + 0.5) * step);
        y = Math.floor(top + (j + 0.5) * step);
      }
    }
    $('readout').classList.toggle('pinned', Boolean(pinned && width));
    $('unpin').hidden = $('copy').hidden = !(pinned && width);
    if (!width || x < 0 || y < 0 || x >= width || y >= height) {
      tell(pointer, width
        ? 'Point at the picture or tap it, or press an arrow key on it, to see what lies there.' : '');
      for (const key of Object.keys(pointer.dataset)) {
        delete pointer.dataset[key];
      }
      return;
    }
    const fullX = x * s.across;
    const fullY = y * s.down;
    const place = locate(fullX, fullY);
    const text = [`pixel ${x}, ${y}`, `grid ${place[0]}, ${place[1]}`];
    const deepest = Math.max(s.level, 0);
    const blocks = place.slice(2, 7 - Math.max(deepest, 1));
    text.push(blocks.length > 1 ? `blocks ${blocks.join(', ')} (levels 4 to ${5 - blocks.length})`
      : `block ${blocks[0]} (level 4)`);
    if (deepest === 0) {
      text.push(`tile ${place[6]}`);
    }
    if (s.level < 0) {
      text.push(`quarter ${2 * Math.floor(place[7] / 4) + Math.floor(place[8] / 3)}`);
    }
    if (s.full) {
      text.push(`row ${place[7]}, column ${place[8]}, byte 0x${place[9].toString(16).padStart(2, '0')}`);
    }
    tell(pointer, (pinned ? 'pinned: ' : '') + text.join(' · '));
    // The same, for reading by programs, with the canvas pixel it was found for: the blocks
    // from level 4 down.
    Object.assign(pointer.dataset, {
      x, y, canvasX: i, canvasY: j, grid: `${place[0]},${place[1]}`,
      blocks: blocks.join(','),
      tile: deepest === 0 ? String(place[6]) : '',
      pinned: pinned ? 'yes' : 'no',
    });
    drawHighlight(fullX, fullY);
  }

  // Pins the readout at device pixel (i, j), or takes the pin away from off the picture.
  function pinAt(i, j) {
    if (!width) {
      return;
    }
    const {step, left, top} = placement();
    const x = Math.floor(left + (i + 0.5) * step);
    const y = Math.floor(top + (j + 0.5) * step);
    const s = scales[scale];
    pinned = x >= 0 && y >= 0 && x < width && y < height ? {x: x * s.across, y: y * s.down} : null;
    redraw();
  }

  function unpin() {
    pinned = null;
    redraw();
  }

  // Moves the keyboard's cursor by (dx, dy) pixels of the picture shown, from the pixel in the
  // middle of the view when there is none yet; the view follows it when it leaves the window.
  function moveCursor(dx, dy) {
    const s = scales[scale];
    const {step, left, top} = placement();
    const [x0, y0] = cursor ? [Math.floor(cursor.x / s.across), Math.floor(cursor.y / s.down)]
      : [Math.floor(left + device.width * step / 2), Math.floor(top + device.height * step / 2)];
    const x = Math.min(Math.max(x0 + (cursor ? dx : 0), 0), width - 1);
    const y = Math.min(Math.max(y0 + (cursor ? dy : 0), 0), height - 1);
    cursor = {x: x * s.across, y: y * s.down};
    const [i, j] = [(x + 0.5 - left) / step, (y + 0.5 - top) / step];
    if (i < 0 || j < 0 || i >= device.width || j >= device.height) {
      view.middleX = x + 0.5;
      view.middleY = y + 0.5;
      view.fitted = false;
    }
    redraw();
  }

  // Enter or the space bar on the picture pins the readout where it reads, or unpins it there.
  function pinHere() {
    if (pinned) {
      unpin();
    } else if (cursor) {
      pinned = {...cursor};
      redraw();
    }
  }

  // The view in the address's hash (scale, middle, zoom; and the sample map, which the page
  // can open again by itself), so that a link or a reload shows the same place.
  let addressTimer = 0;
  function keepInAddress() {
    clearTimeout(addressTimer);
    addressTimer = setTimeout(() => {
      const fields = new URLSearchParams({scale: String(scale)});
      if (!view.fitted) {
        fields.set('x', view.middleX.toFixed(2));
        fields.set('y', view.middleY.toFixed(2));
        fields.set('zoom', view.zoom.toPrecision(6));
      }
      if (isSample) {
        fields.set('map', 'sample');
      }
      const hash = `#${fields}`;
      if (location.hash !== hash) {
        history.replaceState(null, '', hash);
      }
      status.address = hash;
    }, 200);
  }

  // The view that the address asked for when the page was opened, applied to the first map.
  const asked = (() => {
    const fields = new URLSearchParams(location.hash.slice(1));
    const numbers = ['x', 'y', 'zoom'].map((name) => Number(fields.get(name)));
    return {scale: fields.get('scale'), sample: fields.get('map') === 'sample',
      place: numbers.every((n) => Number.isFinite(n) && fields.has('zoom') && n >= 0) && numbers[2] > 0
        ? numbers : null};
  })();
  let askedPending = Boolean(asked.scale || asked.place);

  // Before the first picture of a size, the module takes the memory it will need from the
  // system and writes it once, a slice at a time with the page free between: the picture and
  // the coarser scales beside it (at most an eighth of it more), where the memory it has is
  // less.
  async function prepareMemory(number) {
    const s = scales[number];
    const bytes = s ? Math.ceil(2 * s.width * s.height * 9 / 8) : 0;
    if (bytes <= 0.9 * exports.memory.buffer.byteLength) {
      return;
    }
    const count = exports.reserve_memory(bytes);
    sliceStart = performance.now();
    for (let offset = 0; offset < count; offset += sliceBytes) {
      exports.touch_memory(offset, Math.min(sliceBytes, count - offset));
      await yieldNow();
    }
    exports.release_memory();
  }

  // Shows the map already in the module's memory at the scale chosen. A fitted view stays
  // fitted; otherwise the same part of the map stays in the middle of the window at the same
  // size on the screen.
  function render(keepView) {
    const next = Number(scaleSelect.value);
    const started = performance.now();
    const result = exports.render(next);
    if (result !== 0) {
      width = height = 0;
      scale = null;
      redraw();
      showMessage(result === 1 ? `There is no scale ${next}.`
        : 'There is not enough memory for the picture at this scale.', true);
      status.state = 'failed';
      return;
    }
    const old = scale ? scales[scale] : null;
    scale = next;
    ++pictureCount;
    width = exports.picture_width();
    height = exports.picture_height();
    const s = scales[scale];
    if (keepView && old && !view.fitted) {
      view.middleX = view.middleX * old.across / s.across;
      view.middleY = view.middleY * old.down / s.down;
      view.zoom = view.zoom * s.across / old.across;
      redraw();
    } else if (askedPending) {
      askedPending = false;
      if (asked.place) {
        [view.middleX, view.middleY, view.zoom] = asked.place;
        view.fitted = false;
        redraw();
      } else {
        fitView();
      }
    } else {
      fitView();
    }
    const size = `${width.toLocaleString('en')} × ${height.toLocaleString('en')}`;
    // Told as the Scale box names it: a screen reader may tell of this text alone as the scale
    // changes (Orca did so in one of six tries, saying nothing of the box's new choice).
    tell($('picture'), `scale ${scale}, ${s.full ? 'full detail, ' : ''}${size}`);
    // What the picture is, for screen readers; and the names of the files that the saves give.
    canvas.setAttribute('aria-label', `The picture of ${fileName} at scale ${scale}, ${size}`);
    $('save-bmp').title = `Save the picture as the tool's BMP file, ${pictureName(fileName, '.BMP')}`;
    $('save-png').title = `Save the picture as a PNG, ${pictureName(fileName, `-scale${scale}.png`)}`;
    status.scale = String(scale);
    status.renderMs = (performance.now() - started).toFixed(1);
    status.moduleMiB = (exports.memory.buffer.byteLength / 1048576).toFixed(1);
    // Shown once the frame with the picture has been painted: the frame after it has begun.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      status.shownMs = (performance.now() - openedAt).toFixed(1);
      status.state = 'shown';
    }));
  }

  let openedAt = 0;  // when the file or the scale was chosen

  async function openBytes(name, read) {
    openedAt = performance.now();
    status.state = 'opening';
    let bytes;
    try {
      bytes = await read();
    } catch (error) {
      showMessage(`“${name}” cannot be read: it may be a folder, or a file that this browser ` +
        `may not read (${error.name}).`, true);
      status.state = 'failed';
      return;
    }
    // A save under way reads the picture that this map replaces: it ends first.
    await saving;
    const map = new Uint8Array(exports.memory.buffer, exports.map_bytes(), mapFileSize);
    map.fill(0);  // a short file reads as if the rest were zero bytes, as the tool reads it
    map.set(bytes.subarray(0, mapFileSize));
    fileName = name;
    document.title = `${name} – ${baseTitle}`;
    showMessage('');
    $('hint').hidden = true;
    for (const control of ['fit', 'actual', 'grid', 'save-bmp', 'save-png', 'save-view', 'copy-view']) {
      $(control).disabled = false;
    }
    canvas.tabIndex = 0;  // the picture takes the focus once there is one
    pinned = null;
    cursor = null;
    scale = null;
    width = 0;
    await prepareMemory(Number(scaleSelect.value));
    render(false);
  }

  // Only the map's own bytes are read, however large the file.
  function openFile(file) {
    isSample = false;
    return openBytes(file.name, async () => new Uint8Array(await file.slice(0, mapFileSize).arrayBuffer()));
  }

  // The sample's button goes with the hint it is in: the focus moves on to the picture.
  async function openSample() {
    isSample = true;
    const fromButton = document.activeElement === $('sample');
    await openBytes(sampleName, async () => fromBase64(sampleText));
    if (fromButton) {
      canvas.focus();
    }
  }

  // A download of `blob`; the page lets go of its copy once the browser has begun to take it.
  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  // Runs the save `work` with the page showing that it is under way, one save at a time.
  function whileSaving(what, work) {
    if (saving || !width) {
      return saving;
    }
    saving = save(what, work);
    return saving;
  }
  async function save(what, work) {
    status.saving = what;
    $('busy').textContent = `Saving the ${what}…`;
    // Unavailable while the save runs, but not disabled: a disabled button loses the focus (to
    // the page itself, in Firefox), and a press meanwhile only gives the save under way.
    const buttons = [$('save-bmp'), $('save-png')];
    buttons.forEach((button) => button.setAttribute('aria-disabled', 'true'));
    try {
      await nextFrame();  // the sign of the work is painted before the work
      await work();
    } finally {
      saving = null;
      $('busy').textContent = '';
      delete status.saving;
      buttons.forEach((button) => button.removeAttribute('aria-disabled'));
    }
  }

  const saveBmp = () => whileSaving('BMP', async () => {
    bmpParts = [];
    const done = exports.save_bmp();
    const parts = bmpParts;
    bmpParts = null;
    if (done) {
      sliceStart = performance.now();
      download(await blobOf(parts, 'image/bmp'), pictureName(fileName, '.BMP'));
    }
  });

  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) {
      c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    }
    return c;
  });
  function crc32(parts) {
    let c = 0xFFFFFFFF;
    for (const part of parts) {
      for (let i = 0; i < part.length; ++i) {
        c = crcTable[(c ^ part[i]) & 0xFF] ^ (c >>> 8);
      }
    }
    return (c ^ 0xFFFFFFFF) >>> 0;
  }
  // One PNG chunk: its length, type, data and the CRC of type and data.
  function pngChunk(type, data) {
    const head = new Uint8Array(8);
    new DataView(head.buffer).setUint32(0, data.length);
    head.set([...type].map((c) => c.charCodeAt(0)), 4);
    const tail = new Uint8Array(4);
    new DataView(tail.buffer).setUint32(0, crc32([head.subarray(4), data]));
    return [head, data, tail];
  }

  // Lets the page draw and take input now and then during long work: after every 8 ms of it.
  let sliceStart = 0;
  async function yieldNow() {
    if (performance.now() - sliceStart > 8) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      sliceStart = performance.now();
    }
  }

  // The picture as an 8-bit RGB PNG, each colour widened as the view shows it, compressed by
  // the browser's own deflate a slice of rows at a time, with the page free between slices;
  // named after the map with the scale ("coast-scale4.png"), so that one map's pictures at two
  // scales keep apart.
  const savePng = () => whileSaving('PNG', async () => {
    try {
      sliceStart = performance.now();
      const stream = new CompressionStream('deflate');
      const writer = stream.writable.getWriter();
      const chunks = [];
      const reading = (async () => {
        const reader = stream.readable.getReader();
        for (;;) {
          const {done, value} = await reader.read();
          if (done) {
            return;
          }
          chunks.push(...pngChunk('IDAT', value));
          await yieldNow();
        }
      })();
      const rowBytes = 1 + 3 * width;
      const rowsAtOnce = Math.max(1, Math.floor((256 << 10) / rowBytes));
      for (let row = 0; row < height; row += rowsAtOnce) {
        const count = Math.min(rowsAtOnce, height - row);
        const address = exports.png_rows(row, count);
        if (!address) {
          throw new Error('not enough memory');
        }
        await writer.write(new Uint8Array(exports.memory.buffer, address, count * rowBytes).slice());
        await yieldNow();
      }
      await writer.close();
      await reading;
      const header = new Uint8Array(13);
      const fields = new DataView(header.buffer);
      fields.setUint32(0, width);
      fields.setUint32(4, height);
      header.set([8, 2, 0, 0, 0], 8);  // 8 bits a channel, RGB, deflate, no filter, no interlace
      const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), ...pngChunk('IHDR', header),
        ...chunks, ...pngChunk('IEND', new Uint8Array(0))];
      chunks.length = 0;
      download(new Blob(parts, {type: 'image/png'}), pictureName(fileName, `-scale${scale}.png`));
    } catch (error) {
      showMessage(`The PNG file could not be made: ${error.message}`, true);
    }
  });

  // The view as the canvas shows it, as a PNG, named after the map with the scale and the zoom
  // (device pixels a picture pixel): "coast-scale5-zoom0.25-view.png".
  function saveView() {
    if (!width) {
      return;
    }
    const zoom = Number((view.zoom * device.ratio).toPrecision(3));
    const name = pictureName(fileName, `-scale${scale}-zoom${zoom}-view.png`);
    canvas.toBlob((blob) => {
      if (blob) {
        download(blob, name);
      } else {
        showMessage('The view could not be made into a PNG.', true);
      }
    }, 'image/png');
  }

  // The view as the canvas shows it, put on the clipboard as a PNG where the browser allows
  // it: in a secure context (a page from a file, over https or from this machine) and with its
  // permission. The PNG is handed over as a promise, so that the copy is asked for while the
  // key or the click that asked for it still counts.
  function copyView() {
    if (!width) {
      return;
    }
    const instead = 'Save view (V) saves it as a file instead.';
    if (!window.isSecureContext) {
      showMessage('The view cannot be copied: the browser gives the clipboard only to a page opened ' +
        `from a file, over https or from this machine. ${instead}`, true);
      return;
    }
    if (!navigator.clipboard?.write || typeof ClipboardItem !== 'function') {
      showMessage(`The view cannot be copied: this browser cannot put a picture on the clipboard. ${instead}`, true);
      return;
    }
    const png = new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob)
      : reject(new Error('the view could not be made into a PNG'))), 'image/png'));
    navigator.clipboard.write([new ClipboardItem({'image/png': png})]).then(
      () => showMessage('The view is copied, as a picture.'),
      (error) => showMessage(`The browser refused to copy the view (${error.name}: ` +
        `${error.message.replace(/\.$/, '')}). ${instead}`, true));
  }

  // Full screen for the whole page, so that the bars stay with the picture; the button shows
  // whether it is on.
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      document.documentElement.requestFullscreen().catch((error) =>
        showMessage(`Full screen is not to be had here: ${error.message}`, true));
    }
  }
  document.addEventListener('fullscreenchange', () => {
    $('full-screen').setAttribute('aria-pressed', String(Boolean(document.fullscreenElement)));
  });

  async function copyReadout() {
    const text = $('pointer').textContent.replace(/^pinned: /, '');
    try {
      await navigator.clipboard.writeText(text);
      showMessage('The readout is copied.');
    } catch {
      // No clipboard for this page: the text is selected, for the user to copy.
      getSelection().selectAllChildren($('pointer'));
      showMessage('Copy the selected readout with the system\'s copy key.');
    }
  }

  function setGrid(on) {
    showGrid = on;
    $('grid').setAttribute('aria-pressed', String(on));
    redraw();
  }

  function chooseScale(number) {
    if (!scales[number] || String(number) === scaleSelect.value) {
      return;
    }
    scaleSelect.value = String(number);
    scaleChanged();
  }

  async function scaleChanged() {
    if (fileName) {
      openedAt = performance.now();
      status.state = 'opening';
      await saving;  // which reads the picture that the new scale replaces
      await prepareMemory(Number(scaleSelect.value));
      render(true);
    }
  }

  // The canvas pixel under a point of the window (a pointer event's clientX and clientY), found
  // on the grid of device pixels that the canvas is drawn on: the device pixel of the screen
  // under the point, less the device pixel where the canvas begins. The canvas is placed to
  // begin on a whole device pixel (alignCanvas), so that rounding its box finds that pixel
  // whatever the browser's own rounding; a box at a fraction of a device pixel would be drawn
  // from a whole one all the same, and a point worked out from the fractional box would fall
  // on the pixel before the one drawn there in some rows and columns.
  function devicePoint({clientX, clientY}) {
    const ratio = device.ratio;
    const box = canvas.getBoundingClientRect();
    // (The small amount keeps a point on a pixel's edge, such as 38.4 × 1.25, from falling
    // short of it by the rounding of the product.)
    return [Math.floor(clientX * ratio + 1e-6) - Math.round(box.left * ratio),
      Math.floor(clientY * ratio + 1e-6) - Math.round(box.top * ratio)];
  }
  const clientPoint = (event) => ({clientX: event.clientX, clientY: event.clientY});

  // Moves the canvas and its overlay by less than a device pixel, right and down within the
  // stage, so that they begin on a whole device pixel of the screen: the bars above and beside
  // them have heights in fractions of a pixel (a line of text is 19.6 pixels high).
  function alignCanvas() {
    const ratio = device.ratio;
    const stage = $('stage').getBoundingClientRect();
    const dx = Math.ceil(stage.left * ratio - 1e-3) / ratio - stage.left;
    const dy = Math.ceil(stage.top * ratio - 1e-3) / ratio - stage.top;
    for (const c of [canvas, overlay]) {
      Object.assign(c.style, {left: `${dx}px`, top: `${dy}px`, width: `calc(100% - ${dx}px)`,
        height: `calc(100% - ${dy}px)`});
    }
  }

  // Pointers on the canvas: one drags the view, two pinch and move it with the picture kept
  // under the fingers; a press that does not move pins the readout there.
  const pointers = new Map();
  let tap = null;
  canvas.addEventListener('pointerdown', (event) => {
    canvas.setPointerCapture(event.pointerId);
    lastPointerType = event.pointerType;
    const point = devicePoint(clientPoint(event));
    pointers.set(event.pointerId, point);
    tap = pointers.size === 1 ? {id: event.pointerId, point} : null;
    canvas.classList.add('dragging');
  });
  canvas.addEventListener('pointermove', (event) => {
    const point = devicePoint(clientPoint(event));
    if (event.pointerType === 'mouse' || pointers.has(event.pointerId)) {
      hover = clientPoint(event);
      cursor = null;
    }
    const last = pointers.get(event.pointerId);
    if (!last) {
      updateReadout();
      redraw();
      return;
    }
    if (tap && Math.hypot(point[0] - tap.point[0], point[1] - tap.point[1]) > 6 * device.ratio) {
      tap = null;
    }
    if (pointers.size === 1) {
      pointers.set(event.pointerId, point);
      if (!tap) {
        panBy(point[0] - last[0], point[1] - last[1]);
      }
    } else if (pointers.size === 2) {
      const other = [...pointers].find(([id]) => id !== event.pointerId)[1];
      const before = [(last[0] + other[0]) / 2, (last[1] + other[1]) / 2];
      const after = [(point[0] + other[0]) / 2, (point[1] + other[1]) / 2];
      const ratio = Math.hypot(point[0] - other[0], point[1] - other[1]) /
        Math.max(1, Math.hypot(last[0] - other[0], last[1] - other[1]));
      pointers.set(event.pointerId, point);
      zoomTo(view.zoom * ratio, before[0], before[1], after[0], after[1]);
    }
  });
  let lastTap = null;  // the time and place of the last tap of a finger, for a double tap
  let lastPointerType = 'mouse';
  const release = (event) => {
    if (event.type === 'pointerup' && tap && tap.id === event.pointerId) {
      hover = clientPoint(event);
      const point = devicePoint(hover);
      pinAt(point[0], point[1]);
      if (event.pointerType === 'touch') {
        // The tap's own time, not the moment a busy page gets to it, tells a double tap.
        const now = event.timeStamp;
        if (lastTap && now - lastTap.time < 400 &&
            Math.hypot(point[0] - lastTap.point[0], point[1] - lastTap.point[1]) < 30 * device.ratio) {
          zoomAbout(2, point[0], point[1]);
          lastTap = null;
        } else {
          lastTap = {time: now, point};
        }
      }
    }
    tap = null;
    pointers.delete(event.pointerId);
    canvas.classList.toggle('dragging', pointers.size > 0);
  };
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);
  canvas.addEventListener('pointerleave', (event) => {
    if (event.pointerType === 'mouse') {
      hover = null;
      redraw();
    }
  });
  // A trackpad's two-finger scroll moves the view, and its pinch (a wheel with the Ctrl key)
  // zooms; a mouse wheel's notches (whole lines, or whole steps of 40 pixels or more in one
  // direction) zoom too.
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const [x, y] = devicePoint(clientPoint(event));
    const lines = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
    const notch = event.deltaMode !== 0 ||
      (event.deltaX === 0 && Number.isInteger(event.deltaY) && Math.abs(event.deltaY) >= 40);
    if (event.ctrlKey || notch) {
      zoomAbout(Math.exp(-event.deltaY * lines * (event.ctrlKey ? 0.01 : 0.002)), x, y);
    } else {
      panBy(-event.deltaX * device.ratio, -event.deltaY * device.ratio);
    }
  }, {passive: false});

  const help = $('help');
  function toggleHelp() {
    if (help.open) {
      help.close();
    } else {
      help.showModal();
    }
  }

  // The single-character keys can be turned off in the help panel (they clash with the
  // commands of speech input and screen readers); the choice is kept in the browser.
  const shortcutsSetting = 'zonepix-viewer.shortcuts';
  const shortcutsBox = $('shortcuts');
  try {
    shortcutsBox.checked = localStorage.getItem(shortcutsSetting) !== 'off';
  } catch {
    // No storage for this page: the keys are on.
  }
  shortcutsBox.addEventListener('change', () => {
    try {
      localStorage.setItem(shortcutsSetting, shortcutsBox.checked ? 'on' : 'off');
    } catch {
      // No storage for this page: the choice lasts until it is closed.
    }
  });
  // The keys that the Scale box takes itself, to choose a scale.
  const selectKeys = /^(Arrow(Up|Down|Left|Right)|Home|End|Page(Up|Down)|[0-9 ]|Enter)$/;

  // The keys work wherever the focus is, except in a text field and for the Scale box's own
  // keys; the browser keeps its own keys with Ctrl, Alt or Meta (its page zoom among them).
  // A letter works with Shift or Caps Lock as well.
  document.addEventListener('keydown', (event) => {
    const target = event.target;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    if (help.open && event.key === 'Escape') {
      event.preventDefault();
      help.close();
      return;
    }
    if (event.ctrlKey || event.altKey || event.metaKey || help.open ||
        target instanceof HTMLTextAreaElement || target.isContentEditable ||
        (target instanceof HTMLInputElement && target.type !== 'file') ||
        (target === scaleSelect && selectKeys.test(key)) ||
        (key.length === 1 && !shortcutsBox.checked)) {
      return;
    }
    const {width: w, height: h} = device;
    // On the picture, the arrow keys move the keyboard's cursor, a pixel at a time; elsewhere
    // they move the view by an eighth of the window.
    const onPicture = target === canvas;
    const ordered = [...scaleSelect.options].map((option) => Number(option.value));
    const at = ordered.indexOf(Number(scaleSelect.value));
    const always = {
      '?': toggleHelp,
      o: () => fileInput.click(),
      f: toggleFullScreen,
    };
    const withPicture = {
      '+': () => zoomStep(1),
      '=': () => zoomStep(1),
      '-': () => zoomStep(-1),
      '0': () => fitView(),
      '1': () => zoomTo(1 / device.ratio, w / 2, h / 2),
      ArrowLeft: () => (onPicture ? moveCursor(-1, 0) : panBy(w / 8, 0)),
      ArrowRight: () => (onPicture ? moveCursor(1, 0) : panBy(-w / 8, 0)),
      ArrowUp: () => (onPicture ? moveCursor(0, -1) : panBy(0, h / 8)),
      ArrowDown: () => (onPicture ? moveCursor(0, 1) : panBy(0, -h / 8)),
      ...(onPicture ? {Enter: pinHere, ' ': pinHere} : {}),
      g: () => setGrid(!showGrid),
      '[': () => chooseScale(ordered[Math.max(at - 1, 0)]),
      ']': () => chooseScale(ordered[Math.min(at + 1, ordered.length - 1)]),
      Escape: unpin,
      c: () => pinned && copyReadout(),
      v: saveView,
      p: copyView,
    };
    const action = always[key] || (width ? withPicture[key] : null);
    if (action) {
      event.preventDefault();
      action();
    }
  });

  fileInput.addEventListener('change', () => {
    if (fileInput.files.length) {
      openFile(fileInput.files[0]);
    }
    fileInput.value = '';
  });
  // The whole page takes a dropped file; a folder is named as such.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) {
      document.body.classList.remove('dropping');
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const entry = event.dataTransfer.items?.[0]?.webkitGetAsEntry?.();
    const file = event.dataTransfer.files[0];
    if (entry && entry.isDirectory) {
      showMessage(`“${entry.name}” is a folder: drop or choose a map file.`, true);
      status.state = 'failed';
    } else if (file) {
      openFile(file);
    }
  });
  // A file pasted from the clipboard opens too.
  document.addEventListener('paste', (event) => {
    const file = event.clipboardData?.files?.[0];
    if (file) {
      event.preventDefault();
      openFile(file);
    }
  });
  scaleSelect.addEventListener('change', scaleChanged);
  $('open').addEventListener('click', () => fileInput.click());
  $('sample').addEventListener('click', openSample);
  $('fit').addEventListener('click', fitView);
  $('actual').addEventListener('click', () => zoomTo(1 / device.ratio, device.width / 2, device.height / 2));
  $('grid').addEventListener('click', () => setGrid(!showGrid));
  $('save-bmp').addEventListener('click', saveBmp);
  $('save-png').addEventListener('click', savePng);
  $('save-view').addEventListener('click', saveView);
  $('copy-view').addEventListener('click', copyView);
  $('full-screen').addEventListener('click', toggleFullScreen);
  // A double click zooms in twice about its place, with Shift out; two taps do the same.
  canvas.addEventListener('dblclick', (event) => {
    if (lastPointerType === 'touch') {
      return;  // the taps have zoomed already
    }
    const [x, y] = devicePoint(clientPoint(event));
    zoomAbout(event.shiftKey ? 0.5 : 2, x, y);
  });
  $('show-help').addEventListener('click', toggleHelp);
  $('close-help').addEventListener('click', () => help.close());
  $('copy').addEventListener('click', copyReadout);
  $('unpin').addEventListener('click', unpin);

  // The canvas takes the exact device pixels of its box, where the browser tells them; the
  // view keeps its middle as the window changes, and a fitted view stays fitted.
  const canvasResized = new ResizeObserver(([entry]) => {
    const exact = entry.devicePixelContentBoxSize?.[0];
    const ratio = window.devicePixelRatio || 1;
    const box = entry.contentBoxSize[0];
    device.width = Math.max(1, exact ? exact.inlineSize : Math.round(box.inlineSize * ratio));
    device.height = Math.max(1, exact ? exact.blockSize : Math.round(box.blockSize * ratio));
    // Canvas pixels a CSS pixel: the screen's ratio, unless the canvas's pixels are not the
    // screen's (a browser that only tells the page of another ratio, as its emulation of a
    // phone does), when the canvas's own, which the pointer is found on.
    const measured = box.inlineSize > 0 ? device.width / box.inlineSize : ratio;
    device.ratio = Math.abs(measured - ratio) < 0.01 * ratio ? ratio : measured;
    alignCanvas();
    if (view.fitted && width) {
      fitView();
    } else {
      redraw();
    }
  });
  canvasResized.observe(canvas, {box: 'device-pixel-content-box'});
  // Whatever moves the stage (a toolbar that wraps, a readout that takes another line, another
  // screen's pixel ratio) aligns the canvas again, and the readout is worked out again for the
  // pointer where it is, even when the canvas keeps its size.
  const layoutChanged = () => {
    alignCanvas();
    redraw();
  };
  const barsResized = new ResizeObserver(layoutChanged);
  for (const element of [document.querySelector('header'), document.querySelector('footer'), $('stage')]) {
    barsResized.observe(element);
  }
  window.addEventListener('resize', layoutChanged);

  loadModule().then(() => {
    if (asked.scale && scales[asked.scale]) {
      scaleSelect.value = asked.scale;
    }
    status.state = 'ready';
    if (asked.sample) {
      openSample();
    }
  }, (error) => {
    showMessage(`The viewer cannot start in this browser: ${error.message}`, true);
    status.state = 'failed';
  });
})();
