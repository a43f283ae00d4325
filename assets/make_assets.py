#!/usr/bin/env python3
"""Draws Vurd's own picture, icon and sound: dogs.png, vurd32.png, vurd.svg and kennel.wav.

Uses only the Python standard library, so the files can be made again anywhere:
    python3 assets/make_assets.py [output directory, default: the folder of this script]
Every run gives the same bytes.
"""

import math
import os
import random
import struct
import sys
import wave
import zlib


# ---------------------------------------------------------------------------------------------------------
# PNG writing (palette images)

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_palette_png(path, width, height, palette, pixels, bit_depth=8):
    """pixels: rows of palette indices. bit_depth 8 (256 colours) or 4 (16 colours)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type: none
        if bit_depth == 8:
            raw.extend(row)
        else:
            for x in range(0, width, 2):
                hi = row[x]
                lo = row[x + 1] if x + 1 < width else 0
                raw.append((hi << 4) | lo)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, 3, 0, 0, 0)
    plte = b"".join(struct.pack("BBB", *rgb) for rgb in palette)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(_chunk(b"IHDR", header))
        out.write(_chunk(b"PLTE", plte))
        out.write(_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(_chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------------------
# A tiny palette canvas

class Canvas:
    def __init__(self, width, height, fill=0):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[y][x] = colour

    def ellipse(self, cx, cy, rx, ry, colour):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                dx = (x + 0.5 - cx) / rx
                dy = (y + 0.5 - cy) / ry
                if dx * dx + dy * dy <= 1.0:
                    self.put(x, y, colour)

    def outlined_ellipse(self, cx, cy, rx, ry, colour, line, width=1.5):
        self.ellipse(cx, cy, rx + width, ry + width, line)
        self.ellipse(cx, cy, rx, ry, colour)

    def polygon(self, points, colour):
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            yc = y + 0.5
            xs = []
            for i in range(len(points)):
                (xa, ya), (xb, yb) = points[i], points[(i + 1) % len(points)]
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[0::2], xs[1::2]):
                for x in range(int(math.ceil(a - 0.5)), int(math.floor(b - 0.5)) + 1):
                    self.put(x, y, colour)


class Palette:
    def __init__(self):
        self.colours = []

    def add(self, rgb):
        self.colours.append(tuple(rgb))
        return len(self.colours) - 1

    def ramp(self, start, end, steps):
        first = len(self.colours)
        for i in range(steps):
            t = i / (steps - 1)
            self.add(tuple(round(a + (b - a) * t) for a, b in zip(start, end)))
        return first

    def padded(self, size):
        return self.colours + [(0, 0, 0)] * (size - len(self.colours))


# ---------------------------------------------------------------------------------------------------------
# The picture: two cartoon dogs in front of their kennel

def draw_dog(c, x, y, fur, dark, patch, line, white, black, pink, facing):
    """A sitting cartoon dog; (x, y) is the middle of its feet, facing is -1 (left) or 1 (right)."""
    # tail
    c.outlined_ellipse(x - facing * 24, y - 18, 5, 12, fur, line)
    # body and legs
    c.outlined_ellipse(x, y - 22, 19, 23, fur, line)
    c.ellipse(x + facing * 3, y - 16, 10, 14, patch)
    for dx in (-9, 9):
        c.outlined_ellipse(x + dx, y - 3, 6, 4, fur, line)
    # head
    hx, hy = x + facing * 4, y - 55
    c.outlined_ellipse(hx, hy, 17, 15, fur, line)
    # floppy ears
    c.outlined_ellipse(hx - 15, hy + 2, 5, 11, dark, line)
    c.outlined_ellipse(hx + 15, hy + 2, 5, 11, dark, line)
    # muzzle, nose, tongue
    c.outlined_ellipse(hx + facing * 4, hy + 7, 9, 6, patch, line, 1.0)
    c.ellipse(hx + facing * 6, hy + 3, 3.5, 2.5, black)
    c.outlined_ellipse(hx + facing * 4, hy + 14, 3, 4, pink, line, 1.0)
    # eyes
    for ex in (-6, 6):
        c.ellipse(hx + ex + facing * 2, hy - 4, 4, 4.5, white)
        c.ellipse(hx + ex + facing * 3, hy - 3.5, 2, 2.5, black)
        c.put(int(hx + ex + facing * 3), int(hy - 5), white)


def make_picture(path):
    width, height = 200, 165
    pal = Palette()
    sky = pal.ramp((92, 148, 220), (204, 228, 250), 96)
    grass = pal.ramp((126, 196, 84), (54, 128, 48), 48)
    line = pal.add((40, 28, 22))
    white = pal.add((255, 255, 255))
    black = pal.add((16, 16, 16))
    pink = pal.add((236, 110, 130))
    wood = pal.ramp((196, 120, 60), (140, 78, 36), 8)
    roof = pal.ramp((200, 52, 44), (140, 30, 30), 8)
    doorway = pal.add((52, 34, 26))
    brown = pal.add((196, 138, 76))
    brown_dark = pal.add((132, 84, 44))
    cream = pal.add((246, 226, 186))
    grey = pal.add((70, 70, 78))
    grey_dark = pal.add((36, 36, 42))
    light = pal.add((236, 236, 240))
    sun = pal.ramp((255, 236, 120), (255, 204, 60), 8)
    cloud = pal.add((250, 252, 255))
    bone = pal.add((244, 240, 226))
    bowl = pal.ramp((60, 96, 196), (32, 56, 140), 4)
    assert len(pal.colours) <= 256

    c = Canvas(width, height)
    horizon = 112
    for y in range(horizon):
        c.rect(0, y, width, y + 1, sky + (len(range(96)) - 1) * y // (horizon - 1))
    for y in range(horizon, height):
        c.rect(0, y, width, y + 1, grass + 47 * (y - horizon) // (height - horizon - 1))
    # sun and clouds
    for i in range(8):
        c.ellipse(170, 24, 16 - i * 1.5, 16 - i * 1.5, sun + i)
    for cx, cy in ((30, 22), (44, 18), (56, 24), (104, 34), (116, 30)):
        c.ellipse(cx, cy, 11, 7, cloud)

    # kennel in the back
    kx0, kx1, ky0, ky1 = 60, 140, 62, 122
    for i, x in enumerate(range(kx0, kx1)):
        c.rect(x, ky0, x + 1, ky1, wood + (i // 10) % 2 * 3 + (i % 10 == 0) * 4)
    c.polygon([(kx0 - 8, ky0 + 2), (100, 28), (kx1 + 8, ky0 + 2)], line)
    c.polygon([(kx0 - 5, ky0), (100, 32), (kx1 + 5, ky0)], roof)
    for i in range(1, 5):
        c.rect(100 - 6 * i, 32 + 7 * i, 100 + 6 * i, 33 + 7 * i, roof + 5)
    c.ellipse(100, 104, 20, 26, doorway)
    c.rect(80, 104, 121, ky1, doorway)
    c.rect(kx0, ky1, kx1, ky1 + 2, line)

    # a bone and a bowl on the grass
    c.rect(86, 146, 112, 150, bone)
    for bx in (86, 112):
        c.ellipse(bx, 145, 3, 3, bone)
        c.ellipse(bx, 151, 3, 3, bone)
    c.ellipse(100, 133, 10, 3, bowl + 3)
    c.rect(91, 133, 110, 139, bowl)
    c.ellipse(100, 139, 9.5, 2.5, bowl + 1)

    # the two dogs: Biscuit (brown) on the left, Pepper (black and white) on the right
    draw_dog(c, 40, 150, brown, brown_dark, cream, line, white, black, pink, facing=1)
    draw_dog(c, 160, 150, light, grey_dark, grey, line, white, black, pink, facing=-1)

    write_palette_png(path, width, height, pal.padded(256), c.pixels, bit_depth=8)


# ---------------------------------------------------------------------------------------------------------
# The icon: a dog's head over a padlock, 32 by 32 pixels in 16 colours, and the same shapes as SVG

ICON_COLOURS = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# (kind, geometry, colour index): shapes on a 32 by 32 grid, drawn in order
ICON_SHAPES = [
    ("ellipse", (16, 16, 15.5, 15.5), 4),      # dark blue disc
    ("rect", (9, 17, 23, 29), 0),              # padlock body outline
    ("rect", (10, 18, 22, 28), 11),            # padlock body
    ("ellipse", (16, 22, 2, 2), 0),            # key hole
    ("rect", (15, 22, 17, 26), 0),
    ("ellipse", (16, 12, 9, 8), 0),            # head outline
    ("ellipse", (8, 13, 3, 6), 1),             # ears
    ("ellipse", (24, 13, 3, 6), 1),
    ("ellipse", (16, 12, 8, 7), 3),            # head
    ("ellipse", (13, 10, 1.5, 1.5), 15),       # eyes
    ("ellipse", (19, 10, 1.5, 1.5), 15),
    ("ellipse", (16, 14, 2, 1.5), 0),          # nose
]


def make_icon(png_path, svg_path):
    c = Canvas(32, 32, fill=7)
    for kind, g, colour in ICON_SHAPES:
        if kind == "ellipse":
            c.ellipse(g[0], g[1], g[2], g[3], colour)
        else:
            c.rect(g[0], g[1], g[2], g[3], colour)
    write_palette_png(png_path, 32, 32, ICON_COLOURS, c.pixels, bit_depth=4)

    def hexcolour(i):
        return "#%02x%02x%02x" % ICON_COLOURS[i]

    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
             "  <title>Vurd</title>"]
    for kind, g, colour in ICON_SHAPES:
        if kind == "ellipse":
            parts.append('  <ellipse cx="%g" cy="%g" rx="%g" ry="%g" fill="%s"/>' % (*g, hexcolour(colour)))
        else:
            parts.append('  <rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
                         % (g[0], g[1], g[2] - g[0], g[3] - g[1], hexcolour(colour)))
    parts.append("</svg>")
    with open(svg_path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(parts) + "\n")


# ---------------------------------------------------------------------------------------------------------
# The sound: two synthetic woofs and a small yip, 16-bit mono PCM, well under one second

def make_sound(path):
    rate = 11025
    rng = random.Random(1995)
    samples = [0.0] * int(rate * 0.75)

    def woof(start, length, f_start, f_end, loudness):
        phase = 0.0
        first = int(start * rate)
        count = int(length * rate)
        for n in range(count):
            t = n / count
            freq = f_start + (f_end - f_start) * t
            phase += 2 * math.pi * freq / rate
            envelope = min(1.0, t * 12) * (1 - t) ** 1.5
            tone = math.sin(phase) + 0.5 * math.sin(2 * phase) + 0.25 * math.sin(3 * phase)
            noise = rng.uniform(-1, 1) * 0.35
            samples[first + n] += loudness * envelope * (tone + noise)

    woof(0.02, 0.18, 420, 180, 0.45)
    woof(0.30, 0.20, 380, 160, 0.50)
    woof(0.58, 0.12, 700, 520, 0.30)

    frames = b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767 * 0.8)))) for s in samples)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out_dir, exist_ok=True)
    make_picture(os.path.join(out_dir, "dogs.png"))
    make_icon(os.path.join(out_dir, "vurd32.png"), os.path.join(out_dir, "vurd.svg"))
    make_sound(os.path.join(out_dir, "kennel.wav"))


if __name__ == "__main__":
    main()
