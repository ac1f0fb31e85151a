#!/usr/bin/env python3
"""Checks the exes' icon: check-ico.py ICO RSVG_CONVERT ICON_DIR

The .ico holds 16, 24, 32, 48, 64 and 256 px images; 16 and 24 are the small
drawings (velorn-16.svg, velorn-24.svg) and the larger ones velorn.svg, each
compared with a rendering made here by the same rsvg-convert, so no stored
image goes stale when librsvg changes."""
import os
import struct
import subprocess
import sys
import tempfile


def entries(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        sys.exit("FAIL: not an icon file")
    images = {}
    for i in range(count):
        w, _h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images[w or 256] = data[offset:offset + size]
    return images


def render(rsvg, svg, size, tmp):
    out = os.path.join(tmp, f"{size}-{os.path.basename(svg)}.png")
    subprocess.run([rsvg, "-w", str(size), "-h", str(size), "-o", out, svg], check=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    ico, rsvg, icons = sys.argv[1:4]
    with open(ico, "rb") as f:
        images = entries(f.read())
    failed = False
    if sorted(images) != [16, 24, 32, 48, 64, 256]:
        print(f"FAIL: the icon holds {sorted(images)} px")
        failed = True
    with tempfile.TemporaryDirectory() as tmp:
        for size, image in sorted(images.items()):
            svg = f"velorn-{size}.svg" if size < 32 else "velorn.svg"
            if image != render(rsvg, os.path.join(icons, svg), size, tmp):
                print(f"FAIL: the {size} px image is not {svg}")
                failed = True
            elif size < 32 and image == render(rsvg, os.path.join(icons, "velorn.svg"), size, tmp):
                print(f"FAIL: the small drawing at {size} px is the full one")
                failed = True
            else:
                print(f"{size} px: {svg}")
    sys.exit(1 if failed else 0)


main()
