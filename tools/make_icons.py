#!/usr/bin/env python3
"""Draw the Brantix icon and write it as a four-image .ico file.

The artwork is a dark-blue rounded square with a white arrow that rises,
bends and jumps to the right (the branch taken), while a faint line goes on
straight up (the path not taken).  Shapes are described on a 16-unit grid
and sampled several times per pixel, so every size gets smooth edges.

Usage: python3 tools/make_icons.py [OUTPUT.ico]   (default: res/brantix.ico)
Only the standard library is used and the output is the same on every run.
"""

import math
import os
import struct
import sys

SIZES = (16, 24, 32, 48)
SUPERSAMPLE = 8  # samples per pixel along each axis

# Colours as (r, g, b).
BG_TOP = (46, 96, 186)
BG_BOTTOM = (14, 38, 104)
ARROW = (255, 255, 255)
NOT_TAKEN = (132, 170, 236)


def _in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    dx = x - cx
    dy = y - cy
    return dx * dx + dy * dy <= r * r


def _near_segment(x, y, ax, ay, bx, by, half):
    # Flat ends: only the band alongside the segment counts.
    vx = bx - ax
    vy = by - ay
    length2 = vx * vx + vy * vy
    t = ((x - ax) * vx + (y - ay) * vy) / length2
    if t < 0.0 or t > 1.0:
        return False
    px = ax + t * vx - x
    py = ay + t * vy - y
    return px * px + py * py <= half * half


def _in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    d1 = side(a, b)
    d2 = side(b, c)
    d3 = side(c, a)
    has_neg = d1 < 0 or d2 < 0 or d3 < 0
    has_pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_neg and has_pos)


class Artwork:
    """The icon geometry on a 16x16 unit grid, y pointing down."""

    STEM_X = 5.0
    STEM_BOTTOM = 13.0
    FORK_Y = 10.0       # where the taken path starts to curve away
    BEND_R = 3.0        # radius of that curve
    HEAD_BASE_X = 10.0
    HEAD_TIP_X = 14.5
    HEAD_HALF = 3.5     # half height of the arrowhead
    GAP = 0.75          # clear space between the two paths

    def __init__(self, size):
        self.size = size
        unit = size / 16.0
        self.unit = unit
        snap = self.snap
        # Stroke widths in whole pixels, at least two so 16x16 stays legible.
        stroke = max(2, int(round(2.0 * unit)))
        thin = stroke if size < 32 else 2 * int(round(0.6 * unit))
        self.half = stroke / 2.0 / unit
        self.thin = thin / 2.0 / unit
        margin = snap(1.0)
        self.box = (margin, margin, 16.0 - margin, 16.0 - margin)
        self.radius = 3.2
        # Centre the strokes so that both of their edges fall on pixel edges.
        left = int(round(self.STEM_X * unit - stroke / 2.0))
        self.stem_x = (left + stroke / 2.0) / unit
        top = int(round((self.FORK_Y - self.BEND_R) * unit - stroke / 2.0))
        self.arm_y = (top + stroke / 2.0) / unit
        self.fork_y = self.arm_y + self.BEND_R
        self.bottom = snap(self.STEM_BOTTOM)
        self.gap = snap(self.GAP)

    def snap(self, v):
        # Land edges on pixel boundaries so small sizes stay crisp.
        return round(v * self.unit) / self.unit

    def in_background(self, x, y):
        x0, y0, x1, y1 = self.box
        return _in_rounded_rect(x, y, x0, y0, x1, y1, self.radius)

    def in_arrow(self, x, y, grow=0.0):
        sx = self.stem_x
        h = self.half + grow
        # Rising stem.
        if _near_segment(x, y, sx, self.bottom + grow, sx, self.fork_y, h):
            return True
        # Quarter turn from going up to going right.
        cx = sx + self.BEND_R
        cy = self.fork_y
        if x <= cx and y <= cy:
            d = math.sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy))
            if abs(d - self.BEND_R) <= h:
                return True
        # Arm towards the head (overlaps the head base a little).
        if _near_segment(x, y, cx - 0.01, self.arm_y,
                         self.HEAD_BASE_X + 0.5, self.arm_y, h):
            return True
        g = grow * 1.5
        return _in_triangle(
            x, y,
            (self.HEAD_BASE_X - grow, self.arm_y - self.HEAD_HALF - g),
            (self.HEAD_TIP_X + g, self.arm_y),
            (self.HEAD_BASE_X - grow, self.arm_y + self.HEAD_HALF + g),
        )

    def in_not_taken(self, x, y):
        # The fall-through path: straight on, ending in a small head.
        sx = self.stem_x
        tip = self.box[1] + 0.75
        base = tip + 2.25
        if _in_triangle(x, y, (sx - 2.0, base), (sx, tip), (sx + 2.0, base)):
            return not self.in_arrow(x, y, self.gap)
        if _near_segment(x, y, sx, self.fork_y, sx, base + 0.25, self.thin):
            return not self.in_arrow(x, y, self.gap)
        return False

    def background_colour(self, y):
        t = min(max(y / 16.0, 0.0), 1.0)
        return tuple(a + (b - a) * t for a, b in zip(BG_TOP, BG_BOTTOM))

    def sample(self, x, y):
        """Colour and opacity at one point, as (r, g, b, a) in 0..1 alpha."""
        if not self.in_background(x, y):
            return (0.0, 0.0, 0.0, 0.0)
        if self.in_arrow(x, y):
            r, g, b = ARROW
        elif self.in_not_taken(x, y):
            r, g, b = NOT_TAKEN
        else:
            r, g, b = self.background_colour(y)
        return (r, g, b, 1.0)


def render(size):
    """Return rows (top row first) of (r, g, b, a) byte tuples."""
    art = Artwork(size)
    ss = SUPERSAMPLE
    count = ss * ss
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            sr = sg = sb = sa = 0.0
            for j in range(ss):
                y = (py + (j + 0.5) / ss) / art.unit
                for i in range(ss):
                    x = (px + (i + 0.5) / ss) / art.unit
                    r, g, b, a = art.sample(x, y)
                    sr += r * a
                    sg += g * a
                    sb += b * a
                    sa += a
            if sa == 0.0:
                row.append((0, 0, 0, 0))
                continue
            # Icon DIBs hold straight (not premultiplied) colour.
            alpha = int(round(255.0 * sa / count))
            row.append((
                min(255, int(round(sr / sa))),
                min(255, int(round(sg / sa))),
                min(255, int(round(sb / sa))),
                alpha,
            ))
        rows.append(row)
    return rows


def icon_dib(size, rows):
    """Encode one image as a 32-bpp icon DIB with its AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIBs are stored bottom-up
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x >> 3] |= 0x80 >> (x & 7)
        mask += bits
    header = struct.pack(
        "<IiiHHIIiiII",
        40,             # biSize
        size,           # biWidth
        size * 2,       # biHeight: colour image plus mask
        1,              # biPlanes
        32,             # biBitCount
        0,              # biCompression: BI_RGB
        len(pixels) + len(mask),  # biSizeImage
        0, 0,           # resolution
        0, 0,           # no colour table
    )
    return header + bytes(pixels) + bytes(mask)


def build_ico(sizes=SIZES):
    images = [icon_dib(n, render(n)) for n in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack(
            "<BBBBHHII",
            n % 256, n % 256,  # 256 would be stored as 0
            0, 0,              # colour count, reserved
            1, 32,             # planes, bits per pixel
            len(data), offset,
        )
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_icons.py [OUTPUT.ico]\n")
        return 2
    if len(argv) == 2:
        path = argv[1]
    else:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        path = os.path.join(root, "res", "brantix.ico")
    data = build_ico()
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
