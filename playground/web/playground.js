// The playground page: controls built from the effect's own parameter set-up, frames rendered by
// the worker, the command line of vextrel-render that renders the same frame.
'use strict';

const $ = (id) => document.getElementById(id);

// Field order of a render request (api.cpp).
const REQ = {WIDTH: 0, HEIGHT: 1, DEPTH: 2, SOURCE: 3, TIME_SCALE: 4, TIME_STEP: 5, FRAME: 6,
             DS_NUM: 7, DS_DEN: 8, SLIDERS: 9};
const MAX_HOST_TIME = 2147483647;

const state = {
  module: null,   // the effect on this thread: definitions, 16.16 parsing and formatting
  sliders: [],    // {def, english, own, fixed, range, number, unit}
  image: null,    // {name, width, height, bits} when a still is loaded
  worker: null,
  inFlight: false,
  dirty: false,
  nextId: 1,
  saves: new Map(),
  playing: false,
  playStart: 0,
  playFrame0: 0,
  shown: [],      // times of frames shown while playing, for the rate
  errorBefore: 0, // requests from this id on clear the error shown
};

function setStatus(text, isError) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', Boolean(isError));
}

// --- 16.16 values, exactly as vextrel-render reads and writes them --------------------------

function parseFixed(text) {
  const m = state.module;
  const size = m.lengthBytesUTF8(text) + 1;
  const at = m._malloc(size + 4);
  m.stringToUTF8(text, at + 4, size);
  const ok = m._PlaygroundParseFixed(at + 4, at);
  const value = m.HEAP32[at >> 2];
  m._free(at);
  return ok ? value : null;
}

function formatFixed(value) {
  return state.module.UTF8ToString(state.module._PlaygroundFormatFixed(value));
}

// "--angle-variation" is "Angle variation".
function englishName(option) {
  const words = option.replace(/^--/, '').split('-').join(' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// --- controls -----------------------------------------------------------------------------

function makeSlider(def) {
  const english = englishName(def.option);
  const own = new TextDecoder('gbk').decode(new Uint8Array(def.label));
  const step = Math.pow(10, -def.precision);
  const slider = {def, english, own, fixed: def.defaultValue};

  const row = document.createElement('div');
  row.className = 'slider';
  const names = document.createElement('label');
  names.className = 'names';
  const id = `slider-${def.index}`;
  names.htmlFor = id;
  names.innerHTML = '<span class="english"></span><span class="own" lang="zh"></span>';
  names.querySelector('.english').textContent = english;
  names.querySelector('.own').textContent = own;

  const range = document.createElement('input');
  range.type = 'range';
  range.id = id;
  range.min = String(def.sliderMin / 65536);
  range.max = String(def.sliderMax / 65536);
  range.step = String(step);
  range.setAttribute('aria-label', `${english} ${own}`);

  const number = document.createElement('input');
  number.type = 'number';
  number.min = String(def.validMin / 65536);
  number.max = String(def.validMax / 65536);
  number.step = 'any';
  number.setAttribute('aria-label', `${english} ${own} value`);

  const rangeText = document.createElement('span');
  rangeText.className = 'range-text';

  row.append(names, range, number, rangeText);
  $('sliders').append(row);
  Object.assign(slider, {range, number, rangeText});

  range.addEventListener('input', () => {
    const value = parseFixed(Number(range.value).toFixed(def.precision));
    if (value !== null) {
      setSlider(slider, value, {keepRange: true});
    }
  });
  number.addEventListener('input', () => {
    const value = parseFixed(number.value.trim());
    const valid = value !== null && value >= def.validMin && value <= def.validMax;
    number.setAttribute('aria-invalid', String(!valid));
    if (valid) {
      setSlider(slider, value, {keepNumber: true});
    }
  });
  number.addEventListener('change', () => {
    let value = parseFixed(number.value.trim());
    if (value === null) {
      value = Number.isFinite(Number(number.value)) && number.value.trim() !== ''
                  ? parseFixed(Number(number.value).toFixed(6)) : slider.fixed;
    }
    value = Math.min(def.validMax, Math.max(def.validMin, value === null ? slider.fixed : value));
    number.setAttribute('aria-invalid', 'false');
    setSlider(slider, value, {});
  });
  setSlider(slider, def.defaultValue, {silent: true});
  return slider;
}

function setSlider(slider, fixed, how) {
  const def = slider.def;
  slider.fixed = fixed;
  if (!how.keepRange) {
    slider.range.value = String(fixed / 65536);
  }
  if (!how.keepNumber) {
    slider.number.value = formatFixed(fixed);
  }
  const shown = def.percent ? `${(fixed / 65536 * 100).toFixed(1)}%` : formatFixed(fixed);
  slider.rangeText.textContent =
      `${shown} · ${formatFixed(def.validMin)} to ${formatFixed(def.validMax)}, ` +
      `default ${formatFixed(def.defaultValue)}${def.percent ? ' (shown in %)' : ''}`;
  if (!how.silent) {
    changed();
  }
}

function frameRate() {
  const [scale, step] = $('frame-rate').value.split('/').map(Number);
  return {scale, step, text: $('frame-rate').value,
          label: $('frame-rate').selectedOptions[0].textContent};
}

function downsample() {
  const [num, den] = $('resolution').value.split('/').map(Number);
  return {num, den};
}

function frameNumber() {
  const rate = frameRate();
  const max = Math.floor(MAX_HOST_TIME / rate.step);
  const n = Math.floor(Number($('frame-number').value));
  return Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : 0;
}

function sceneSize() {
  const [width, height] = $('scene-size').value.split('x').map(Number);
  return {width, height};
}

// A side reduced as the host reduces it: side x N / D, rounded up.
function reduced(side, ds) {
  return Math.ceil(side * ds.num / ds.den);
}

// --- what to render, and the command line that renders the same ------------------------------

function currentRequest() {
  const rate = frameRate();
  const ds = downsample();
  const size = sceneSize();
  const request = new Int32Array(REQ.SLIDERS + state.sliders.length);
  request[REQ.WIDTH] = size.width;
  request[REQ.HEIGHT] = size.height;
  request[REQ.DEPTH] = Number($('depth').value);
  request[REQ.SOURCE] = state.image ? 1 : 0;
  request[REQ.TIME_SCALE] = rate.scale;
  request[REQ.TIME_STEP] = rate.step;
  request[REQ.FRAME] = frameNumber();
  request[REQ.DS_NUM] = ds.num;
  request[REQ.DS_DEN] = ds.den;
  state.sliders.forEach((s, i) => { request[REQ.SLIDERS + i] = s.fixed; });
  return request;
}

function shellQuote(word) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
}

function outputName() {
  return `vextrel-frame-${String(frameNumber()).padStart(4, '0')}.png`;
}

function commandLine() {
  const rate = frameRate();
  const ds = downsample();
  const words = ['vextrel-render'];
  if (state.image) {
    // A name that the tool would read as a pattern or an option is given as a path.
    const name = /^(pattern:|-)/.test(state.image.name) ? `./${state.image.name}` : state.image.name;
    // The page renders square pixels; the tool would take a file's own pixel aspect ratio.
    words.push('--input', name, '--pixel-aspect', '1/1');
  } else {
    const size = sceneSize();
    words.push('--input', 'pattern:skyline',
               '--size', `${reduced(size.width, ds)}x${reduced(size.height, ds)}`);
  }
  if (ds.num !== ds.den) {
    words.push('--downsample', `${ds.num}/${ds.den}`);
  }
  words.push('--fps', rate.text, '--frames', String(frameNumber()), '--depth', $('depth').value);
  for (const s of state.sliders) {
    words.push(s.def.option, formatFixed(s.fixed));
  }
  words.push('--out', outputName());
  return words.map(shellQuote).join(' ');
}

function two(n) {
  return String(n).padStart(2, '0');
}

function showTime() {
  const rate = frameRate();
  const frame = frameNumber();
  const time = frame * rate.step;
  $('host-time').textContent = `${time} / ${rate.scale} s (${(time / rate.scale).toFixed(3)} s)`;
  const nominal = Math.round(rate.scale / rate.step);
  const seconds = Math.floor(frame / nominal);
  $('timecode').textContent = `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:` +
                              `${two(seconds % 60)}:${two(frame % nominal)}`;
}

function changed() {
  if (!state.module) {
    return;
  }
  showTime();
  $('command').value = commandLine();
  $('resample-note').hidden = !(state.image && downsample().num !== downsample().den);
  $('jpeg-note').hidden = !(state.image && state.image.jpeg);
  requestRender();
}

// --- the worker ---------------------------------------------------------------------------

// A frame under way marks the picture busy (aria-busy), so that assistive technology and
// scripts know the picture shown is about to change.
function setInFlight(inFlight) {
  state.inFlight = inFlight;
  $('frame').setAttribute('aria-busy', String(inFlight));
}

function requestRender() {
  if (state.inFlight) {
    state.dirty = true;  // the newest controls are sent when the frame under way comes back
    return;
  }
  setInFlight(true);
  state.dirty = false;
  state.worker.postMessage({type: 'render', id: state.nextId++, request: currentRequest()});
}

function showFrame(message) {
  const canvas = $('frame');
  if (canvas.width !== message.width || canvas.height !== message.height) {
    canvas.width = message.width;
    canvas.height = message.height;
  }
  const pixels = new Uint8ClampedArray(message.pixels.buffer, 0, message.width * message.height * 4);
  canvas.getContext('2d').putImageData(new ImageData(pixels, message.width, message.height), 0, 0);
  canvas.dataset.shown = String(Number(canvas.dataset.shown || 0) + 1);  // frames shown so far
  $('render-time').textContent = `${message.ms.toFixed(1)} ms`;
  $('frame-size').textContent = `${message.width}×${message.height}`;
  if (state.playing) {
    const now = performance.now();
    state.shown.push(now);
    while (state.shown.length > 0 && state.shown[0] < now - 1000) {
      state.shown.shift();
    }
    $('fps').textContent = state.shown.length >= 2
        ? (1000 * (state.shown.length - 1) / (now - state.shown[0])).toFixed(1) : '–';
  }
}

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], {type: 'image/png'}));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function onWorkerMessage(event) {
  const message = event.data;
  switch (message.type) {
    case 'frame':
      setInFlight(false);
      showFrame(message);
      if (message.id >= state.errorBefore) {  // an error stays until a newer frame renders
        setStatus('Ready.');
      }
      if (state.dirty) {
        requestRender();
      }
      break;
    case 'saved': {
      const name = state.saves.get(message.id);
      state.saves.delete(message.id);
      download(message.png, name);
      setStatus(`Saved ${name}.`);
      break;
    }
    case 'image':
      state.image = {...state.pendingImage, width: message.width, height: message.height,
                     bits: message.bits};
      $('picture-name').textContent = `${state.image.name}, ${message.width}×${message.height}, ` +
                                      `${message.bits} bits per channel`;
      if (message.bits === 16) {
        $('depth').value = '16';
      }
      setStatus(`Rendering over ${state.image.name}.`);
      changed();
      break;
    case 'error':
      if (state.saves.has(message.id)) {
        state.saves.delete(message.id);
      } else if (!state.pendingImage || message.id !== state.pendingImage.id) {
        setInFlight(false);
        if (state.dirty) {
          requestRender();
        }
      }
      state.errorBefore = state.nextId;
      setStatus(message.error, true);
      break;
  }
}

// --- picture, time and output -------------------------------------------------------------

async function useFile(file) {
  if (!file) {
    return;
  }
  const bytes = await file.arrayBuffer();
  const id = state.nextId++;
  const head = new Uint8Array(bytes, 0, Math.min(2, bytes.byteLength));
  state.pendingImage = {id, name: file.name, jpeg: head[0] === 0xff && head[1] === 0xd8};
  setStatus(`Reading ${file.name}…`);
  state.worker.postMessage({type: 'image', id, bytes}, [bytes]);
}

function useScene() {
  state.image = null;
  state.pendingImage = null;
  $('image').value = '';
  $('picture-name').textContent = 'the built-in preview scene';
  changed();
}

function tick() {
  if (!state.playing) {
    return;
  }
  const rate = frameRate();
  const elapsed = (performance.now() - state.playStart) / 1000;
  const frame = state.playFrame0 + Math.floor(elapsed * rate.scale / rate.step);
  if (frame !== frameNumber()) {
    $('frame-number').value = String(frame);
    changed();
  }
  requestAnimationFrame(tick);
}

function setPlaying(playing) {
  state.playing = playing;
  $('play').textContent = playing ? 'Pause' : 'Play';
  $('play').setAttribute('aria-pressed', String(playing));
  state.shown = [];
  if (playing) {
    state.playStart = performance.now();
    state.playFrame0 = frameNumber();
    requestAnimationFrame(tick);
  } else {
    $('fps').textContent = '–';
  }
}

function save() {
  const id = state.nextId++;
  state.saves.set(id, outputName());
  state.worker.postMessage({type: 'save', id, request: currentRequest()});
  setStatus('Saving the frame…');
}

async function copyCommand() {
  const text = $('command').value;
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    $('command').select();
    document.execCommand('copy');
  }
  $('copy-status').textContent = 'Copied.';
  setTimeout(() => { $('copy-status').textContent = ''; }, 2000);
}

function wireControls() {
  $('frame-number').addEventListener('input', changed);
  $('frame-number').addEventListener('change', () => {
    $('frame-number').value = String(frameNumber());
    changed();
  });
  for (const id of ['frame-rate', 'depth', 'resolution', 'scene-size']) {
    $(id).addEventListener('change', changed);
  }
  $('play').addEventListener('click', () => setPlaying(!state.playing));
  $('image').addEventListener('change', () => useFile($('image').files[0]));
  $('use-scene').addEventListener('click', useScene);
  $('save').addEventListener('click', save);
  $('copy').addEventListener('click', copyCommand);
  const zone = $('drop-zone');
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('dragging');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('dragging');
    useFile(e.dataTransfer.files[0]);
  });
}

async function start() {
  try {
    state.module = await createVextrel();
  } catch (e) {
    setStatus(`The effect could not be loaded: ${e}`, true);
    return;
  }
  const described = state.module.UTF8ToString(state.module._PlaygroundDescribe());
  if (described.startsWith('error:')) {
    setStatus(described, true);
    return;
  }
  state.sliders = JSON.parse(described).sliders.map(makeSlider);
  state.worker = new Worker('worker.js');
  state.worker.onmessage = onWorkerMessage;
  state.worker.onerror = (e) => setStatus(`The renderer stopped: ${e.message}`, true);
  wireControls();
  setStatus('Rendering…');
  changed();
}

const script = document.createElement('script');
script.src = 'vextrel.js';
script.onload = start;
script.onerror = () => setStatus('vextrel.js could not be loaded.', true);
document.head.append(script);
