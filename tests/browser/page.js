// What the browser test and the benchmark share: the page served on 127.0.0.1, headless Chromium
// driven by playwright-core, and PNG files read and made without a library.
'use strict';

const {spawn} = require('node:child_process');
const path = require('node:path');
const zlib = require('node:zlib');
const {chromium} = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_DIR = path.join(ROOT, 'build', 'wasm', 'playground');

// Serves the page folder on a free port of 127.0.0.1; resolves to {url, stop}.
function servePage() {
  const code = [
    'import functools, http.server, sys',
    'h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])',
    'h.func.extensions_map[".wasm"] = "application/wasm"',
    'h.func.log_message = lambda *a: None',
    's = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)',
    'print(s.server_address[1], flush=True)',
    's.serve_forever()',
  ].join('\n');
  const server = spawn('python3', ['-c', code, PAGE_DIR], {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.stdout.once('data', (data) => {
      resolve({url: `http://127.0.0.1:${String(data).trim()}/`, stop: () => server.kill()});
    });
  });
}

// Debian's Chromium, headless, with nothing of its own going out to the network.
function launchChromium() {
  const args = ['--headless', '--disable-gpu', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) {
    args.push('--no-sandbox');  // Chromium's sandbox refuses to run as root
  }
  return chromium.launch({executablePath: '/usr/bin/chromium', headless: true, args});
}

// The page, opened with every request outside 127.0.0.1 refused and recorded, and every page
// error and console error recorded.
async function openPage(browser, url, viewport = {width: 1600, height: 1000}) {
  const context = await browser.newContext({acceptDownloads: true, viewport});
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') {
      problems.push(`console error: ${m.text()}`);
    }
  });
  await context.route('**/*', (route) => {
    const target = new URL(route.request().url());
    if (target.protocol === 'blob:' || target.protocol === 'data:' ||
        target.hostname === '127.0.0.1') {
      return route.continue();
    }
    problems.push(`request outside 127.0.0.1: ${route.request().url()}`);
    return route.abort();
  });
  await page.goto(url);
  await page.getByRole('status').filter({hasText: 'Ready.'}).first().waitFor({timeout: 60000});
  return {context, page, problems};
}

// --- PNG ------------------------------------------------------------------------------------

function chunks(buffer) {
  const list = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    list.push({type: buffer.toString('latin1', at + 4, at + 8),
               data: buffer.subarray(at + 8, at + 8 + length)});
    at += 12 + length;
  }
  return list;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// {width, height, bitDepth, colourType, rows}: rows are the unfiltered bytes, without the
// filter type bytes (non-interlaced files only).
function readPng(buffer) {
  const all = chunks(buffer);
  const header = all.find((c) => c.type === 'IHDR').data;
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const bitDepth = header[8];
  const colourType = header[9];
  if (header[12] !== 0) {
    throw new Error('interlaced PNG');
  }
  const channels = {0: 1, 2: 3, 4: 2, 6: 4}[colourType];
  const bpp = Math.max(1, channels * bitDepth / 8);
  const stride = Math.ceil(width * channels * bitDepth / 8);
  const raw = zlib.inflateSync(Buffer.concat(all.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? out[x - bpp] : 0;
      const b = prev[x];
      const c = x >= bpp ? prev[x - bpp] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      out[x] = (line[x] + predictor) & 0xff;
    }
  }
  return {width, height, bitDepth, colourType, rows};
}

const CRC_TABLE = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function physChunk(pixelsPerUnit) {
  if (!pixelsPerUnit) {
    return [];
  }
  const data = Buffer.alloc(9);
  data.writeUInt32BE(pixelsPerUnit[0], 0);
  data.writeUInt32BE(pixelsPerUnit[1], 4);
  return [chunk('pHYs', data)];
}

// A PNG of `width` x `height` whose sample (x, y, channel) is sample(x, y, c); colour type 2
// (RGB) or 6 (RGBA), 8 or 16 bits; `pixelsPerUnit` [x, y] writes a pHYs chunk.
function makePng(width, height, colourType, bitDepth, sample, pixelsPerUnit) {
  const channels = colourType === 6 ? 4 : 3;
  const bytes = bitDepth / 8;
  const stride = width * channels * bytes;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let c = 0; c < channels; ++c) {
        const at = y * (stride + 1) + 1 + (x * channels + c) * bytes;
        if (bytes === 2) {
          raw.writeUInt16BE(sample(x, y, c), at);
        } else {
          raw[at] = sample(x, y, c);
        }
      }
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = bitDepth;
  header[9] = colourType;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        chunk('IHDR', header), ...physChunk(pixelsPerUnit),
                        chunk('IDAT', zlib.deflateSync(raw)),
                        chunk('IEND', Buffer.alloc(0))]);
}

module.exports = {ROOT, PAGE_DIR, servePage, launchChromium, openPage, readPng, makePng};
