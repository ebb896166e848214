// Frames per second of the effect in WebAssembly in headless Chromium, beside the native
// vextrel-render, at 960x540 and 1920x1080, default and heavy sliders, 8 and 16 bits.
// In the page each frame is one render request of the page's C interface (the same call as its
// worker makes): a fresh effect instance through MainEntry, the scene copied in, the frame
// rendered and made ready for the canvas. Natively each frame is one frame of
// `vextrel-render --jobs 1` writing PAM files, so the native figures include writing the files.
// Run by bench/playground-bench.sh; prints a table. Not a test: nothing is asserted.
'use strict';

const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {ROOT, servePage, launchChromium, openPage} = require('../tests/browser/page.js');

const FRAMES = Number(process.env.BENCH_FRAMES || 30);
const SIZES = [[960, 540], [1920, 1080]];
const LOOKS = {
  default: {},
  heavy: {amount: 0x27100000, dropSize: 0x001E0000},  // Amount 10000, Drop size 30
};
const DEFAULTS = [0x012C0000, 0x00010000, 0x000A0000, 0x000A0000, 0x00020000, 0x00003333,
                  0x00010000];

function sliders(look) {
  const values = DEFAULTS.slice();
  if (look.amount) values[0] = look.amount;
  if (look.dropSize) values[4] = look.dropSize;
  return values;
}

async function pageFps(page, width, height, depth, values) {
  return page.evaluate(async ({width, height, depth, values, frames}) => {
    const m = window.benchModule || (window.benchModule = await createVextrel());
    const fields = m._PlaygroundRequestFields();
    const at = m._malloc(fields * 4);
    const request = [width, height, depth, 0, 30, 1, 0, 1, 1, ...values];
    const run = (frame) => {
      request[6] = frame;
      m.HEAP32.set(request, at >> 2);
      const error = m.UTF8ToString(m._PlaygroundRender(at));
      if (error) throw new Error(error);
    };
    run(0);  // the scene is drawn once per size and depth
    const start = performance.now();
    for (let frame = 1; frame <= frames; ++frame) run(frame);
    const seconds = (performance.now() - start) / 1000;
    m._free(at);
    return frames / seconds;
  }, {width, height, depth, values, frames: FRAMES});
}

function nativeFps(width, height, depth, look) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vextrel-bench-'));
  const args = ['--input', 'pattern:skyline', '--size', `${width}x${height}`, '--depth', String(depth),
                '--frames', `1..${FRAMES}`, '--jobs', '1', '--quiet', '--out',
                path.join(folder, 'f.%04d.pam')];
  if (look.amount) args.push('--amount', '10000', '--drop-size', '30');
  const start = process.hrtime.bigint();
  execFileSync(path.join(ROOT, 'build', 'release', 'tools', 'vextrel-render'), args);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.rmSync(folder, {recursive: true, force: true});
  return FRAMES / seconds;
}

(async () => {
  const server = await servePage();
  const browser = await launchChromium();
  try {
    const {page, problems} = await openPage(browser, server.url);
    console.log(`frames per second, ${FRAMES} frames each (goal in the page: 60 for a default ` +
                '960x540 frame, 30 at 1920x1080)');
    console.log('size       look     bits   Chromium    native');
    for (const [width, height] of SIZES) {
      for (const [name, look] of Object.entries(LOOKS)) {
        for (const depth of [8, 16]) {
          const inPage = await pageFps(page, width, height, depth, sliders(look));
          const native = nativeFps(width, height, depth, look);
          console.log(`${`${width}x${height}`.padEnd(10)} ${name.padEnd(8)} ${String(depth).padEnd(4)} ` +
                      `${inPage.toFixed(1).padStart(10)} ${native.toFixed(1).padStart(9)}`);
        }
      }
    }
    if (problems.length > 0) {
      console.log(problems.join('\n'));
    }
  } finally {
    await browser.close();
    server.stop();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
