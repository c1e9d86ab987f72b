// A browser that cannot start makes the browser tests skip, in the browser's own words, with
// nothing left behind in the temporary folder: here a "Chromium" that says why it cannot run
// and ends at once, as a real one does as root without its sandbox option or where it may not
// make user namespaces.
//
//   node start_failure_test.mjs BROWSER_TEST VIEWER_DIR TOOL SAMPLE_MAP
import {spawnSync} from 'node:child_process';
import {chmodSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

const [browserTest, ...rest] = process.argv.slice(2);
const fake = mkdtempSync(join(tmpdir(), 'zonepix-fake-browser-'));
const temporary = mkdtempSync(join(tmpdir(), 'zonepix-temporary-'));
const reason = 'No usable sandbox! (a message of the fake browser)';
const chromium = join(fake, 'chromium');
writeFileSync(chromium, `#!/bin/sh\necho '${reason}' >&2\nexit 1\n`);
chmodSync(chromium, 0o755);
const run = spawnSync(process.execPath, [...process.execArgv, browserTest, ...rest], {
  env: {...process.env, CHROMIUM: chromium, FIREFOX: join(fake, 'no-firefox'), TMPDIR: temporary},
  encoding: 'utf8',
});
const left = readdirSync(temporary);
rmSync(fake, {recursive: true, force: true});
rmSync(temporary, {recursive: true, force: true});
if (/^SKIP: no tool/m.test(run.stdout)) {
  console.log(run.stdout.trim());
  process.exit(77);
}
const failures = [];
if (run.status !== 77) {
  failures.push(`the browser test ended with ${run.status} (${run.signal || 'no signal'}), not 77 (a skip)`);
}
if (!run.stdout.includes('SKIP: Chromium cannot start here') || !run.stdout.includes(reason)) {
  failures.push(`its output does not give the browser's reason: ${run.stdout.trim()}`);
}
if (run.stderr.trim() !== '') {
  failures.push(`it wrote on its error stream: ${run.stderr.trim()}`);
}
if (left.length) {
  failures.push(`it left ${left.join(', ')} in the temporary folder`);
}
for (const failure of failures) {
  console.log(`not ok: ${failure}`);
}
console.log(failures.length ? 'FAILED' : 'ok: a browser that cannot start skips the tests, saying why, and leaves nothing');
process.exit(failures.length ? 1 : 0);
