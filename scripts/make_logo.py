#!/usr/bin/python3
"""Draws the application logo: a green rounded square holding a white paper plane.

Standard library only, so the picture can be remade anywhere:
    /usr/bin/python3 scripts/make_logo.py app/assets/img/logo.png
"""
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis, for smooth edges
RADIUS = 0.22  # corner radius, as a share of the side

TOP = (0x1F, 0x7A, 0x2E)  # gradient from a lighter green at the top...
BOTTOM = (0x14, 0x58, 0x14)  # ...to the window's theme green

# The plane, in units of the side: an arrowhead pointing up and to the right whose notch
# shows the fold; the lower wing is drawn a little translucent so the fold reads.
NOSE = (0.78, 0.22)
WING = (0.19, 0.47)
FOLD = (0.45, 0.55)
TAIL = (0.53, 0.81)
UPPER = [NOSE, WING, FOLD]
LOWER = [NOSE, FOLD, TAIL]
LOWER_OPACITY = 0.78


def inside_rounded_square(x, y):
    r = RADIUS
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def inside_triangle(x, y, tri):
    (ax, ay), (bx, by), (cx, cy) = tri
    d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
    d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
    d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def pixel(px, py):
    """Premultiplied RGBA averaged over the pixel's samples."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / SIZE
            y = (py + (sy + 0.5) / SAMPLES) / SIZE
            if not inside_rounded_square(x, y):
                continue
            green = [TOP[i] + (BOTTOM[i] - TOP[i]) * y for i in range(3)]
            if inside_triangle(x, y, UPPER):
                rgb = (255, 255, 255)
            elif inside_triangle(x, y, LOWER):
                rgb = [g + (255 - g) * LOWER_OPACITY for g in green]
            else:
                rgb = green
            for i in range(3):
                acc[i] += rgb[i]
            acc[3] += 255
    n = SAMPLES * SAMPLES
    alpha = acc[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    # un-premultiply: colour of the covered part, alpha from the coverage
    covered = acc[3] / 255
    return tuple(round(acc[i] / covered) for i in range(3)) + (round(alpha),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "app/assets/img/logo.png"
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row.extend(pixel(x, y))
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
