// Headless Chromium, driven over its DevTools protocol on a pipe (--remote-debugging-pipe):
// no port, no package beyond node itself. Used by the viewer's browser tests and benchmark.
import {spawn} from 'node:child_process';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

// The Chromium to use: $CHROMIUM, or the first of the usual names that exists.
export function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser',
    '/usr/bin/google-chrome'];
  return candidates.find((path) => path && existsSync(path)) || null;
}

// The condition that the page's window is width x height CSS pixels at `ratio` device pixels a
// CSS pixel: a new size may reach the page only after the call that set it has returned.
export const windowIs = (width, height, ratio) =>
  `matchMedia('(width: ${width}px) and (height: ${height}px) and (resolution: ${ratio}dppx)').matches`;

// A page that is navigated away from or reloaded may still answer for a while after the call
// that replaces it has returned: it is marked first, and `condition` is then waited for in a
// page without the mark.
export const replacing = {
  mark: 'window.zonepixReplaced = true',
  then: (condition) => `!window.zonepixReplaced && (${condition})`,
};

// Removes a browser's profile folder, again as long as the helper processes that are still
// ending write into it meanwhile.
export async function removeProfile(profile) {
  for (;;) {
    try {
      rmSync(profile, {recursive: true, force: true});
      return;
    } catch (error) {
      if (!['ENOTEMPTY', 'EBUSY'].includes(error.code)) {
        throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

// A browser that could not be started; its message says why, in the browser's own words.
export class BrowserStartError extends Error {}

export class Browser {
  // Starts `executable` headless with a window of width x height CSS pixels on a screen of
  // `ratio` device pixels a CSS pixel; its downloads go to `downloads`, once catchDownloads()
  // is called.
  static async launch(executable, {width = 1280, height = 800, downloads = null, ratio = 1} = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'zonepix-browser-'));
    const args = ['--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
      `--window-size=${width},${height}`, '--no-first-run', '--no-default-browser-check',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', `--force-device-scale-factor=${ratio}`, 'about:blank'];
    // Chromium's sandbox refuses to run as root; anyone else keeps it.
    if (process.getuid && process.getuid() === 0) {
      args.unshift('--no-sandbox');
    }
    // In a process group of its own, so that its helper processes end with it.
    const child = spawn(executable, args,
      {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true});
    const browser = new Browser(child, profile);
    browser.downloads = downloads;
    try {
      browser.version = (await browser.send('Browser.getVersion')).product;
    } catch (error) {
      // It could not start (no sandbox to be had, no display, a broken install): it is gone,
      // or is ended here, with its profile; the error carries what it said.
      await browser.close();
      throw new BrowserStartError(`${executable} did not start: ${browser.stderr.trim() || error.message}`);
    }
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
    this.stderr = '';
    // A browser that ends at once closes its pipes under the messages on their way: that is
    // told by its exit, not thrown from the pipes.
    for (const stream of [child.stdio[3], child.stdio[4], child.stderr]) {
      stream.on('error', () => {});
    }
    child.on('error', (error) => {
      this.stderr += `${error.message}\n`;
    });
    child.stderr.on('data', (data) => {
      this.stderr = (this.stderr + data).slice(-4000);
    });
    let pending = '';
    child.stdio[4].on('data', (data) => {
      pending += data.toString('utf8');
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(pending.slice(0, end)));
        pending = pending.slice(end + 1);
      }
    });
    // It has ended (its helper processes may still hold its output streams).
    this.gone = new Promise((resolve) => {
      child.on('exit', resolve);
      child.on('close', resolve);
    });
    this.exited = new Promise((resolve) => child.on('close', resolve));
    this.exited.then(() => {
      this.ended = true;
      for (const {reject} of this.waiting.values()) {
        reject(new Error(`the browser ended: ${this.stderr}`));
      }
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const call = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (message.error) {
        call.reject(new Error(`${call.method}: ${message.error.message}`));
      } else {
        call.resolve(message.result);
      }
      return;
    }
    for (const listener of [...this.listeners]) {
      listener(message);
    }
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.ended) {
      return Promise.reject(new Error(`the browser ended: ${this.stderr}`));
    }
    const id = this.nextId++;
    this.child.stdio[3].write(JSON.stringify({id, method, params, sessionId}) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, {resolve, reject, method}));
  }

  // Calls `listener` with every event; returns a function that stops it.
  on(listener) {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  // The first event of `method` (in session `sessionId`, if given) for which `test` holds.
  // It waits as long as that takes: the test's own time limit is the only one.
  waitFor(method, test = () => true, sessionId = undefined) {
    return new Promise((resolve) => {
      const stop = this.on((message) => {
        if (message.method === method && (sessionId === undefined || message.sessionId === sessionId) &&
            test(message.params)) {
          stop();
          resolve(message.params);
        }
      });
    });
  }

  // A new tab, attached.
  async newPage() {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    return new Page(this, sessionId);
  }

  // Returns a function that runs `start` and waits for the download it begins to finish,
  // giving its suggested name and its path in the downloads folder, where each download is
  // saved under its own id.
  async catchDownloads() {
    await this.send('Browser.setDownloadBehavior',
      {behavior: 'allowAndName', downloadPath: this.downloads, eventsEnabled: true});
    const ended = new Map();  // the state of every download that has ended, by id
    this.on((message) => {
      if (message.method === 'Browser.downloadProgress' && message.params.state !== 'inProgress') {
        ended.set(message.params.guid, message.params.state);
      }
    });
    return async (start) => {
      const begun = this.waitFor('Browser.downloadWillBegin');
      await start();
      const {guid, suggestedFilename} = await begun;
      const state = ended.get(guid) || (await this.waitFor('Browser.downloadProgress',
        (params) => params.guid === guid && params.state !== 'inProgress')).state;
      if (state !== 'completed') {
        throw new Error(`download of ${suggestedFilename}: ${state}`);
      }
      return {name: suggestedFilename, path: join(this.downloads, guid)};
    };
  }

  // Asks the browser to close and waits until it has; then ends what is left of its process
  // group and removes its profile.
  async close() {
    try {
      await Promise.race([this.send('Browser.close'), this.gone]);
    } catch {
      // It has gone already.
    }
    await this.gone;
    try {
      if (this.child.pid) {
        process.kill(-this.child.pid, 'SIGKILL');
      }
    } catch {
      // The group has ended already.
    }
    await this.exited;
    await removeProfile(this.profile);
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.canDrop = true;
    this.canChooseFolder = true;
    this.canOpenFileDialog = true;
    this.canSetColourScheme = true;
    this.canPressButtonsByKey = true;
    this.canFullScreen = true;
    this.canReadClipboard = true;  // once the clipboard's permissions are granted
    this.problems = [];  // exceptions and console errors, as text
    this.requests = [];  // the address of every request the page made
    browser.on((message) => {
      if (message.sessionId !== sessionId) {
        return;
      }
      const params = message.params;
      if (message.method === 'Network.requestWillBeSent') {
        this.requests.push(params.request.url);
      }
      if (message.method === 'Runtime.exceptionThrown') {
        this.problems.push(`exception: ${params.exceptionDetails.exception?.description ||
          params.exceptionDetails.text}`);
      } else if (message.method === 'Runtime.consoleAPICalled' &&
                 ['error', 'warning', 'assert'].includes(params.type)) {
        this.problems.push(`console.${params.type}: ${params.args.map((a) => a.value).join(' ')}`);
      } else if (message.method === 'Log.entryAdded' &&
                 ['error', 'warning'].includes(params.entry.level) &&
                 !params.entry.text.includes('willReadFrequently')) {
        // (That advice is for the test's own reading of the canvas, which a user never does.)
        this.problems.push(`log ${params.entry.level}: ${params.entry.text}`);
      }
    });
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  async open(url) {
    await this.send('Page.enable');
    await this.send('Runtime.enable');
    await this.send('Log.enable');
    await this.send('Network.enable');
    await this.evaluate(replacing.mark);
    await this.send('Page.navigate', {url});
    await this.waitUntil(replacing.then('document.documentElement.dataset.state === "ready"'));
  }

  // The value of `expression`, awaited if it is a promise.
  async evaluate(expression) {
    const {result, exceptionDetails} = await this.send('Runtime.evaluate',
      {expression, awaitPromise: true, returnByValue: true});
    if (exceptionDetails) {
      throw new Error(`${expression}: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
    }
    return result.value;
  }

  // Waits until `condition`, an expression, holds in the page, however long that takes. A page
  // still on its way (no document yet, or one that a navigation replaces under the check) is
  // waited for too.
  async waitUntil(condition) {
    for (;;) {
      try {
        await this.evaluate(`new Promise((resolve) => {
          const check = () => {
            let holds = false;
            try {
              holds = Boolean(${condition});
            } catch {
              // The document is not there yet.
            }
            if (holds) resolve(true);
            else setTimeout(check, 2);
          };
          check();
        })`);
        return;
      } catch (error) {
        if (!/context|navigat/i.test(error.message)) {
          throw error;
        }
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
  }

  async reload() {
    await this.evaluate(replacing.mark);
    await this.send('Page.reload');
    await this.waitUntil(replacing.then('["ready", "shown"].includes(document.documentElement.dataset.state)'));
  }

  // A window of width x height CSS pixels, at `ratio` device pixels a CSS pixel, taking touch.
  async setViewport(width, height, ratio = 1, touch = false) {
    await this.send('Emulation.setDeviceMetricsOverride',
      {width, height, deviceScaleFactor: ratio, mobile: touch});
    await this.send('Emulation.setTouchEmulationEnabled', {enabled: touch, maxTouchPoints: 2});
    await this.waitUntil(windowIs(width, height, ratio));
  }

  async setColourScheme(value) {
    await this.send('Emulation.setEmulatedMedia', {features: [{name: 'prefers-color-scheme', value}]});
  }

  // Fingers on the screen: `moves` is a list of steps, each a list of [x, y] for every finger,
  // from the first touch to the last place before they lift.
  // With `at` (seconds since the epoch), every event of the gesture carries that time as its
  // own, so that how soon the browser takes them does not change what they mean.
  async touch(moves, at) {
    const points = (step) => step.map(([x, y], id) => ({x, y, id, radiusX: 1, radiusY: 1}));
    const timed = at === undefined ? {} : {timestamp: at};
    await this.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: points(moves[0]), ...timed});
    for (const step of moves.slice(1)) {
      await this.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: points(step), ...timed});
    }
    await this.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: [], ...timed});
  }

  // Runs `start`, which is to open the page's file dialog, and chooses `path` in it.
  async chooseInDialog(start, path) {
    await this.send('Page.setInterceptFileChooserDialog', {enabled: true});
    const opened = this.browser.waitFor('Page.fileChooserOpened', () => true, this.sessionId);
    await start();
    const {backendNodeId} = await opened;
    await this.send('DOM.setFileInputFiles', {backendNodeId, files: [path]});
    await this.send('Page.setInterceptFileChooserDialog', {enabled: false});
  }

  // Chooses `path` in the file input `selector`, as a user does through the file dialog.
  async chooseFile(selector, path) {
    const {root} = await this.send('DOM.getDocument');
    const {nodeId} = await this.send('DOM.querySelector', {nodeId: root.nodeId, selector});
    await this.send('DOM.setFileInputFiles', {nodeId, files: [path]});
  }

  // Drops the file `path` at point (x, y), as a user drags it in from a file manager.
  async dropFile(path, x, y) {
    const data = {items: [], files: [path], dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await this.send('Input.dispatchDragEvent', {type, x, y, data});
    }
  }

  // The picture on the clipboard, as the bytes of a PNG file, read through the page.
  async clipboardPng() {
    const copied = await this.evaluate(`navigator.clipboard.read().then(async (items) => {
      const bytes = new Uint8Array(await (await items[0].getType('image/png')).arrayBuffer());
      let text = ''; for (const b of bytes) text += String.fromCharCode(b); return btoa(text); })`);
    return Buffer.from(copied, 'base64');
  }

  // The page as the screen shows it, one pixel a device pixel, as a PNG file's bytes.
  async screenshot() {
    const {data} = await this.send('Page.captureScreenshot', {format: 'png'});
    return Buffer.from(data, 'base64');
  }

  // Moves the mouse to each [x, y] of `points` (CSS pixels, fractions kept) in turn, each
  // move once the last has been taken: moves sent at once would be merged into one event.
  async hover(points) {
    for (const [x, y] of points) {
      await this.send('Input.dispatchMouseEvent', {type: 'mouseMoved', x, y});
    }
  }

  async doubleClick(x, y) {
    for (const clickCount of [1, 2]) {
      await this.mouse('mousePressed', x, y, {button: 'left', clickCount});
      await this.mouse('mouseReleased', x, y, {button: 'left', clickCount});
    }
  }

  async mouse(type, x, y, extra = {}) {
    await this.send('Input.dispatchMouseEvent', {type, x, y, ...extra});
  }

  async key(key, code) {
    // The key code that the browser's own handling of Tab, Enter and Escape goes by.
    const codes = {Tab: 9, Enter: 13, Shift: 16, Escape: 27, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40};
    const text = key === 'Enter' ? '\r' : key.length === 1 ? key : undefined;
    for (const type of ['keyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent', {type: type === 'keyDown' && text ? 'keyDown' : type,
        key, code, windowsVirtualKeyCode: codes[key], text: type === 'keyDown' ? text : undefined});
    }
  }
}
