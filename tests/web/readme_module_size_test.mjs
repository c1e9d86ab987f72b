// The size of the viewer's module that README.md gives ("it is N bytes (M compressed)") is the
// size of the module this build made, and of that module compressed by gzip at its best
// (level 9), so that the figure cannot go stale when the module changes.
//
//   node readme_module_size_test.mjs README.md MODULE.wasm
import {readFileSync} from 'node:fs';
import {gzipSync} from 'node:zlib';

const [readmePath, modulePath] = process.argv.slice(2);
const readme = readFileSync(readmePath, 'utf8');
const module = readFileSync(modulePath);
const found = readme.replace(/\s+/g, " ").match(/it is ([\d,]+) bytes \(([\d,]+) compressed by gzip -9[;)]/);
const size = module.length;
const compressed = gzipSync(module, {level: 9}).length;
const text = (n) => n.toLocaleString('en');
if (!found) {
  console.log('not ok: README.md gives no "it is N bytes (M compressed by gzip -9" for the module');
  process.exit(1);
}
const [said, saidCompressed] = [found[1], found[2]];
if (said !== text(size) || saidCompressed !== text(compressed)) {
  console.log(`not ok: README.md says ${said} bytes (${saidCompressed} compressed); the module is ` +
    `${text(size)} bytes (${text(compressed)} compressed by gzip -9)`);
  process.exit(1);
}
console.log(`ok: the module is ${said} bytes (${saidCompressed} compressed), as README.md says`);
