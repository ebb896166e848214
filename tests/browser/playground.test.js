// The playground page in headless Chromium: every control found by its accessible name, and
// frames saved with "Save frame" equal, pixel for pixel, to what each frame's own "Command"
// line renders with the native vextrel-render.
// Run: node --test tests/browser/ (after the wasm and release presets are built).
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');
const {ROOT, servePage, launchChromium, openPage, readPng, makePng} = require('./page.js');

const ARTIFACTS = path.join(ROOT, 'build', 'wasm', 'test-artifacts');
const NATIVE_TOOLS = path.join(ROOT, 'build', 'release', 'tools');
const SLIDERS = ['Amount', 'Speed', 'Angle', 'Angle variation', 'Drop size', 'Opacity',
                 'Source depth'];

let server;
let browser;
let session;

// The range slider's and the number box's accessible names: the English name, then the effect's
// own (Han characters), and "value" for the number box.
const sliderName = (english) => new RegExp(`^${english} \\p{Script=Han}+$`, 'u');
const numberName = (english) => new RegExp(`^${english} \\p{Script=Han}+ value$`, 'u');

before(async () => {
  fs.rmSync(ARTIFACTS, {recursive: true, force: true});
  fs.mkdirSync(ARTIFACTS, {recursive: true});
  server = await servePage();
  browser = await launchChromium();
  session = await openPage(browser, server.url);
});

after(async () => {
  if (browser) {
    await browser.close();
  }
  if (server) {
    server.stop();
  }
});

async function waitForFrame(page) {
  // The frame shown is the newest once no frame is under way (the status stays "Ready." while
  // later frames render).
  await page.waitForFunction(() => {
    const status = document.getElementById('status');
    return !status.classList.contains('error') && status.textContent === 'Ready.' &&
           document.getElementById('frame').getAttribute('aria-busy') !== 'true';
  });
}

// Saves the frame, runs its Command natively in `folder`, and compares the two files' pixels.
async function saveAndCompare(page, folder, label) {
  fs.mkdirSync(folder, {recursive: true});
  const command = await page.getByRole('textbox', {name: 'Command'}).inputValue();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', {name: 'Save frame'}).click(),
  ]);
  const name = download.suggestedFilename();
  assert.match(command, new RegExp(` --out ${name.replace(/\./g, '\\.')}$`), label);
  const saved = path.join(folder, `page-${name}`);
  await download.saveAs(saved);
  execFileSync('bash', ['-c', `${command} --quiet`], {
    cwd: folder,
    env: {...process.env, PATH: `${NATIVE_TOOLS}:${process.env.PATH}`},
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const ours = readPng(fs.readFileSync(saved));
  const native = readPng(fs.readFileSync(path.join(folder, name)));
  for (const field of ['width', 'height', 'bitDepth', 'colourType']) {
    assert.equal(ours[field], native[field], `${label}: ${field} (${command})`);
  }
  assert.ok(ours.rows.equals(native.rows), `${label}: the pixels differ from ${command}`);
  return {command, png: ours};
}

async function setSlider(page, english, value) {
  await page.getByRole('spinbutton', {name: numberName(english)}).fill(value);
}

test('every control is found by its accessible name', async () => {
  const {page} = session;
  for (const english of SLIDERS) {
    await page.getByRole('slider', {name: sliderName(english)}).waitFor();
    await page.getByRole('spinbutton', {name: numberName(english)}).waitFor();
  }
  for (const [role, name] of [['spinbutton', 'Frame'], ['combobox', 'Frame rate'],
                              ['button', 'Play'], ['combobox', 'Bits per channel'],
                              ['combobox', 'Resolution'], ['combobox', 'Scene size'],
                              ['button', 'Image'], ['button', 'Built-in scene'],
                              ['button', 'Save frame'], ['textbox', 'Command'],
                              ['button', 'Copy command']]) {
    assert.equal(await page.getByRole(role, {name, exact: true}).count(), 1, `${role} ${name}`);
  }
  for (const name of ['Render time', 'Frames per second', 'Host time', 'Timecode']) {
    assert.equal(await page.getByLabel(name, {exact: true}).count(), 1, name);
  }
  // The defaults are the effect's own: Opacity 0x3333 is 0.2 as the command line writes it.
  assert.equal(await page.getByRole('spinbutton', {name: numberName('Opacity')}).inputValue(), '0.2');
  assert.equal(await page.getByRole('spinbutton', {name: numberName('Amount')}).inputValue(), '300');
  assert.ok(await page.getByRole('textbox', {name: 'Command'}).evaluate((e) => e.readOnly));
});

test('the default frame equals its command', async () => {
  const {page} = session;
  await waitForFrame(page);
  const {command} = await saveAndCompare(page, path.join(ARTIFACTS, 'default'), 'default');
  assert.match(command, /^vextrel-render --input pattern:skyline --size 1920x1080 --fps 30\/1 --frames 0 --depth 8 /);
  await page.screenshot({path: path.join(ARTIFACTS, 'playground.png')});
});

test('changed sliders at another frame and rate at 16 bits equal their command', async () => {
  const {page} = session;
  await page.getByRole('combobox', {name: 'Scene size'}).selectOption('960x540');
  await page.getByRole('combobox', {name: 'Frame rate'}).selectOption({label: '23.976'});
  await page.getByRole('spinbutton', {name: 'Frame', exact: true}).fill('37');
  await page.getByRole('combobox', {name: 'Bits per channel'}).selectOption('16');
  const values = {'Amount': '900', 'Speed': '2.5', 'Angle': '-15', 'Angle variation': '20',
                  'Drop size': '3.5', 'Opacity': '0.35', 'Source depth': '0.6'};
  for (const [english, value] of Object.entries(values)) {
    await setSlider(page, english, value);
  }
  await waitForFrame(page);
  assert.equal(await page.getByLabel('Host time', {exact: true}).textContent(),
               '37037 / 24000 s (1.543 s)');
  assert.equal(await page.getByLabel('Timecode', {exact: true}).textContent(), '00:00:01:13');
  const {command, png} = await saveAndCompare(page, path.join(ARTIFACTS, 'sliders'), 'sliders');
  assert.equal(png.bitDepth, 16);
  assert.match(command, / --fps 24000\/1001 --frames 37 --depth 16 --amount 900 --speed 2\.5 --angle -15 /);
  // A slider dragged moves its number box and the command.
  await page.getByRole('slider', {name: sliderName('Drop size')}).fill('4');
  assert.equal(await page.getByRole('spinbutton', {name: numberName('Drop size')}).inputValue(), '4');
  assert.match(await page.getByRole('textbox', {name: 'Command'}).inputValue(), / --drop-size 4 /);
});

test('sliders moved during heavy frames render the newest values, not a queue', async () => {
  const {page} = session;
  await page.getByRole('combobox', {name: 'Bits per channel'}).selectOption('8');
  await setSlider(page, 'Amount', '10000');
  await setSlider(page, 'Drop size', '30');
  const shownBefore = Number(await page.locator('#frame').getAttribute('data-shown'));
  for (let i = 1; i <= 20; ++i) {
    await setSlider(page, 'Speed', (1 + i / 10).toFixed(1));
  }
  await waitForFrame(page);
  await page.waitForTimeout(300);
  const shown = Number(await page.locator('#frame').getAttribute('data-shown')) - shownBefore;
  assert.ok(shown >= 1 && shown <= 6, `${shown} frames shown for 22 changes`);
  console.log(`heavy frames: ${shown} shown for 22 changes`);
  const {command} = await saveAndCompare(page, path.join(ARTIFACTS, 'heavy'), 'heavy');
  assert.match(command, / --amount 10000 --speed 3 /);
});

test('number boxes keep the valid range, and play advances the frames at the rate', async () => {
  const {page} = session;
  await page.reload();
  await waitForFrame(page);
  const amount = page.getByRole('spinbutton', {name: numberName('Amount')});
  await amount.fill('20000');
  await amount.press('Tab');
  assert.equal(await amount.inputValue(), '10000');
  await amount.fill('150');
  await amount.press('Tab');
  assert.match(await page.getByRole('textbox', {name: 'Command'}).inputValue(), / --amount 150 /);
  await page.getByRole('combobox', {name: 'Frame rate'}).selectOption({label: '25'});
  await page.getByRole('button', {name: 'Play'}).click();
  await page.waitForTimeout(1500);
  assert.match(await page.getByLabel('Frames per second', {exact: true}).textContent(), /^\d+\.\d$/);
  await page.getByRole('button', {name: 'Pause'}).click();
  const frame = Number(await page.getByRole('spinbutton', {name: 'Frame', exact: true}).inputValue());
  assert.ok(frame >= 20 && frame <= 60, `frame ${frame} after 1.5 s at 25 frames per second`);
  // The frame reached by playing (one instance, its record carried from frame to frame).
  await waitForFrame(page);
  await saveAndCompare(page, path.join(ARTIFACTS, 'played'), 'played');
  await page.getByRole('button', {name: 'Copy command'}).click();
  await page.getByText('Copied.').waitFor();
});

test('a frame at Half resolution equals its command', async () => {
  const {page} = session;
  await page.reload();
  await waitForFrame(page);
  await page.getByRole('combobox', {name: 'Resolution'}).selectOption({label: 'Half'});
  await page.getByRole('spinbutton', {name: 'Frame', exact: true}).fill('5');
  await waitForFrame(page);
  const {command, png} = await saveAndCompare(page, path.join(ARTIFACTS, 'half'), 'half');
  assert.equal(png.width, 960);
  assert.match(command, / --size 960x540 --downsample 1\/2 /);
});

test('frames over an opaque and a translucent image equal their commands', async () => {
  const {page} = session;
  const cases = [
    // Pixels twice as wide as high (pHYs): the page renders square pixels, and so must its command.
    {name: 'opaque plate.png',
     png: makePng(211, 117, 2, 8, (x, y, c) => (x * 7 + y * 3 + c * 80) & 255, [1000, 2000])},
    // 16 bits with every alpha from transparent to opaque, and colour under zero alpha.
    {name: 'translucent.png', png: makePng(160, 90, 6, 16,
                                           (x, y, c) => c === 3 ? (x * 409 + y * 7) % 65536
                                                                : (x * 1000 + y * 311 + c * 9000) % 65536)},
  ];
  await page.getByRole('combobox', {name: 'Resolution'}).selectOption({label: 'Full'});
  for (const item of cases) {
    const folder = path.join(ARTIFACTS, path.parse(item.name).name.replace(/ /g, '-'));
    fs.mkdirSync(folder, {recursive: true});
    const file = path.join(folder, item.name);
    fs.writeFileSync(file, item.png);
    await page.getByLabel('Image', {exact: true}).setInputFiles(file);
    await page.getByText(`${item.name}, `).waitFor();
    await setSlider(page, 'Amount', '2000');
    await setSlider(page, 'Source depth', '0.5');
    await waitForFrame(page);
    const {command} = await saveAndCompare(page, folder, item.name);
    assert.ok(command.includes(item.name.includes(' ') ? `'${item.name}'` : item.name), command);
  }
  assert.equal(await page.getByRole('combobox', {name: 'Bits per channel'}).inputValue(), '16',
               'a 16-bit image switches the page to 16 bits');
  // A file that is no image, and a cut PNG: a clear message, and the picture stays.
  const broken = path.join(ARTIFACTS, 'broken');
  fs.mkdirSync(broken, {recursive: true});
  fs.writeFileSync(path.join(broken, 'notes.png'), 'not an image');
  fs.writeFileSync(path.join(broken, 'cut.png'), cases[1].png.subarray(0, 200));
  for (const name of ['notes.png', 'cut.png']) {
    await page.getByLabel('Image', {exact: true}).setInputFiles(path.join(broken, name));
    await page.getByRole('status').filter({hasText: /^error: /}).waitFor();
  }
  assert.match(await page.getByRole('textbox', {name: 'Command'}).inputValue(), / --input translucent\.png /);
  await setSlider(page, 'Amount', '1000');
  await waitForFrame(page);
});

test('no page error and no request outside 127.0.0.1', () => {
  assert.deepEqual(session.problems, []);
});
