// Firefox, headless or with a window on a display, driven over WebDriver BiDi on a local
// WebSocket, with the same few calls as the Chromium driver in browser.mjs, so that one test
// runs in both. Talks through node's own WebSocket where it has one (node 22, or node 20 with
// --experimental-websocket), and otherwise through the ws package that the tests' lock file
// names (Debian 12's node 18).
import {spawn} from 'node:child_process';
import {existsSync, mkdtempSync, readdirSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {basename, join} from 'node:path';
import {removeProfile, replacing, windowIs} from './browser.mjs';
import {clipboardPng} from './display.mjs';

// The Firefox to use: $FIREFOX, or the first of the usual names that exists.
export function findFirefox() {
  const candidates = [process.env.FIREFOX, '/usr/bin/firefox-esr', '/usr/bin/firefox'];
  return candidates.find((path) => path && existsSync(path)) || null;
}

// The WebSocket class to drive Firefox with, or null, with the reason, where there is none.
export async function findWebSocket() {
  if (typeof WebSocket === 'function') {
    return {WebSocketClass: WebSocket, reason: ''};
  }
  try {
    return {WebSocketClass: (await import('ws')).WebSocket, reason: ''};
  } catch {
    return {WebSocketClass: null, reason: 'this node has no WebSocket, and the ws package is ' +
      'not installed (npm ci --prefix tests/web installs it)'};
  }
}

// Settings of the test profile: downloads go to `downloads` without asking, and Firefox's
// own services (updates, remote settings, telemetry) stay off the network.
function profileSettings(downloads, colourScheme, ratio, extra) {
  const settings = {
    'browser.download.folderList': 2,
    'browser.download.dir': downloads,
    'browser.download.useDownloadDir': true,
    'browser.download.always_ask_before_handling_new_types': false,
    'browser.download.start_downloads_in_tmp_dir': false,
    'browser.download.alwaysOpenPanel': false,
    'browser.helperApps.neverAsk.saveToDisk': 'image/bmp,image/png',
    'app.update.disabledForTesting': true,
    'services.settings.server': 'data:,',
    'datareporting.policy.dataSubmissionEnabled': false,
    'toolkit.telemetry.enabled': false,
    'network.captive-portal-service.enabled': false,
    'browser.safebrowsing.update.enabled': false,
    'extensions.update.enabled': false,
    // The screen's device pixels a CSS pixel.
    'layout.css.devPixelsPerPx': String(ratio),
    ...extra,
  };
  // The colour scheme that pages are told the system prefers, where one is asked for.
  if (colourScheme) {
    settings['layout.css.prefers-color-scheme.content-override'] = colourScheme === 'light' ? 1 : 0;
  }
  return Object.entries(settings)
    .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`)
    .join('');
}

// What a Firefox with a window on `display` is started with. Where no session bus is given
// (the pass with a screen reader gives one of its own), Firefox on X would start one for the
// display itself, and that bus and the accessibility bus it starts outlive the display: an
// address that leads nowhere keeps it from starting them.
function windowEnvironment(display) {
  return {DBUS_SESSION_BUS_ADDRESS: 'disabled:', ...process.env, DISPLAY: display};
}

export class Firefox {
  // Starts `executable` headless on a screen of `ratio` device pixels a CSS pixel, or with a
  // window on X display `display` (":N"), if given; its downloads go to `downloads`; pages are
  // told that the system prefers `colourScheme` ('light' or 'dark'), if given; `settings` are
  // more settings of the profile.
  static async launch(executable, {downloads, width = 1280, height = 713, colourScheme = null,
    ratio = 1, settings = {}, display = null}) {
    const {WebSocketClass, reason} = await findWebSocket();
    if (!WebSocketClass) {
      throw new Error(reason);
    }
    const profile = mkdtempSync(join(tmpdir(), 'zonepix-firefox-'));
    writeFileSync(join(profile, 'user.js'), profileSettings(downloads, colourScheme, ratio, settings));
    // A window starts on a page, not on a blank tab, whose focus is in the address bar: the
    // page has the window's focus, as it has once a user has clicked into it.
    const child = spawn(executable, [...(display ? [] : ['--headless']), '--no-remote',
      '--profile', profile, '--remote-debugging-port=0',
      display ? 'data:text/html,<title>zonepix</title>' : 'about:blank'],
    {stdio: ['ignore', 'ignore', 'pipe'], detached: true, env: display ? windowEnvironment(display) : process.env});
    child.on('error', () => {});
    child.stderr.on('error', () => {});
    let said = '';
    let socket = null;
    try {
      // Its address, once it says it; or the end, if it ends first.
      const address = await new Promise((resolve, reject) => {
        child.on('close', () => reject(new Error('it ended')));
        child.stderr.on('data', (data) => {
          said = (said + data).slice(-4000);
          const found = said.match(/WebDriver BiDi listening on (ws:\/\/\S+)/);
          if (found) {
            resolve(found[1]);
          }
        });
      });
      socket = new WebSocketClass(`${address}/session`);
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error(`no connection to ${address}`));
      });
    } catch (error) {
      // It is ended here, with its profile; the error carries what it said.
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // It has ended already.
      }
      await removeProfile(profile);
      throw new Error(`${executable} did not start (${error.message}): ${said.trim()}`);
    }
    const browser = new Firefox(child, profile, socket, downloads, {width, height});
    browser.display = display;
    const {capabilities} = await browser.send('session.new', {capabilities: {}});
    browser.version = `${capabilities.browserName} ${capabilities.browserVersion}`;
    return browser;
  }

  constructor(child, profile, socket, downloads, viewport) {
    Object.assign(this, {child, profile, socket, downloads, viewport});
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id !== undefined && this.waiting.has(message.id)) {
        const call = this.waiting.get(message.id);
        this.waiting.delete(message.id);
        if (message.type === 'error') {
          call.reject(new Error(`${call.method}: ${message.error}: ${message.message}`));
        } else {
          call.resolve(message.result);
        }
      } else if (message.type === 'event') {
        for (const listener of this.listeners) {
          listener(message);
        }
      }
    };
  }

  send(method, params = {}) {
    const id = this.nextId++;
    this.socket.send(JSON.stringify({id, method, params}));
    return new Promise((resolve, reject) => this.waiting.set(id, {resolve, reject, method}));
  }

  async newPage() {
    const {contexts} = await this.send('browsingContext.getTree', {});
    const context = contexts[0].context;
    await this.send('browsingContext.setViewport', {context, viewport: this.viewport});
    await this.send('session.subscribe', {events: ['log.entryAdded']});
    return new FirefoxPage(this, context);
  }

  // The first event of `method` for which `test` holds, however long it takes to come.
  waitFor(method, test = () => true) {
    return new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === method && test(message.params)) {
          this.listeners = this.listeners.filter((l) => l !== listener);
          resolve(message.params);
        }
      };
      this.listeners.push(listener);
    });
  }

  // Returns a function that runs `start` and waits for the download it begins to end, giving
  // the name and the path of the file that Firefox saved it in.
  async catchDownloads() {
    await this.send('session.subscribe', {events: ['browsingContext.downloadEnd']});
    return async (start) => {
      const ended = this.waitFor('browsingContext.downloadEnd');
      await start();
      const {status, filepath} = await ended;
      if (status !== 'complete' || !filepath) {
        throw new Error(`a download ended ${status}, in ${filepath}: ${readdirSync(this.downloads).join(', ')}`);
      }
      return {name: basename(filepath), path: filepath};
    };
  }

  // Asks Firefox to close and waits until it has; then ends what is left of its process group
  // and removes its profile.
  async close() {
    try {
      await Promise.race([this.send('browser.close'), this.exited]);
    } catch {
      // It has gone already.
    }
    this.socket.close();
    await this.exited;
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // The group has ended already.
    }
    await removeProfile(this.profile);
  }
}

// The WebDriver key values of the keys the tests press.
const keyValues = {Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Escape: '\uE00C', ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015'};

class FirefoxPage {
  constructor(browser, context) {
    this.browser = browser;
    this.context = context;
    this.canDrop = false;  // WebDriver BiDi has no way to drag a file in
    this.canChooseFolder = false;  // its input.setFiles takes files alone
    this.canOpenFileDialog = false;  // it has no way to answer a file dialog
    this.canSetColourScheme = false;  // nor to change the colour scheme the page is told of
    // Its keys reach the page's own handlers, but Enter on a focused button does not press it:
    // the headless window never has the focus.
    this.canPressButtonsByKey = false;
    // Headless, it refuses full screen, and its clipboard gives no picture back; with a window
    // on a display, full screen is given and the display's clipboard is read.
    this.canFullScreen = Boolean(browser.display);
    this.canReadClipboard = Boolean(browser.display);
    this.problems = [];
    this.requests = [];
    browser.listeners.push((message) => {
      if (message.method === 'network.beforeRequestSent') {
        this.requests.push(message.params.request.url);
      }
      if (message.method === 'log.entryAdded' && ['error', 'warn'].includes(message.params.level) &&
          !message.params.text.includes('willReadFrequently')) {
        this.problems.push(`${message.params.level}: ${message.params.text}`);
      }
    });
  }

  async open(url) {
    await this.browser.send('session.subscribe', {events: ['network.beforeRequestSent']});
    await this.evaluate(replacing.mark);
    await this.browser.send('browsingContext.navigate',
      {context: this.context, url, wait: 'complete'});
    await this.waitUntil(replacing.then('document.documentElement.dataset.state === "ready"'));
  }

  async run(expression) {
    const result = await this.browser.send('script.evaluate', {expression,
      target: {context: this.context}, awaitPromise: true, resultOwnership: 'none'});
    if (result.type === 'exception') {
      throw new Error(`${expression}: ${result.exceptionDetails.text}`);
    }
    return result.result;
  }

  // The value of `expression`, awaited if it is a promise, carried as JSON.
  async evaluate(expression) {
    const result = await this.run(`(async () => JSON.stringify(await (${expression})))()`);
    return result.type === 'string' ? JSON.parse(result.value) : undefined;
  }

  // Waits until `condition`, an expression, holds in the page, however long that takes. A page
  // still on its way (no document yet, or one that a navigation replaces under the check) is
  // waited for too.
  async waitUntil(condition) {
    for (;;) {
      try {
        if (await this.evaluate(`(() => { try { return Boolean(${condition}); } catch { return false; } })()`)) {
          return;
        }
      } catch (error) {
        if (!/context|navigat|destroyed|discarded|frame/i.test(error.message)) {
          throw error;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  }

  async reload() {
    await this.evaluate(replacing.mark);
    await this.browser.send('browsingContext.reload', {context: this.context, wait: 'complete'});
    await this.waitUntil(replacing.then('["ready", "shown"].includes(document.documentElement.dataset.state)'));
  }

  async setViewport(width, height, ratio = 1) {
    await this.browser.send('browsingContext.setViewport',
      {context: this.context, viewport: {width, height}, devicePixelRatio: ratio});
    await this.waitUntil(windowIs(width, height, ratio));
  }

  async touch(moves) {
    const fingers = moves[0].map((_, finger) => ({type: 'pointer', id: `finger${finger}`,
      parameters: {pointerType: 'touch'}, actions: moves.flatMap((step, k) => {
        const at = {type: 'pointerMove', x: Math.round(step[finger][0]), y: Math.round(step[finger][1])};
        return k === 0 ? [at, {type: 'pointerDown', button: 0}] : [at];
      }).concat([{type: 'pointerUp', button: 0}])}));
    await this.act(fingers);
  }

  async chooseFile(selector, path) {
    const element = await this.run(`document.querySelector(${JSON.stringify(selector)})`);
    await this.browser.send('input.setFiles',
      {context: this.context, element: {sharedId: element.sharedId}, files: [path]});
  }

  async act(actions) {
    await this.browser.send('input.performActions', {context: this.context, actions});
  }

  // The picture on the clipboard, as the bytes of a PNG file, as another program pastes it.
  clipboardPng() {
    return clipboardPng(this.browser.display);
  }

  async screenshot() {
    const {data} = await this.browser.send('browsingContext.captureScreenshot', {context: this.context});
    return Buffer.from(data, 'base64');
  }

  // The mouse moved through `points`, one action each, in one call.
  async hover(points) {
    await this.act([{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'},
      actions: points.map(([x, y]) => ({type: 'pointerMove', x, y}))}]);
  }

  async doubleClick(x, y) {
    const [down, up] = [{type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}];
    await this.act([{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'},
      actions: [{type: 'pointerMove', x: Math.round(x), y: Math.round(y)}, down, up, down, up]}]);
  }

  // The Chromium driver's mouse events, as WebDriver actions.
  async mouse(type, x, y, extra = {}) {
    const at = {type: 'pointerMove', x: Math.round(x), y: Math.round(y)};
    if (type === 'mouseWheel') {
      await this.act([{type: 'wheel', id: 'wheel', actions: [{type: 'scroll', x: at.x, y: at.y,
        deltaX: extra.deltaX || 0, deltaY: extra.deltaY || 0}]}]);
      return;
    }
    const steps = {mouseMoved: [at], mousePressed: [at, {type: 'pointerDown', button: 0}],
      mouseReleased: [at, {type: 'pointerUp', button: 0}]}[type];
    await this.act([{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'},
      actions: steps}]);
  }

  async key(key) {
    const value = keyValues[key] || key;
    await this.act([{type: 'key', id: 'keyboard',
      actions: [{type: 'keyDown', value}, {type: 'keyUp', value}]}]);
  }
}
