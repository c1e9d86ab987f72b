// The longest tasks on the viewer's main thread in each of its actions, for the viewer's
// benchmark: in a fresh browser a round, the page watches itself while the driver opens a map,
// shows it at full detail for the first time, zooms and moves it (with the grid too), copies the
// view, saves the BMP and the PNG at full detail and goes through the scales. Two measures: the browser's long-task observer,
// where it has one (Chromium), and in every browser the longest gap between the ticks of a
// timer that the page sets again at once, which a long task holds up.
import {mkdtempSync, readdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';

// Set up in the page once: `longest` gathers the two measures until watch() starts them anew.
const watcher = `(() => {
  window.longest = {task: 0, gap: 0, observed: false};
  window.watch = () => Object.assign(longest, {task: 0, gap: 0});
  if (PerformanceObserver.supportedEntryTypes.includes('longtask')) {
    longest.observed = true;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        longest.task = Math.max(longest.task, entry.duration);
      }
    }).observe({type: 'longtask'});
  }
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    longest.gap = Math.max(longest.gap, now - last);
    last = now;
    setTimeout(tick, 0);
  };
  tick();
})()`;

// Each action: what the driver does, and what the page shows once it is over.
const chooseScale = (scale) => `(() => { const s = document.getElementById('scale');
  document.documentElement.dataset.state = 'choosing'; s.value = '${scale}';
  s.dispatchEvent(new Event('change')); })()`;
const shown = 'document.documentElement.dataset.state === "shown"';
const saved = '!document.documentElement.dataset.saving';
function actions(map) {
  return [
    {name: 'open a map (scale 4)', run: async (page) => {
      await page.evaluate('document.documentElement.dataset.state = "choosing"');
      await page.chooseFile('#file', map);
    }, done: shown},
    {name: 'first full-detail drawing', run: (page) => page.evaluate(chooseScale(5)), done: shown},
    {name: 'zoom and move at full detail', run: (page) => page.evaluate(`new Promise((resolve) => {
      const canvas = document.getElementById('view');
      let i = 0;
      const step = () => {
        if (i === 120) { resolve(); return; }
        canvas.dispatchEvent(new WheelEvent('wheel', {deltaY: i++ < 60 ? -40 : 40, clientX: 640,
          clientY: 400, cancelable: true}));
        document.dispatchEvent(new KeyboardEvent('keydown', {key: i % 2 ? 'ArrowLeft' : 'ArrowDown'}));
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    })`), done: 'true'},
    {name: 'zoom and move with the grid', run: (page) => page.evaluate(`new Promise((resolve) => {
      const canvas = document.getElementById('view');
      document.getElementById('grid').click();
      let i = 0;
      const step = () => {
        if (i === 60) { document.getElementById('grid').click(); resolve(); return; }
        canvas.dispatchEvent(new WheelEvent('wheel', {deltaY: i++ < 30 ? -40 : 40, clientX: 640,
          clientY: 400, cancelable: true}));
        document.dispatchEvent(new KeyboardEvent('keydown', {key: i % 2 ? 'ArrowRight' : 'ArrowUp'}));
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    })`), done: 'true'},
    // By the key, as a user's input, which the clipboard takes (a click from a script it refuses).
    {name: 'copy the view at full detail', run: async (page) => {
      await page.evaluate('document.getElementById("message").textContent = ""');
      await page.key('p', 'KeyP');
    }, done: 'document.getElementById("message").textContent === "The view is copied, as a picture."'},
    {name: 'save the BMP at full detail', run: (page) =>
      page.evaluate('document.getElementById("save-bmp").click()'), done: saved, download: true},
    {name: 'save the PNG at full detail', run: (page) =>
      page.evaluate('document.getElementById("save-png").click()'), done: saved, download: true},
    ...[1, 2, 3, 4, 6, 5].map((scale) => ({name: `switch to scale ${scale}`,
      run: (page) => page.evaluate(chooseScale(scale)), done: shown})),
  ];
}

// Runs the actions on the viewer in `viewerDir` in a browser that `start(downloads)` launches,
// `rounds` times, each in a fresh browser; gives for every action the longest task the
// observer saw and the longest gap between ticks, in ms, a list of the rounds each.
export async function measureLongTasks(start, viewerDir, map, rounds) {
  const figures = new Map();
  let version = '';
  for (let round = 0; round < rounds; ++round) {
    const downloads = mkdtempSync(join(tmpdir(), 'zonepix-bench-'));
    const browser = await start(downloads);
    version = browser.version;
    try {
      const page = await browser.newPage();
      await page.open(pathToFileURL(join(viewerDir, 'index.html')).href);
      await page.evaluate(watcher);
      for (const action of actions(map)) {
        await page.evaluate('watch()');
        await action.run(page);
        await page.waitUntil(action.done, 120000);
        if (action.download) {
          // The browser takes the download; the page has finished its part.
          await new Promise((resolve) => setTimeout(resolve, 500));
        }
        // Two frames, so that a task that the action left behind is counted too.
        await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50))))');
        const {task, gap, observed} = await page.evaluate('longest');
        if (!figures.has(action.name)) {
          figures.set(action.name, {task: [], gap: [], observed});
        }
        figures.get(action.name).task.push(task);
        figures.get(action.name).gap.push(gap);
        for (const name of readdirSync(downloads)) {
          rmSync(join(downloads, name), {force: true});
        }
      }
    } finally {
      await browser.close();
      rmSync(downloads, {recursive: true, force: true});
    }
  }
  return {version, figures};
}
