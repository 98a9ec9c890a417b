#!/usr/bin/python3
"""Draws the Windows program's icon: the application logo at 16 by 16 pixels, 32 bits each.

Standard library only:
    /usr/bin/python3 scripts/make_icon.py host/win32/resources/app_icon.ico
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_logo  # noqa: E402

SIZE = 16


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "host/win32/resources/app_icon.ico"
    make_logo.SIZE = SIZE
    rows = [[make_logo.pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    # A device-independent bitmap: rows from the bottom up, BGRA, twice the height for the
    # colour image and its 1-bit mask (all zero: the alpha channel says what shows).
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytes(4 * SIZE)  # rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(directory + entry + image)


if __name__ == "__main__":
    main()
