// Reading the tool's BMP files in the browser tests: the colour that the viewer shows for a
// pixel of a 16-bit BMP, each 5-bit field widened to 8 bits by repeating its top bits.
const widen = (field) => (field << 3) | (field >> 2);

// The RGBA colour of picture pixel (x, y), row 0 at the top, of the `width` x `height` BMP
// `bmp` (54 bytes of headers, then the rows bottom-up, two bytes a pixel, no fill).
export function bmpColour(bmp, width, height, x, y) {
  const at = 54 + 2 * ((height - 1 - y) * width + x);
  const word = bmp[at] | (bmp[at + 1] << 8);
  return [widen((word >> 10) & 31), widen((word >> 5) & 31), widen(word & 31), 255];
}
