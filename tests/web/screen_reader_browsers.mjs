// The browsers that the pass with a screen reader runs in, each with a window on the X display
// that $DISPLAY names, open on a page, its downloads going to a folder without a question, and
// exposed to the accessibility bus of the D-Bus session it is started in. Nothing here reads
// the page: the pass hears it through the screen reader alone.
import {execFileSync, spawn} from 'node:child_process';
import {mkdirSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {findChromium, removeProfile} from './browser.mjs';
import {findFirefox, findWebSocket, Firefox} from './firefox.mjs';

const ended = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.on('exit', r)));

// Chromium, which gives its tree to the accessibility bus when asked to by its flag.
async function startChromium(url, downloads, work) {
  const chromium = findChromium();
  if (!chromium) {
    return {reason: 'no Chromium found (install the chromium package, or set CHROMIUM)'};
  }
  const profile = join(work, 'profile');
  mkdirSync(join(profile, 'Default'), {recursive: true});
  writeFileSync(join(profile, 'Default', 'Preferences'), JSON.stringify({
    download: {default_directory: downloads, prompt_for_download: false},
    savefile: {default_directory: downloads},
  }));
  const args = ['--force-renderer-accessibility', `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-extensions', '--window-position=0,0', '--window-size=1280,800', url];
  if (process.getuid && process.getuid() === 0) {
    args.unshift('--no-sandbox');  // Chromium's sandbox refuses to run as root
  }
  const child = spawn(chromium, args, {stdio: 'ignore', detached: true});
  return {
    version: execFileSync(chromium, ['--version'], {stdio: ['ignore', 'pipe', 'ignore']}).toString().trim(),
    partial: '.crdownload',
    // Its helpers are in its process group.
    async close() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // It has ended already.
      }
      await ended(child);
      await removeProfile(profile);
    },
  };
}

// Firefox ESR, through the driver of the browser tests (which only opens the page here).
async function startFirefox(url, downloads) {
  const firefox = findFirefox();
  if (!firefox) {
    return {reason: 'no Firefox found (install the firefox-esr package, or set FIREFOX)'};
  }
  const {reason} = await findWebSocket();
  if (reason) {
    return {reason};
  }
  // It tells the accessibility bus of its page by itself, once a screen reader is on there.
  const browser = await Firefox.launch(firefox, {downloads, display: process.env.DISPLAY});
  const {contexts} = await browser.send('browsingContext.getTree', {});
  await browser.send('browsingContext.navigate', {context: contexts[0].context, url, wait: 'none'});
  return {version: browser.version, partial: '.part', close: () => browser.close()};
}

export const browsers = {chromium: startChromium, firefox: startFirefox};
