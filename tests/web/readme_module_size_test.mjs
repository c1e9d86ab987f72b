// The size of the viewer's module that doc/viewer.md gives ("it is N bytes") is the size of the
// module this build made, so that the figure cannot go stale when the module changes. Only the
// module's own size is given: a compressed size would be a fact of the compression library
// that measured it, which differs between the builds of node.
//
//   node readme_module_size_test.mjs doc/viewer.md MODULE.wasm
import {readFileSync} from 'node:fs';

const [documentPath, modulePath] = process.argv.slice(2);
const text = readFileSync(documentPath, 'utf8').replace(/\s+/g, ' ');
const found = [...text.matchAll(/\bit is ([\d,]+) bytes\b/g)];
const size = readFileSync(modulePath).length.toLocaleString('en');
if (found.length !== 1) {
  const count = found.length;
  console.log(`not ok: ${documentPath} gives ${count} sizes of the module ("it is N bytes"), not one`);
  process.exit(1);
}
const said = found[0][1];
if (said !== size) {
  console.log(`not ok: ${documentPath} says ${said} bytes; the module is ${size} bytes`);
  process.exit(1);
}
console.log(`ok: the module is ${said} bytes, as ${documentPath} says`);
