#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ in the input layouts that fuzz_streak.cpp and
fuzz_main_entry.cpp decode (little-endian fields read from the front; missing bytes read as 0).
The seeds are committed; run this again only after changing a layout. The other files there, named
by the SHA-1 of their bytes, are inputs grown by long fuzzing runs and merged back
(FUZZ_MERGE=1 scripts/test-fuzz.sh); after changing a layout delete them too, since they were
found for the old one."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(*values):
    return bytes(v & 0xFF for v in values)


def u16(*values):
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


def i16(*values):
    return b"".join(struct.pack("<h", v) for v in values)


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


def f32_bits(*bits):
    return b"".join(struct.pack("<I", b) for b in bits)


def f64(*values):
    return b"".join(struct.pack("<d", v) for v in values)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- fuzz-streak --------------------------------------------------------------------------------
# flags (1 deep, 2 under, 4 bottom-up, 8 raw scale, 16 raw geometry, 32 noise pixels), width,
# height, padding (in pixels), scale (raw: 4 floats; else downsample x num-1, den-1, y num-1,
# den-1, aspect num-1, den-1), geometry (raw: 5 floats; else half-width * 256 as u16, then head x,
# head y, tail x, tail y * 16 as i16), colour (4 bytes, or 4 u16 when deep), pixels (noise seed
# u32, or the pixel bytes).
DEEP, UNDER, BOTTOM_UP, RAW_SCALE, RAW_GEOMETRY, NOISE = 1, 2, 4, 8, 16, 32


def streak(flags, width, height, padding, scale, geometry, colour, pixels):
    return u8(flags, width, height, padding) + scale + geometry + colour + pixels


FULL_RES = u8(0, 0, 0, 0, 0, 0)
HALF_RES = u8(0, 1, 0, 1, 0, 0)


def geometry(half_width, head, tail):
    return u16(int(half_width * 256)) + i16(int(head[0] * 16), int(head[1] * 16),
                                            int(tail[0] * 16), int(tail[1] * 16))


write("fuzz-streak", "vertical-8", streak(NOISE, 24, 32, 0, FULL_RES,
                                          geometry(2, (10, 20), (10, 10)),
                                          u8(255, 200, 220, 255), u32(7)))
write("fuzz-streak", "half-resolution-16",
      streak(DEEP | NOISE, 16, 16, 1, HALF_RES, geometry(2, (10, 20), (10, 10)),
             u16(32768, 25700, 28270, 32768), u32(11)))
write("fuzz-streak", "under-transparent-8",
      streak(UNDER, 20, 20, 0, FULL_RES, geometry(3, (12, 15), (4, 2)), u8(128, 200, 220, 255),
             b""))
write("fuzz-streak", "under-noise-16-bottom-up",
      streak(DEEP | UNDER | BOTTOM_UP | NOISE, 33, 17, 2, u8(1, 2, 0, 0, 9, 10),
             geometry(1.5, (30, 12), (3, 1)), u16(20000, 25700, 28270, 32768), u32(3)))
write("fuzz-streak", "thin-8", streak(NOISE, 24, 24, 0, FULL_RES, geometry(0.5, (10, 20), (10, 10)),
                                      u8(255, 200, 220, 255), u32(5)))
write("fuzz-streak", "zero-width-over-8",
      streak(0, 16, 16, 3, FULL_RES, geometry(0, (8, 12), (6, 2)), u8(255, 200, 220, 255), b""))
write("fuzz-streak", "left-of-image-8",
      streak(NOISE, 64, 64, 0, FULL_RES, geometry(10, (-13, 60), (-40, 30)),
             u8(255, 200, 220, 255), u32(1)))
write("fuzz-streak", "right-edge-8",
      streak(NOISE, 40, 30, 0, FULL_RES, geometry(4, (42, 20), (45, 5)), u8(200, 200, 220, 255),
             u32(2)))
write("fuzz-streak", "tail-below-head-8",
      streak(NOISE, 16, 16, 0, FULL_RES, geometry(2, (8, 6), (8, 7)), u8(255, 200, 220, 255),
             u32(4)))
write("fuzz-streak", "one-pixel-16",
      streak(DEEP | NOISE, 1, 1, 0, FULL_RES, geometry(2, (0.5, 0.5), (0, -3)),
             u16(32768, 25700, 28270, 32768), u32(9)))
write("fuzz-streak", "empty-image-8",
      streak(NOISE, 0, 5, 0, FULL_RES, geometry(2, (1, 3), (1, 1)), u8(255, 1, 2, 3), u32(9)))
write("fuzz-streak", "raw-nan-16",
      streak(DEEP | RAW_GEOMETRY | NOISE, 8, 8, 0, FULL_RES,
             f32_bits(0x7FC00000, 0x40800000, 0x7F800000, 0xFF800000, 0x00000001),
             u16(65535, 65535, 0, 1), u32(8)))
write("fuzz-streak", "raw-huge-8",
      streak(RAW_GEOMETRY | NOISE, 32, 32, 0, FULL_RES, f32(3.0, 1e30, -1e30, 4e9, 5.0),
             u8(255, 9, 9, 9), u32(6)))
write("fuzz-streak", "raw-negative-scale-8",
      streak(RAW_SCALE | NOISE, 32, 32, 0, f32(1.0, -1.0, 1.0, -1.0),
             geometry(2, (10, -20), (12, -5)), u8(255, 200, 220, 255), u32(12)))
write("fuzz-streak", "raw-tiny-scale-16",
      streak(DEEP | RAW_SCALE | NOISE, 32, 32, 0, f32(1e-30, 1e-30, 1e30, 1e30),
             geometry(2, (10, 20), (11, 5)), u16(32768, 1, 2, 3), u32(13)))

# --- fuzz-main-entry ----------------------------------------------------------------------------
# image: flags (1 deep, 2 bottom-up, fill in bits 2-3: 0 noise, 1 opaque, 2 transparent, 3 one
# pixel), width, height, padding (pixels), fill values; then commands: selector (byte % 16: 0..12
# themselves, 13 and 14 render, 15 an i32 that follows), what (1 times, 2 scales, 4 sliders,
# 8 record, 16 and 32 a fault each, 64 progress stop, 128 an extras byte follows: 1 null basic
# suite, 2 return_msg text, 4 new output image, 8 out_flags), then the fields in that order.
ABOUT, GLOBAL_SETUP, PARAMS_SETUP, SEQUENCE_SETUP, RESETUP, SETDOWN, RENDER = 0, 1, 4, 5, 6, 8, 11
TIMES, SCALES, SLIDERS, RECORD, FAULT, FAULT2, PROGRESS, EXTRAS = 1, 2, 4, 8, 16, 32, 64, 128
CHECKOUT, CHECKIN, ADD_PARAM, PROGRESS_CALL, ABORT, COPY, NEW_HANDLE, LOCK = range(8)


def image(flags, width, height, padding, fill=b""):
    return u8(flags, width, height, padding) + fill


def times(current, step, local, scale, shutter=0):
    same = local == step
    return i32(current, step) + u8(1 if same else 0) + (b"" if same else i32(local)) + \
        u32(scale) + i32(shutter)


def sliders(per_slider):
    """per_slider: 7 lists of (time, raw value)."""
    data = b""
    for keys in per_slider:
        data += u8(len(keys))
        for time, value in keys:
            data += i32(time, value)
    return data


def fault(kind, nth, code, sticky=False):
    return u8(kind, nth - 1) + i32(code) + u8(1 if sticky else 0)


def command(selector, what=0, fields=b""):
    return u8(selector, what) + fields


START = command(GLOBAL_SETUP) + command(PARAMS_SETUP) + command(SEQUENCE_SETUP)
DEFAULTS = [[(0, 0x012C0000)], [(0, 0x00010000)], [(0, 0x000A0000)], [(0, 0x000A0000)],
            [(0, 0x00020000)], [(0, 0x00003333)], [(0, 0x00010000)]]
ANIMATED = [[(0, 0x00C80000), (90, 0x00100000)], [(0, 0x00008000), (60, 0x00060000)],
            [(0, -0x003C0000), (30, 0x003C0000)], [(0, 0), (45, 0x003C0000)],
            [(0, 0), (20, 0x001E0000)], [(0, 0x00010000)], [(0, 0x00008000)]]

write("fuzz-main-entry", "lifecycle-8",
      image(0, 32, 24, 0, u32(5)) + START +
      command(RENDER, TIMES | SLIDERS, times(0, 1, 1, 30) + sliders(DEFAULTS)) +
      command(RENDER, TIMES, times(1, 1, 1, 30)) + command(RENDER, TIMES, times(7, 1, 1, 30)) +
      command(SETDOWN))
write("fuzz-main-entry", "lifecycle-16-downsampled",
      image(1 | 2, 33, 17, 1, u32(6)) + START +
      command(RENDER, TIMES | SCALES | SLIDERS,
              times(10, 2, 2, 24, 0x8000) + i32(1) + u32(2) + i32(1) + u32(2) + i32(10) + u32(11) +
              sliders(ANIMATED)) +
      command(RENDER, TIMES, times(12, 2, 2, 24)) + command(RESETUP) +
      command(RENDER, TIMES, times(13, 2, 2, 24)) + command(SETDOWN))
write("fuzz-main-entry", "about-with-text",
      image(8, 4, 4, 0) + command(ABOUT, EXTRAS, u8(2) + u8(200) + b"x" * 200) + command(ABOUT))
write("fuzz-main-entry", "faults-setup",
      image(4, 8, 8, 0, u8(1, 2, 3)) + command(GLOBAL_SETUP) +
      command(PARAMS_SETUP, FAULT, fault(ADD_PARAM, 3, 516)) + command(PARAMS_SETUP) +
      command(SEQUENCE_SETUP, FAULT, fault(NEW_HANDLE, 1, 4)) +
      command(SEQUENCE_SETUP, FAULT, fault(LOCK, 1, 4)) + command(SEQUENCE_SETUP) +
      command(SEQUENCE_SETUP) + command(RESETUP, FAULT, fault(NEW_HANDLE, 1, 4)))
write("fuzz-main-entry", "faults-render",
      image(0, 20, 20, 0, u32(3)) + START +
      command(RENDER, TIMES | FAULT, times(5, 1, 1, 30) + fault(COPY, 1, 7777)) +
      command(RENDER, FAULT, fault(CHECKOUT, 2, 99)) +
      command(RENDER, FAULT | FAULT2, fault(CHECKIN, 1, 5) + fault(CHECKOUT, 4, 6)) +
      command(RENDER, FAULT, fault(PROGRESS_CALL, 2, 517)) +
      command(RENDER, PROGRESS, u16(40) + i32(517)) + command(RENDER, TIMES, times(6, 1, 1, 30)))
write("fuzz-main-entry", "restored-record",
      image(4 | 1, 16, 9, 0, u16(1000, 2000, 3000)) + command(GLOBAL_SETUP) +
      command(PARAMS_SETUP) +
      command(RENDER, TIMES | RECORD, times(8, 2, 2, 25) + i32(6) + u32(0xA5A5A5A5) +
              f64(131072.0)) +
      command(RESETUP) + command(RENDER, TIMES, times(8, 2, 2, 25)) +
      command(RENDER, RECORD, i32(6) + f64(float("nan"))) + command(SETDOWN) +
      command(RENDER))
write("fuzz-main-entry", "odd-values",
      image(12, 5, 3, 2, u8(0, 200, 220, 255)) + START +
      command(RENDER, TIMES | SCALES | SLIDERS | EXTRAS,
              u8(1 | 8) + times(-3, -1, -1, 0, -5) + i32(0) + u32(0) + i32(-1) + u32(3) +
              i32(7) + u32(0) + sliders([[(0, 0x7FFFFFFF)], [(0, -1)], [(-5, 0x7FFFFFFF)],
                                         [(0, -0x7FFFFFFF)], [(0, 0x7FFFFFFF)], [(0, -1)],
                                         [(0, 0x7FFFFFFF)]]) + i32(0x100)) +
      command(RENDER, TIMES, times(0x7FFFFFFF, 0x7FFFFFFF, 1, 0xFFFFFFFF)) +
      command(15, 0, i32(1000)) + command(15, 0, i32(-1)) + command(SETDOWN) + command(SETDOWN))
