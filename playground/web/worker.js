// Renders frames with the effect in WebAssembly, off the page's thread. Messages:
//   {type: 'render', id, request}  -> {type: 'frame', id, width, height, pixels, ms} or error
//   {type: 'save', id, request}    -> {type: 'saved', id, png} or error
//   {type: 'image', bytes}         -> {type: 'image', width, height, bits} or error
// A request is the Int32Array of the module's render fields (api.cpp). The page sends a render
// only when the previous one has come back, so no stale frames queue up here.
'use strict';

importScripts('vextrel.js');

const ready = createVextrel();

function renderInto(m, request) {
  const fields = m._PlaygroundRequestFields();
  if (request.length !== fields) {
    return `the request has ${request.length} fields, not ${fields}`;
  }
  const at = m._malloc(fields * 4);
  m.HEAP32.set(request, at >> 2);  // views are taken after each call: memory may have grown
  const error = m.UTF8ToString(m._PlaygroundRender(at));
  m._free(at);
  return error;
}

function frameOf(m) {
  const width = m._PlaygroundFrameWidth();
  const height = m._PlaygroundFrameHeight();
  const from = m._PlaygroundFrameRgba8();
  return {width, height, pixels: m.HEAPU8.slice(from, from + width * height * 4)};
}

function handle(m, message) {
  switch (message.type) {
    case 'render': {
      const start = performance.now();
      const error = renderInto(m, message.request);
      const ms = performance.now() - start;
      if (error) {
        return {type: 'error', id: message.id, error};
      }
      const frame = frameOf(m);
      return {type: 'frame', id: message.id, ms, ...frame, transfer: [frame.pixels.buffer]};
    }
    case 'save': {
      const error = renderInto(m, message.request);
      if (error) {
        return {type: 'error', id: message.id, error};
      }
      const size = m._PlaygroundEncodePng();
      if (size === 0) {
        return {type: 'error', id: message.id, error: 'the PNG file could not be made'};
      }
      const from = m._PlaygroundPngData();
      const png = m.HEAPU8.slice(from, from + size);
      return {type: 'saved', id: message.id, png, transfer: [png.buffer]};
    }
    case 'image': {
      const bytes = new Uint8Array(message.bytes);
      const at = m._malloc(Math.max(1, bytes.length));
      m.HEAPU8.set(bytes, at);
      const error = m.UTF8ToString(m._PlaygroundLoadImage(at, bytes.length));
      m._free(at);
      if (error) {
        return {type: 'error', id: message.id, error};
      }
      return {type: 'image', id: message.id, width: m._PlaygroundImageWidth(),
              height: m._PlaygroundImageHeight(), bits: m._PlaygroundImageBits()};
    }
    default:
      return {type: 'error', id: message.id, error: `unknown message ${message.type}`};
  }
}

self.onmessage = async (event) => {
  const m = await ready;
  let reply;
  try {
    reply = handle(m, event.data);
  } catch (e) {
    reply = {type: 'error', id: event.data.id, error: String(e)};
  }
  const transfer = reply.transfer || [];
  delete reply.transfer;
  self.postMessage(reply, transfer);
};
