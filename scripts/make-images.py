#!/usr/bin/env python3
"""Draws the interface's four images and writes them as PNG files (standard library only).

    scripts/make-images.py [output folder]     (default: assets/images beside this script's folder)

Every image is white (light) on a transparent ground: the program tints images with the theme's
accent colour, so only the alpha channel carries the drawing.

  image0.png  860 x 350  header picture behind the disk strip: a dotted grid and light streaks
  image1.png    8 x 8    tile of the bottom bar and the theme preview: one faint diagonal
  image2.png   64 x 64   theme arrow of the settings window: a chevron pointing left
  image3.png   64 x 64   scroll arrow of the disk strip: a chevron pointing left in a ring
"""
import math
import os
import struct
import sys
import zlib


def png(width, height, alpha_at):
    """PNG bytes of a white RGBA image whose alpha (0..1) is alpha_at(x, y) at each pixel centre."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type None
        for x in range(width):
            a = max(0.0, min(1.0, alpha_at(x + 0.5, y + 0.5)))
            rows += bytes((255, 255, 255, int(round(a * 255))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def coverage(distance, half_width):
    """Anti-aliased coverage of a line of the given half width at a distance from its centre."""
    return max(0.0, min(1.0, half_width + 0.5 - distance))


def header(x, y):
    # Dots every 20 units, fading out toward the bottom, where the disk cards stand.
    fade = max(0.0, 1.0 - y / 350.0) ** 1.5
    gx, gy = (x % 20.0) - 10.0, (y % 20.0) - 10.0
    dot = coverage(math.hypot(gx, gy), 1.0) * 0.22 * fade
    # Three soft streaks rising to the right, like the trace of a fast transfer.
    streak = 0.0
    for offset, strength in ((120.0, 0.30), (190.0, 0.18), (250.0, 0.10)):
        d = abs(y - (offset - 0.18 * x))
        streak += strength * math.exp(-(d * d) / 180.0) * (0.3 + 0.7 * x / 860.0)
    return min(1.0, dot + streak * fade + 0.04 * fade)


def tile(x, y):
    return 0.16 if int(x) == int(y) else 0.0


def chevron(x, y, size=64.0):
    # Two strokes meeting at the left: (40, 14) -> (22, 32) -> (40, 50) on a 64 grid.
    s = size / 64.0
    d = min(segment_distance(x, y, 40 * s, 14 * s, 22 * s, 32 * s),
            segment_distance(x, y, 22 * s, 32 * s, 40 * s, 50 * s))
    return coverage(d, 4.5 * s)


def strip_arrow(x, y):
    ring = coverage(abs(math.hypot(x - 32.0, y - 32.0) - 27.0), 2.0) * 0.8
    arrow = min(1.0, chevron(x + 2.0, y) * 1.0)  # nudged right to sit centred in the ring
    return max(ring, arrow)


def supersampled(fn, n=4):
    """fn averaged over n x n samples inside each pixel, for smooth edges."""
    def at(x, y):
        total = 0.0
        for i in range(n):
            for j in range(n):
                total += fn(x - 0.5 + (i + 0.5) / n, y - 0.5 + (j + 0.5) / n)
        return total / (n * n)
    return at


IMAGES = (
    ("image0.png", 860, 350, header),
    ("image1.png", 8, 8, tile),
    ("image2.png", 64, 64, supersampled(chevron)),
    ("image3.png", 64, 64, supersampled(strip_arrow)),
)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "images")
    os.makedirs(out, exist_ok=True)
    for name, width, height, fn in IMAGES:
        path = os.path.join(out, name)
        with open(path, "wb") as f:
            f.write(png(width, height, fn))
        print(f"{path}: {width} x {height}")


if __name__ == "__main__":
    main()
