// The map's own pieces under a full-detail pixel, looked up in the map file's bytes step by
// step as its layout says, without the viewer's module: what the viewer's readout is checked
// against. A byte beyond the end of a short file reads as 0, as the tool reads it.

// The grid entry, blocks and tile that cover full-detail pixel (x, y).
export function coveringNodes(map, x, y) {
  const byte = (at) => (at < map.length ? map[at] : 0);
  const child = (level, block, k) => byte(12288 + 1024 * (level - 1) + 4 * block + k);
  const level4 = byte(16384 + 64 * Math.floor(y / 128) + Math.floor(x / 96));
  const level3 = child(4, level4, 2 * Math.floor((y % 128) / 64) + Math.floor((x % 96) / 48));
  const level2 = child(3, level3, 2 * Math.floor((y % 64) / 32) + Math.floor((x % 48) / 24));
  const level1 = child(2, level2, 2 * Math.floor((y % 32) / 16) + Math.floor((x % 24) / 12));
  const tile = child(1, level1, 2 * Math.floor((y % 16) / 8) + Math.floor((x % 12) / 6));
  return {blocks: [level4, level3, level2, level1].join(','), tile: String(tile)};
}

// The grid entry (column, row) of full-detail pixel (x, y), and its row and column in its tile
// with the tile's pixel byte there (8 rows of 6 bytes, tile t from byte 48 t).
export function placeInTile(map, x, y) {
  const [row, column] = [y % 8, x % 6];
  const tile = Number(coveringNodes(map, x, y).tile);
  const at = 48 * tile + 6 * row + column;
  return {grid: [Math.floor(x / 96), Math.floor(y / 128)], row, column,
    byte: at < map.length ? map[at] : 0};
}
