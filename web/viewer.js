// The zonepix viewer: opens a map file, has the WebAssembly module draw it at one of the six
// scales, shows it in one canvas the size of the window (drawing only the visible pixels, at
// any zoom), and saves it as the tool's own BMP file or as a PNG. It needs no network: the
// module is in this script, as base64 text.
'use strict';

(() => {
  const moduleText = '@ZONEPIX_MODULE@';
  const mapFileSize = 22784;
  // What one pixel of each scale stands for: a full-detail area of across x down pixels, and
  // the deepest level of the map whose node covers it (0 a tile, -1 a quarter of a tile).
  const scales = {
    1: {across: 48, down: 64, level: 3},
    2: {across: 24, down: 32, level: 2},
    3: {across: 12, down: 16, level: 1},
    4: {across: 6, down: 8, level: 0},
    5: {across: 1, down: 1, level: 0},
    6: {across: 3, down: 4, level: -1},
  };
  const nearest = 1 / 64;  // the deepest zoom: one picture pixel over 64 device pixels

  const $ = (id) => document.getElementById(id);
  const fileInput = $('file');
  const scaleSelect = $('scale');
  const stage = $('stage');
  const canvas = $('view');
  const context = canvas.getContext('2d');
  const status = document.documentElement.dataset;

  let exports = null;
  let fileName = '';
  let width = 0;   // of the picture shown, 0 while there is none
  let height = 0;
  // The view: picture pixels per device pixel, and where the canvas's top-left corner lies on
  // the picture. Device pixel (i, j) shows picture pixel floor(left + (i + 0.5) * step), ...
  // `fitted` holds until the view is zoomed or moved, and keeps it fitted as the window changes.
  const view = {step: 1, left: 0, top: 0, fitted: true};
  let redrawPending = false;
  let bmpParts = null;  // the download being built while the module writes a BMP

  function showMessage(text, isError) {
    $('message').textContent = text;
    $('message').classList.toggle('error', Boolean(isError));
  }

  // The module hands over each list of byte ranges of the BMP file during the call; they are
  // copied into a Blob at once, straight from the picture where it lies.
  function takeBmpBytes(address, count) {
    try {
      const buffer = exports.memory.buffer;
      const ranges = new Uint32Array(buffer, address, 2 * count);
      const views = [];
      for (let i = 0; i < count; ++i) {
        views.push(new Uint8Array(buffer, ranges[2 * i], ranges[2 * i + 1]));
      }
      bmpParts.push(new Blob(views));
      return 1;
    } catch (error) {
      showMessage(`The BMP file could not be built: ${error.message}`, true);
      return 0;
    }
  }

  async function loadModule() {
    const bytes = Uint8Array.from(atob(moduleText), (c) => c.charCodeAt(0));
    const {instance} = await WebAssembly.instantiate(bytes, {zonepix: {take_bmp_bytes: takeBmpBytes}});
    exports = instance.exports;
    exports._initialize();
  }

  // The name the tool gives the picture of a map (everything from the first '.' replaced by
  // ".BMP", or ".BMP" appended), worked out by the module with the tool's own rule; the PNG
  // takes the same name with ".png" in place of ".BMP".
  function pictureName(mapName, extension) {
    const encoded = new TextEncoder().encode(mapName);
    const at = exports.name_buffer(encoded.length);
    new Uint8Array(exports.memory.buffer, at, encoded.length).set(encoded);
    const length = exports.picture_name();
    const name = new TextDecoder().decode(
        new Uint8Array(exports.memory.buffer, exports.name_data(), length));
    return name.slice(0, -'.BMP'.length) + extension;
  }

  function deviceSize() {
    const ratio = window.devicePixelRatio || 1;
    return [Math.max(1, Math.round(canvas.clientWidth * ratio)),
      Math.max(1, Math.round(canvas.clientHeight * ratio))];
  }

  function fitView() {
    const [w, h] = deviceSize();
    view.step = Math.max(width / w, height / h);
    view.left = (width - w * view.step) / 2;
    view.top = (height - h * view.step) / 2;
    view.fitted = true;
    redraw();
  }

  // The farthest zoom: the whole picture in a quarter of the window.
  function widestStep() {
    const [w, h] = deviceSize();
    return 4 * Math.max(width / w, height / h);
  }

  // Keeps the middle of the window on the picture, and the zoom between single pixels at 64
  // device pixels and the widest.
  function clampView() {
    const [w, h] = deviceSize();
    const step = Math.min(Math.max(view.step, nearest), widestStep());
    const middleX = Math.min(Math.max(view.left + w * view.step / 2, 0), width);
    const middleY = Math.min(Math.max(view.top + h * view.step / 2, 0), height);
    view.left = middleX - w * step / 2;
    view.top = middleY - h * step / 2;
    view.step = step;
  }

  // Zooms by `factor` (above 1 is closer) about device pixel (x, y), which stays on the
  // picture pixel it shows.
  function zoomAbout(factor, x, y) {
    if (!width) {
      return;
    }
    const pictureX = view.left + x * view.step;
    const pictureY = view.top + y * view.step;
    view.step = Math.min(Math.max(view.step / factor, nearest), widestStep());
    view.left = pictureX - x * view.step;
    view.top = pictureY - y * view.step;
    view.fitted = false;
    redraw();
  }

  function panBy(dx, dy) {
    view.left -= dx * view.step;
    view.top -= dy * view.step;
    view.fitted = false;
    redraw();
  }

  // Asks for the view to be drawn at the next frame. The view is kept in bounds at once, so
  // that what the pointer reads out meanwhile is what will be drawn.
  function redraw() {
    if (width) {
      clampView();
    }
    if (!redrawPending) {
      redrawPending = true;
      requestAnimationFrame(drawView);
    }
  }

  // Draws the visible part of the picture, one device pixel per canvas pixel.
  function drawView() {
    redrawPending = false;
    const started = performance.now();
    const [w, h] = deviceSize();
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    if (!width) {
      context.clearRect(0, 0, w, h);
      return;
    }
    clampView();
    const address = exports.view_pixels(w, h, view.left, view.top, view.step);
    if (!address) {
      showMessage('There is not enough memory to show the picture.', true);
      return;
    }
    const pixels = new Uint8ClampedArray(exports.memory.buffer, address, 4 * w * h);
    context.putImageData(new ImageData(pixels, w, h), 0, 0);
    const zoom = 1 / view.step;
    $('zoom').textContent = `zoom ${zoom >= 10 ? zoom.toFixed(0) : zoom.toPrecision(2)}×`;
    // Counters of the frames drawn and the time they took, for measuring the viewer.
    const took = performance.now() - started;
    status.frames = String(Number(status.frames || 0) + 1);
    status.drawTotalMs = (Number(status.drawTotalMs || 0) + took).toFixed(3);
    status.drawMaxMs = Math.max(Number(status.drawMaxMs || 0), took).toFixed(3);
  }

  // Shows the map already in the module's memory at the scale chosen.
  function render(keepView) {
    const scale = Number(scaleSelect.value);
    const started = performance.now();
    const result = exports.render(scale);
    if (result !== 0) {
      width = height = 0;
      redraw();
      showMessage('There is not enough memory for the picture at this scale.', true);
      status.state = 'failed';
      return;
    }
    const [oldWidth, oldHeight] = [width, height];
    width = exports.picture_width();
    height = exports.picture_height();
    if (keepView && oldWidth) {
      // The same part of the map stays in the middle of the window at the new scale, at the
      // same size across.
      const [w, h] = deviceSize();
      const middleX = (view.left + w * view.step / 2) * (width / oldWidth);
      const middleY = (view.top + h * view.step / 2) * (height / oldHeight);
      view.step *= width / oldWidth;
      view.left = middleX - w * view.step / 2;
      view.top = middleY - h * view.step / 2;
      view.fitted = false;
      redraw();
    } else {
      fitView();
    }
    $('picture').textContent =
      `${fileName}: scale ${scale}, ${width.toLocaleString('en')} × ${height.toLocaleString('en')}`;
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

  async function openFile(file) {
    openedAt = performance.now();
    status.state = 'opening';
    let bytes;
    try {
      // Only the map's own bytes are read, however large the file.
      bytes = new Uint8Array(await file.slice(0, mapFileSize).arrayBuffer());
    } catch (error) {
      showMessage(`${file.name} cannot be read: ${error.message || error.name}`, true);
      status.state = 'failed';
      return;
    }
    const map = new Uint8Array(exports.memory.buffer, exports.map_bytes(), mapFileSize);
    map.fill(0);  // a short file reads as if the rest were zero bytes, as the tool reads it
    map.set(bytes);
    fileName = file.name;
    showMessage('');
    $('hint').hidden = true;
    for (const control of [$('fit'), $('save-bmp'), $('save-png')]) {
      control.disabled = false;
    }
    width = 0;
    render(false);
  }

  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function saveBmp() {
    bmpParts = [];
    const done = exports.save_bmp();
    const parts = bmpParts;
    bmpParts = null;
    if (done) {
      download(new Blob(parts, {type: 'image/bmp'}), pictureName(fileName, '.BMP'));
    }
  }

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

  // The picture as an 8-bit RGB PNG, each colour widened as the view shows it, compressed by
  // the browser's own deflate a few rows at a time.
  async function savePng() {
    const button = $('save-png');
    button.disabled = true;
    try {
      const stream = new CompressionStream('deflate');
      const writer = stream.writable.getWriter();
      const compressed = [];
      const reading = (async () => {
        const reader = stream.readable.getReader();
        for (;;) {
          const {done, value} = await reader.read();
          if (done) {
            return;
          }
          compressed.push(value);
        }
      })();
      const rowBytes = 1 + 3 * width;
      const rowsAtOnce = Math.max(1, Math.floor((1 << 20) / rowBytes));
      for (let row = 0; row < height; row += rowsAtOnce) {
        const count = Math.min(rowsAtOnce, height - row);
        const address = exports.png_rows(row, count);
        if (!address) {
          throw new Error('not enough memory');
        }
        await writer.write(new Uint8Array(exports.memory.buffer, address, count * rowBytes).slice());
      }
      await writer.close();
      await reading;
      const header = new Uint8Array(13);
      const fields = new DataView(header.buffer);
      fields.setUint32(0, width);
      fields.setUint32(4, height);
      header.set([8, 2, 0, 0, 0], 8);  // 8 bits a channel, RGB, deflate, no filter, no interlace
      const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), ...pngChunk('IHDR', header)];
      for (const data of compressed) {
        parts.push(...pngChunk('IDAT', data));
      }
      parts.push(...pngChunk('IEND', new Uint8Array(0)));
      download(new Blob(parts, {type: 'image/png'}), pictureName(fileName, '.png'));
    } catch (error) {
      showMessage(`The PNG file could not be made: ${error.message}`, true);
    } finally {
      button.disabled = false;
    }
  }

  // What lies under device pixel (i, j): the picture pixel and, on the map, the nodes that
  // cover it down to the one that the pixel stands for.
  function describePointer(i, j) {
    const pointer = $('pointer');
    const x = Math.floor(view.left + (i + 0.5) * view.step);
    const y = Math.floor(view.top + (j + 0.5) * view.step);
    if (!width || x < 0 || y < 0 || x >= width || y >= height) {
      pointer.textContent = '';
      delete pointer.dataset.x;
      return;
    }
    const scale = scales[scaleSelect.value];
    const place = locate(x * scale.across, y * scale.down);
    const text = [`pixel ${x}, ${y}`, `grid ${place[0]}, ${place[1]}`];
    const deepest = Math.max(scale.level, 0);
    const blocks = place.slice(2, 7 - Math.max(deepest, 1));
    text.push(blocks.length > 1 ? `blocks ${blocks.join(', ')} (levels 4 to ${5 - blocks.length})`
      : `block ${blocks[0]} (level 4)`);
    if (deepest === 0) {
      text.push(`tile ${place[6]}`);
    }
    if (scale.level < 0) {
      text.push(`quarter ${2 * Math.floor(place[7] / 4) + Math.floor(place[8] / 3)}`);
    }
    if (scaleSelect.value === '5') {
      text.push(`row ${place[7]}, column ${place[8]}, byte 0x${place[9].toString(16).padStart(2, '0')}`);
    }
    pointer.textContent = text.join(' · ');
    // The same, for reading by programs, with the canvas pixel it was found for: the blocks
    // from level 4 down.
    Object.assign(pointer.dataset, {
      x, y, canvasX: i, canvasY: j, grid: `${place[0]},${place[1]}`,
      blocks: blocks.join(','),
      tile: deepest === 0 ? String(place[6]) : '',
    });
  }

  // The module's locate() for full-detail pixel (x, y): grid column and row, the blocks of
  // levels 4 to 1, the tile, the row and column in it and the pixel byte.
  function locate(x, y) {
    const address = exports.locate(x, y);
    return Array.from(new Int32Array(exports.memory.buffer, address, 10));
  }

  // Pointers on the canvas: one drags the view, two pinch it.
  const pointers = new Map();
  let pinchDistance = 0;
  // The canvas pixel under a pointer event.
  function devicePoint(event) {
    const box = canvas.getBoundingClientRect();
    return [Math.floor((event.clientX - box.left) * canvas.width / box.width),
      Math.floor((event.clientY - box.top) * canvas.height / box.height)];
  }
  canvas.addEventListener('pointerdown', (event) => {
    canvas.setPointerCapture(event.pointerId);
    pointers.set(event.pointerId, devicePoint(event));
    canvas.classList.add('dragging');
  });
  canvas.addEventListener('pointermove', (event) => {
    const point = devicePoint(event);
    describePointer(point[0], point[1]);
    const last = pointers.get(event.pointerId);
    if (!last) {
      return;
    }
    pointers.set(event.pointerId, point);
    if (pointers.size === 1) {
      panBy(point[0] - last[0], point[1] - last[1]);
    } else if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a[0] - b[0], a[1] - b[1]);
      if (pinchDistance) {
        zoomAbout(distance / pinchDistance, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
      }
      pinchDistance = distance;
    }
  });
  const release = (event) => {
    pointers.delete(event.pointerId);
    pinchDistance = 0;
    canvas.classList.toggle('dragging', pointers.size > 0);
  };
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);
  canvas.addEventListener('pointerleave', () => describePointer(-1, -1));
  // The wheel zooms; a trackpad's pinch arrives as a wheel with the Ctrl key.
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const [x, y] = devicePoint(event);
    const lines = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
    zoomAbout(Math.exp(-event.deltaY * lines * (event.ctrlKey ? 0.01 : 0.002)), x, y);
  }, {passive: false});

  document.addEventListener('keydown', (event) => {
    if (!width || event.target === scaleSelect || event.altKey || event.metaKey) {
      return;
    }
    const [w, h] = deviceSize();
    const moves = {
      '+': () => zoomAbout(1.5, w / 2, h / 2),
      '=': () => zoomAbout(1.5, w / 2, h / 2),
      '-': () => zoomAbout(1 / 1.5, w / 2, h / 2),
      '0': () => fitView(),
      ArrowLeft: () => panBy(w / 8, 0),
      ArrowRight: () => panBy(-w / 8, 0),
      ArrowUp: () => panBy(0, h / 8),
      ArrowDown: () => panBy(0, -h / 8),
    };
    if (moves[event.key]) {
      event.preventDefault();
      moves[event.key]();
    }
  });

  fileInput.addEventListener('change', () => {
    if (fileInput.files.length) {
      openFile(fileInput.files[0]);
    }
    fileInput.value = '';
  });
  stage.addEventListener('dragover', (event) => {
    event.preventDefault();
    stage.classList.add('dropping');
  });
  stage.addEventListener('dragleave', () => stage.classList.remove('dropping'));
  stage.addEventListener('drop', (event) => {
    event.preventDefault();
    stage.classList.remove('dropping');
    const file = event.dataTransfer.files[0];
    if (file) {
      openFile(file);
    }
  });
  scaleSelect.addEventListener('change', () => {
    if (fileName) {
      openedAt = performance.now();
      render(true);
    }
  });
  $('fit').addEventListener('click', fitView);
  $('save-bmp').addEventListener('click', saveBmp);
  $('save-png').addEventListener('click', savePng);
  new ResizeObserver(() => (view.fitted && width ? fitView() : redraw())).observe(canvas);

  loadModule().then(() => {
    status.state = 'ready';
  }, (error) => {
    showMessage(`The viewer cannot start in this browser: ${error.message}`, true);
    status.state = 'failed';
  });
})();
