#!/usr/bin/env python3
"""Makes the inputs of the browser tests of quarvel report in OUT:

  big/        a scene of COUNT materials, each with its own texture (PNG and
              TGA of many sizes, some not powers of two, some with an alpha
              channel that is opaque everywhere, a few the same bytes), to be
              packed by quarvel;
  hostile.vnp a package whose entry names are hostile to HTML and to script
              (tags, "</script>", "<!--", quotes, ampersands, controls, line
              separators, bytes that are not UTF-8), written by hand as a
              stored zip.

Usage: make_inputs.py OUT [COUNT]
"""
import os
import struct
import sys
import zlib


def png(width, height, alpha=None, seed=0):
    """An 8-bit PNG: RGB, or RGBA with every alpha at the given value."""
    channels = 3 if alpha is None else 4
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            v = (x * 5 + y * 3 + seed * 11) & 255
            # The first pixel carries the seed, so that no two seeds give the same bytes.
            rows += bytes((seed & 255, seed >> 8 & 255, 0) if x == y == 0 else (v, (v + seed) & 255, (v * 7) & 255))
            if alpha is not None:
                rows.append(alpha)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if channels == 4 else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")


def tga(width, height, seed=0):
    """An uncompressed 24-bit TGA of noise-like bytes (it deflates a little)."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    state = seed * 2654435761 & 0xFFFFFFFF
    pixels = bytearray()
    for _ in range(width * height):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        pixels += bytes(((state >> 8) & 255, (state >> 16) & 63, 40))
    return header + bytes(pixels)


def make_scene(folder, count):
    os.makedirs(os.path.join(folder, "Textures"), exist_ok=True)
    with open(os.path.join(folder, "Vorna.ini"), "w") as ini:
        ini.write("[Dirs]\ntexturefiles=Textures\\\n")
    materials = []
    for i in range(count):
        side = (8, 16, 24, 32, 48, 64, 100, 128)[i % 8]
        if i % 10 == 9:
            name, data = "tex%04d.tga" % i, tga(side, side, i)
        elif i % 7 == 3:
            name, data = "tex%04d.png" % i, png(side, side // 2 or 1, alpha=255, seed=i)
        elif i % 50 == 25:
            name, data = "copy%04d.png" % i, png(16, 16, seed=1)  # the same bytes each time
        else:
            name, data = "tex%04d.png" % i, png(side, side, seed=i)
        folder_name = ("walls", "floors", "props", "sky")[i % 4]
        name = folder_name + "\\" + name
        path = os.path.join(folder, "Textures", *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        materials.append(
            '      <material id="%d" name="Material %d" used="true">\n'
            '        <layer type="texture" blend="replace">\n'
            '          <texture file="%s" />\n'
            "        </layer>\n"
            "      </material>\n" % (i + 1, i, name))
    with open(os.path.join(folder, "scene.xml"), "w") as scene:
        scene.write('<answer version="1.6">\n'
                    '  <settings name="Big" author="tests" comments="" shadowOpacity="60">\n'
                    '    <ambient r="64" g="64" b="80" />\n  </settings>\n'
                    '  <materials>\n    <category name="All">\n')
        scene.write("".join(materials))
        scene.write("    </category>\n  </materials>\n</answer>\n")


HOSTILE_NAMES = [
    b'Textures/<img src=x onerror="window.__pwned=1">.png',
    b"Textures/</script><script>window.__pwned=2</script>.png",
    b"Textures/<!--<script>window.__pwned=3</script>.png",
    b"Textures/a&amp;b \"double\" 'single' &lt;.png",
    b"Textures/ctrl\x01\x07\x1b[31m\x7f.png",
    b"Textures/not utf-8 \xff\xfe\xc3(.png",
    "Textures/line\u2028separator\u2029.png".encode("utf-8"),
    b"Textures/${window.__pwned=4}`.png",
    b"Textures/javascript:window.__pwned=5.png",
]


def stored_zip(path, entries):
    """A zip of stored entries with exactly the given name bytes."""
    body = bytearray()
    directory = bytearray()
    for name, data in entries:
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0)
        body += name + data
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                                 len(name), 0, 0, 0, 0, 0, offset)
        directory += name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    with open(path, "wb") as f:
        f.write(bytes(body) + bytes(directory) + end)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    make_scene(os.path.join(out, "big"), count)
    stored_zip(os.path.join(out, "hostile.vnp"),
               [(name, png(8 + i, 8, seed=i)) for i, name in enumerate(HOSTILE_NAMES)])


if __name__ == "__main__":
    main()
