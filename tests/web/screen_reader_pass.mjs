// The viewer used as a blind user would use it: in a browser on an X display, with the Orca
// screen reader, by the keyboard alone, and with nothing read from the page but what Orca
// speaks. It reaches the sample map's button and opens the map, moves the keyboard's cursor on
// the picture, pins the readout, chooses two larger scales in the Scale box and saves the BMP,
// and checks from Orca's speech that every step was told with the right content (the readout's
// grid entry, blocks, tile and pixel byte against a lookup of its own in the map's bytes, the
// scale, the pin), and that the saved file is the tool's byte for byte.
//
//   node screen_reader_pass.mjs BROWSER VIEWER_DIR TOOL SAMPLE_MAP
//
// BROWSER is chromium or firefox (screen_reader_browsers.mjs starts them).
//
// screen_reader_pass.sh runs it with an X display and a D-Bus session of its own, as it needs.
// Orca writes what it speaks to a log ("SPEECH OUTPUT: '...'"), which is read as it grows,
// whether or not a speech synthesiser is there to speak it; every wait is for something to be
// said (or for the saved file to be whole), under a limit only for a step that never comes.
// Ends with 0 when every check passes, 1 when one fails, and 77 (a skip) with its reason when
// the browser cannot be had.
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync,
  readSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {coveringNodes, placeInTile} from './map_lookup.mjs';
import {browsers} from './screen_reader_browsers.mjs';

const [browserName, viewerDir, tool, sampleMap] = [process.argv[2], ...process.argv.slice(3, 6).map((a) => resolve(a))];
if (!browsers[browserName]) {
  console.log(`FAILED: no browser "${browserName}"; the pass runs in ${Object.keys(browsers).join(' or ')}`);
  process.exit(1);
}
const map = readFileSync(sampleMap);
const work = mkdtempSync(join(tmpdir(), 'zonepix-screen-reader-'));
const downloads = join(work, 'downloads');
mkdirSync(downloads);

const failures = [];
function checkThat(condition, what) {
  if (!condition) {
    failures.push(what);
    console.log(`  not ok: ${what}`);
  }
}

// What Orca has said, one utterance an entry, in order, as its log grows: its settings folder
// holds its customizations, Python that it runs as it starts, which write every line of its
// speech log (the log that its own regression tests read) to a file, each line as it is said.
const log = join(work, 'speech.log');
const orcaSettings = join(work, 'orca-settings');
mkdirSync(orcaSettings);
writeFileSync(join(orcaSettings, 'orca-customizations.py'), [
  'import logging',
  `handler = logging.FileHandler(${JSON.stringify(log)}, encoding="utf-8")`,
  'handler.setFormatter(logging.Formatter("%(message)s"))',
  'logging.getLogger("speech").addHandler(handler)',
  ''].join('\n'));
const heard = [];
let logAt = 0;
let pendingLine = '';
function readLog() {
  if (!existsSync(log)) {
    return;
  }
  const file = openSync(log, 'r');
  const buffer = Buffer.alloc(1 << 20);
  let count;
  while ((count = readSync(file, buffer, 0, buffer.length, logAt)) > 0) {
    logAt += count;
    pendingLine += buffer.subarray(0, count).toString('utf8');
    const lines = pendingLine.split('\n');
    pendingLine = lines.pop();
    for (const line of lines) {
      // SPEECH OUTPUT: 'text', and the voice where it is not the default one.
      const said = /SPEECH OUTPUT: '(.*?)'( voice=\w+)?( ?\{.*\})?$/.exec(line);
      if (said) {
        heard.push(said[1]);
      }
    }
  }
}
// Orca echoes each key that it is given ("tab ", "left shift "): shown so in the transcript.
const isKeyEcho = (text) => /^[a-z0-9 ]+ $/.test(text);

// Waits until an utterance said from `from` on satisfies `test` (a key's echo only with
// `echo`), and gives where it is in what Orca said; a step whose speech never comes fails after
// `limit` seconds with what was said meanwhile.
async function hearAt(from, test, what, echo = false, limit = 60) {
  const started = Date.now();
  for (;;) {
    readLog();
    const at = heard.findIndex((text, i) => i >= from && isKeyEcho(text) === echo && test(text));
    if (at >= 0) {
      return at;
    }
    if (Date.now() - started > limit * 1000) {
      throw new Error(`${what} was never said; Orca said: ${transcript(from)}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}
// The same, giving the utterance.
const hear = async (...args) => heard[await hearAt(...args)];
const transcript = (from, to = heard.length) => heard.slice(from, to)
  .map((text) => (isKeyEcho(text) ? `[${text.trim()}]` : `"${text}"`)).join(' ') || '(nothing)';

// A key as the keyboard gives it, to the window that has the focus.
const press = (key) => execFileSync('xdotool', ['key', key]);

const steps = [];  // [title, where in what Orca said it began], for the transcript at the end
// Presses `key` as the step `title`; gives where in what Orca said the step began.
function begin(title, key) {
  readLog();
  steps.push([title, heard.length]);
  press(key);
  return heard.length;
}
// Presses `key` and waits for what `test` expects to be said after it.
const step = (title, key, test, what, echo = false) => hear(begin(title, key), test, what, echo);
// Presses `key` (Tab, Shift+Tab) until a control whose spoken name satisfies `test` has the
// focus, at most `most` times; every stop is waited for by its spoken role, after Orca's echo
// of the key (what it was saying before, reading the page as it loaded, may end after the key).
const role = /(button|combo box|embedded|check box|entry|link)\b/;
const echoes = {'Tab': 'tab ', 'shift+Tab': 'left shift '};
async function moveTo(title, key, test, what, most = 16) {
  for (let i = 0; i < most; ++i) {
    const echoed = await hearAt(begin(`${title} (${key})`, key), (text) => text === echoes[key],
      `the echo of ${key}`, true);
    const found = await hear(echoed + 1, (text) => role.test(text), `a control after ${key}`);
    if (test(found)) {
      return found;
    }
  }
  throw new Error(`${what} was not reached by ${most} presses of ${key}`);
}

// The readout as the page says it: pixel, grid, blocks, tile and, at full detail, the row and
// column in the tile and the pixel byte.
const readoutPattern = new RegExp('^(pinned: )?pixel (\\d+), (\\d+) · grid (\\d+), (\\d+) · ' +
  'blocks (\\d+), (\\d+), (\\d+), (\\d+) \\(levels 4 to 1\\) · tile (\\d+)' +
  '(?: · row (\\d), column (\\d), byte 0x([0-9a-f]{2}))?$');
// Checks a spoken readout of a picture pixel at a scale whose pixel covers `across` x `down`
// full-detail pixels against the map's bytes; gives the pixel.
function checkReadout(text, [across, down], what) {
  const m = readoutPattern.exec(text);
  checkThat(m, `${what}: the readout is said as "${text}"`);
  if (!m) {
    return null;
  }
  const [x, y] = [Number(m[2]), Number(m[3])];
  const [fullX, fullY] = [x * across, y * down];
  const nodes = coveringNodes(map, fullX, fullY);
  const place = placeInTile(map, fullX, fullY);
  const expected = `pixel ${x}, ${y} · grid ${place.grid.join(', ')} · blocks ` +
    `${nodes.blocks.split(',').join(', ')} (levels 4 to 1) · tile ${nodes.tile}` +
    (across === 1 ? ` · row ${place.row}, column ${place.column}, byte 0x${place.byte.toString(16).padStart(2, '0')}` : '');
  checkThat(text.replace(/^pinned: /, '') === expected,
    `${what}: the readout "${text}" is what the map's bytes say there, "${expected}"`);
  return {x, y, pinned: Boolean(m[1])};
}

// Presses `key` on the picture and checks the readout said after it, which begins with
// `start`, as checkReadout does; nothing else may be said before it (but the key's echo), as a
// text that has not changed; gives the pixel.
async function readoutStep(title, key, start, scaleOf, what) {
  const from = begin(title, key);
  const at = await hearAt(from, (text) => text.startsWith(start), `the readout (${what})`);
  checkThat(heard.slice(from, at).every(isKeyEcho),
    `${what}: the readout is said alone, not after ${transcript(from, at)}`);
  return checkReadout(heard[at], scaleOf, what);
}

// The tool's own BMP of the sample at `scale`, made in a folder of its own.
function toolPicture(scale) {
  const folder = mkdtempSync(join(work, 'tool-'));
  copyFileSync(sampleMap, join(folder, 'coast.MAP'));
  execFileSync(tool, ['coast.MAP', String(scale)], {cwd: folder, stdio: 'ignore'});
  return readFileSync(join(folder, 'coast.BMP'));
}

let orca = null;
let browser = null;
let skipped = '';  // why the pass could not be run here, if it could not
const ended = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.on('exit', r)));
try {
  // ZONEPIX_ORCA_DEBUG names a file for Orca's own debug log, to see why it said what it said.
  const debug = process.env.ZONEPIX_ORCA_DEBUG ? ['--debug-file', resolve(process.env.ZONEPIX_ORCA_DEBUG)] : [];
  orca = spawn('orca', ['-u', orcaSettings, ...debug], {stdio: 'ignore'});
  await hear(0, (text) => text === 'Screen reader on.', 'Orca starting');
  readLog();
  let from = heard.length;
  browser = await browsers[browserName](pathToFileURL(join(viewerDir, 'index.html')).href, downloads, work);
  if (browser.reason) {
    skipped = browser.reason;
    browser = null;
    throw new Error(skipped);
  }
  steps.push(['The page opens', from]);
  // Orca tells of the page once it has it: by its title, or by the control it starts on.
  await hear(from, (text) => /^(Finished loading zonepix viewer|Scale combo box)/.test(text),
    'the page having loaded');
  console.log(`Orca ${execFileSync('orca', ['--version']).toString().trim()} reads ${browser.version}`);

  // The empty page: Tab to the sample map's button, and Enter on it.
  await moveTo('To the sample button', 'Tab', (text) => text.startsWith('Show the sample map push button'),
    'the sample map\'s button');
  const name = 'The picture of coast.MAP at scale 4, 1,024 × 1,024';
  readLog();
  from = heard.length;
  await step('Enter on the sample button', 'Return', (text) => text.startsWith(name),
    `the picture with the focus, "${name}"`);
  await hear(from, (text) => text === 'Focus mode', 'Orca handing the keys to the picture ("Focus mode")');

  // The keyboard's cursor: the first arrow puts it in the middle of the view, the next move it.
  const scale4 = [6, 8];
  const first = await readoutStep('Right arrow on the picture', 'Right', 'pixel ', scale4, 'the first arrow');
  // Seventeen pixels right, where the sample's blocks and tile are others than in the middle.
  let right = first;
  for (let i = 1; i <= 17; ++i) {
    const next = await readoutStep(`Right arrow, ${i} more`, 'Right', 'pixel ', scale4, `right ${i}`);
    checkThat(next && right && next.x === right.x + 1 && next.y === right.y,
      `the cursor goes right a pixel at a time: ${JSON.stringify([right, next])}`);
    right = next;
  }
  const down = await readoutStep('Down arrow', 'Down', 'pixel ', scale4, 'down');
  checkThat(down && right && down.x === right.x && down.y === right.y + 1,
    `the cursor goes down a pixel: ${JSON.stringify([right, down])}`);
  const pin = await readoutStep('Enter pins the readout', 'Return', 'pinned: pixel ', scale4, 'pinned');
  checkThat(pin && down && pin.pinned && pin.x === down.x && pin.y === down.y,
    `the pin is where the cursor was: ${JSON.stringify([down, pin])}`);

  // The Scale box, by Shift+Tab from the picture: the next two larger scales, by its arrows.
  // Orca tells of nothing when the focus leaves an application (it takes it for a document of
  // its own, and a focus that moves to another document for one it need not tell of), so the
  // user asks it where the focus is (Where Am I, the keypad's Enter).
  await step('Shift+Tab off the picture', 'shift+Tab', (text) => text === 'left shift ', 'its key', true);
  for (let asked = 0; ; ++asked) {
    // Until Orca has taken the focus's move, it answers with the picture.
    const answer = await step('Where Am I', 'KP_Enter', () => true, 'the control with the focus');
    if (!answer.startsWith('The picture of')) {
      checkThat(answer.startsWith('? Keys and gestures'), `Shift+Tab from the picture leads to "${answer}"`);
      break;
    }
    if (asked === 10) {
      throw new Error('Orca answers Where Am I with the picture after Shift+Tab');
    }
  }
  await moveTo('Back to the Scale box', 'shift+Tab', (text) => text.startsWith('Scale combo box'), 'the Scale box');
  // Each larger scale is told, and the zoom with it, which goes down as the picture grows in
  // the same view. The zoom is waited for too: Orca drops what it has still to say of the
  // page's live texts when a key is pressed.
  const zoomAfter = async (from, what) => Number(/^zoom ([\d.]+)×$/.exec(await hear(from,
    (text) => /^zoom [\d.]+×$/.test(text), `the zoom at ${what}`))[1]);
  from = begin('Down in the Scale box', 'Down');
  await hear(from, (text) => text.startsWith('scale 6, 2,048 × 2,048'), 'scale 6, 2,048 × 2,048');
  const zoom6 = await zoomAfter(from, 'scale 6');
  from = begin('Down again', 'Down');
  await hear(from, (text) => text.startsWith('scale 5, full detail, 6,144 × 8,192'),
    'scale 5, full detail, 6,144 × 8,192');
  const zoom5 = await zoomAfter(from, 'scale 5');
  checkThat(zoom5 < zoom6, `the zoom goes down from scale 6 to 5: ${zoom6}, then ${zoom5}`);
  // The pinned readout, read again at full detail: the same place, now with its pixel byte.
  const full = checkReadout(await hear(from, (text) => text.startsWith('pinned: pixel ') && / byte /.test(text),
    'the pinned readout at full detail'), [1, 1], 'pinned at full detail');
  checkThat(full && pin && full.x === pin.x * 6 && full.y === pin.y * 8,
    `the pin stays on its place at full detail: ${JSON.stringify([pin, full])}`);

  // Save BMP, by Tab from the Scale box: the file is the tool's, byte for byte.
  const button = await moveTo('On to Save BMP', 'Tab', (text) => text.startsWith('Save BMP push button'), 'Save BMP');
  from = heard.length - 1;
  await hear(from, (text) => text.includes('coast.BMP'), 'the name of the file that Save BMP gives');
  await step('Enter on Save BMP', 'Return', (text) => text.startsWith('Saving the BMP'), 'the save under way');
  const saved = join(downloads, 'coast.BMP');
  const started = Date.now();
  while (!existsSync(saved) || readdirSync(downloads).some((f) => f.endsWith(browser.partial))) {
    if (Date.now() - started > 120000) {
      throw new Error(`the download never ended: ${readdirSync(downloads).join(', ')}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  checkThat(Buffer.compare(readFileSync(saved), toolPicture(5)) === 0,
    `the saved coast.BMP (${readFileSync(saved).length} bytes) is the tool's picture at scale 5 (${button})`);
  // The focus is still on the button, as Where Am I tells (a disabled button would lose it).
  await step('Where Am I after the save', 'KP_Enter', (text) => text.startsWith('Save BMP'),
    'Save BMP as the control with the focus after the save');
} catch (error) {
  if (!skipped) {
    checkThat(false, error.stack || String(error));
  }
} finally {
  // Orca first, while the browser is there: Orca takes a signal only between the events it
  // handles, so a key (Shift alone, which does nothing) is pressed for it to take it; one that
  // has not ended a while after is ended at once. Then the browser, whose helpers are in its
  // process group.
  if (orca) {
    orca.kill('SIGTERM');
    let pressed = 0;
    while (orca.exitCode === null && orca.signalCode === null && pressed++ < 100) {
      press('shift');
      await new Promise((r) => setTimeout(r, 100));
    }
    if (orca.exitCode === null && orca.signalCode === null) {
      orca.kill('SIGKILL');
    }
    await ended(orca);
  }
  await browser?.close();
}
readLog();
rmSync(work, {recursive: true, force: true});
if (skipped) {
  console.log(`SKIP: ${skipped}`);
  process.exit(77);
}
console.log('What Orca said at each step (keys it echoed in brackets):');
steps.forEach(([title, from], i) => console.log(`  ${title}: ${transcript(from, steps[i + 1]?.[1])}`));
console.log(failures.length ? `FAILED: ${failures.length} checks` : 'PASSED');
process.exit(failures.length ? 1 : 0);
