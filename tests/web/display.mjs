// A display of its own for a browser with a window: a virtual X server (Xvfb) with a window
// manager on it, which gives a window the whole screen when the page asks for full screen, as
// a desktop does; and the clipboard of that display read as another program reads it (xclip).
// Headless browsers refuse full screen or keep no clipboard a program can read: where these
// programs are missing, startDisplay says which, for the test to skip what needs them.
import {execFile, spawn} from 'node:child_process';
import {existsSync} from 'node:fs';
import {delimiter, join} from 'node:path';

// The screen of the display, in pixels.
export const screenSize = {width: 1280, height: 800};

const programs = [
  {name: 'Xvfb', package: 'xvfb'},
  {name: 'matchbox-window-manager', package: 'matchbox-window-manager'},
  {name: 'xclip', package: 'xclip'},
];
const onPath = (name) => (process.env.PATH || '').split(delimiter).some((dir) => dir && existsSync(join(dir, name)));

// Starts the X server on the first free display number, and the window manager on it. Gives
// {display, close()} (":N", for DISPLAY), or {reason} where a program is missing or the
// server does not start.
export async function startDisplay() {
  const missing = programs.filter((p) => !onPath(p.name));
  if (missing.length) {
    return {reason: `no ${missing.map((p) => `${p.name} (the ${p.package} package)`).join(', ')}`};
  }
  // The server writes the number of the display it took on descriptor 3 once it listens.
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp',
    '-screen', '0', `${screenSize.width}x${screenSize.height}x24`],
  {stdio: ['ignore', 'ignore', 'pipe', 'pipe']});
  let said = '';
  server.stderr.on('data', (data) => {
    said = (said + data).slice(-2000);
  });
  server.on('error', (error) => {
    said += error.message;
  });
  const number = await new Promise((resolve) => {
    let text = '';
    server.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) {
        resolve(text.trim());
      }
    });
    server.on('close', () => resolve(null));
  });
  if (!number) {
    return {reason: `Xvfb did not start: ${said.trim().split('\n').slice(-3).join(' ')}`};
  }
  const display = `:${number}`;
  const manager = spawn('matchbox-window-manager', ['-use_titlebar', 'no'],
    {stdio: 'ignore', env: {...process.env, DISPLAY: display}});
  manager.on('error', () => {});
  const ended = (child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve();
    } else {
      child.on('close', resolve);
    }
  });
  return {
    display,
    async close() {
      for (const child of [manager, server]) {
        child.kill('SIGTERM');
        await ended(child);
      }
    },
  };
}

// The picture on the clipboard of `display`, as the bytes of a PNG file, read as any program
// pastes it.
export function clipboardPng(display) {
  return new Promise((resolve, reject) => {
    execFile('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'],
      {env: {...process.env, DISPLAY: display}, encoding: 'buffer', maxBuffer: 64 << 20},
      (error, stdout, stderr) => (error
        ? reject(new Error(`xclip: ${stderr.toString().trim() || error.message}`)) : resolve(stdout)));
  });
}
