// Waiting for the viewer to be at rest, by what the page shows rather than by time: every input
// sent to it so far has been handled, and what that input asked for has been drawn.
//
// Input reaches a page in the order it is sent, so once a Shift key pressed after the rest has
// reached it, so has the rest. The page then draws in animation frames (a new view, the
// readout, a canvas that took another size) and draws the true means of a shrunken view in
// slices after that. It is at rest once, over two whole frames, it drew no frame (its own count
// of them stays), no box it watches took another size, and no means are still being drawn.

// The watchers, installed once in each document: the Shift keys that reached it, and the sizes
// of the boxes that the viewer redraws for (its canvas in device pixels, its bars, its stage).
const watch = `(() => {
  if (!window.zonepixRest) {
    const rest = window.zonepixRest = {marks: 0, resized: 0};
    addEventListener('keyup', (event) => {
      if (event.key === 'Shift') ++rest.marks;
    }, true);
    const sizes = new ResizeObserver(() => ++rest.resized);
    sizes.observe(document.getElementById('view'), {box: 'device-pixel-content-box'});
    for (const box of [document.querySelector('header'), document.querySelector('footer'),
      document.getElementById('stage')]) {
      sizes.observe(box);
    }
  }
  return window.zonepixRest.marks;
})()`;

// Resolves in the frame that ends two whole frames without a change.
const quiet = `new Promise((resolve) => {
  const status = document.documentElement.dataset;
  let last = null;
  let still = 0;
  const look = () => {
    const now = status.frames + ' ' + window.zonepixRest.resized;
    still = now === last && status.means !== 'drawing' ? still + 1 : 0;
    last = now;
    if (still === 2) resolve(true);
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
})`;

// Waits until the viewer in `page` (either driver's) has taken all input sent to it and
// drawn what it asked for.
export async function settled(page) {
  const marks = await page.evaluate(watch);
  await page.key('Shift', 'ShiftLeft');
  await page.waitUntil(`window.zonepixRest.marks > ${marks}`);
  await page.evaluate(quiet);
}
