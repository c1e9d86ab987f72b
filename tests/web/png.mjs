// Reading PNG files in the browser tests: the viewer's saved pictures and the browsers'
// screenshots, 8 bits a channel, RGB or RGBA, not interlaced, with any of the five row filters.
import {inflateSync} from 'node:zlib';

// The picture of `png` as {width, height, channels, pixels}, `pixels` the unfiltered rows back
// to back, `channels` (3 or 4) bytes a pixel; and `filters`, the filter byte of every row.
export function decodePng(png) {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  let at = 8;
  const idat = [];
  let width = 0;
  let height = 0;
  let channels = 0;
  while (at < png.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      const [depth, colourType, , , interlace] = data.subarray(8, 13);
      if (depth !== 8 || ![2, 6].includes(colourType) || interlace !== 0) {
        throw new Error(`a PNG of depth ${depth}, colour type ${colourType}, interlace ${interlace}`);
      }
      channels = colourType === 2 ? 3 : 4;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = new Uint8Array(stride * height);
  const filters = new Uint8Array(height);
  for (let y = 0; y < height; ++y) {
    const filter = rows[y * (stride + 1)];
    filters[y] = filter;
    const line = rows.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const above = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = above[i];
      const c = i >= channels ? above[i - channels] : 0;
      const predictors = [0, a, b, (a + b) >> 1, paeth(a, b, c)];
      out[i] = (line[i] + predictors[filter]) & 0xFF;
    }
  }
  return {width, height, channels, pixels, filters};
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The RGB colour of pixel (x, y) of a decoded PNG.
export function pngColour({width, channels, pixels}, x, y) {
  const at = (y * width + x) * channels;
  return [pixels[at], pixels[at + 1], pixels[at + 2]];
}
