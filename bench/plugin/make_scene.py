#!/usr/bin/env python3
"""Writes a scene answer of about SIZE megabytes in the host's vocabulary (CR LF
line breaks, two-space indentation, as the host answers): settings, COUNT
materials that each name one texture tex<i>.jpg/.png/.bmp/.tga (the names
bench/package/make_textures.sh makes), meshes of 1000 vertices and 2000
triangles with two UV sets until the size is reached, and a few lights.

  make_scene.py OUT.xml SIZE_MB [COUNT]
"""
import random
import sys

EXTENSIONS = [".jpg", ".png", ".bmp", ".tga"]


def texture_name(i):
    return "tex%d%s" % (i, EXTENSIONS[i % 4])


def write_scene(path, megabytes, textures):
    target = int(megabytes * 1048576)
    rng = random.Random(12345)
    written = 0
    with open(path, "w", newline="", encoding="latin-1") as out:
        def put(text):
            nonlocal written
            out.write(text)
            written += len(text)

        put('<answer version="1.6">\r\n'
            '  <settings name="Bench" author="bench" comments="generated" shadowOpacity="75">\r\n'
            '    <ambient r="40" g="40" b="40" />\r\n  </settings>\r\n  <materials>\r\n'
            '    <category name="Bench">\r\n')
        for i in range(textures):
            put('      <material id="%d" name="Material %d" used="true">\r\n'
                '        <layer type="texture" blend="replace">\r\n'
                '          <texture file="%s" />\r\n        </layer>\r\n'
                '        <layer type="color" blend="modulate">\r\n'
                '          <color r="200" g="100" b="50" a="255" />\r\n        </layer>\r\n'
                '      </material>\r\n' % (i + 1, i, texture_name(i)))
        put('    </category>\r\n  </materials>\r\n  <primitives>\r\n')
        materials = max(textures, 1)
        p = 0
        while written < target:
            lines = ['    <primitive id="%d" name="Mesh %d" type="userdefined" visible="true" snap="none" '
                     'autoUV="false">\r\n      <vertices>\r\n' % (p + 1, p)]
            for v in range(1000):
                lines.append('        <vertex id="%d" x="%.3f" y="%.3f" z="%.2f" />\r\n'
                             % (v, rng.uniform(-500, 500), rng.uniform(0, 500), rng.uniform(-5, 5)))
            lines.append('      </vertices>\r\n      <polygons>\r\n')
            for g in range(2000):
                lines.append('        <poly mid="%d">\r\n' % (rng.randrange(materials) + 1))
                for _ in range(3):
                    lines.append('          <vertex vid="%d" u0="%.4f" v0="%.4f" u1="%.3f" v1="%.3f" />\r\n'
                                 % (rng.randrange(1000), rng.random(), rng.random(), rng.uniform(0, 4),
                                    rng.uniform(0, 4)))
                lines.append('        </poly>\r\n')
            lines.append('      </polygons>\r\n    </primitive>\r\n')
            put("".join(lines))
            p += 1
        put('  </primitives>\r\n  <lights>\r\n')
        for l in range(20):
            put('    <light id="%d" type="point" name="Light %d" range="1000" active="true" intensity="100">\r\n'
                '      <diffuse r="255" g="255" b="255" />\r\n      <position x="%d" y="10" z="0" />\r\n'
                '    </light>\r\n' % (l + 1, l, l * 10))
        put('  </lights>\r\n</answer>\r\n')
    return written


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    size = write_scene(sys.argv[1], float(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 100)
    print("%s: %.1f MB" % (sys.argv[1], size / 1048576.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
