#!/usr/bin/env python3
"""Times quarvel report on a package of the stress shape (718 textures of
mixed sizes, JPEG, PNG, BMP and TGA, and the scene document: 719 entries)
with 1, 4 and all workers, beside quarvel verify and unzip -t reading the same
package; then opens the page in Debian's chromium, and a report of 10,000
small textures too, with the time a filter and a sort take. Figures only:
nothing is asserted. Each time is the best of three.

Needs the linux build and the browser tests' node_modules
(tests/report/browser: npm ci); ImageMagick makes the textures once.
Usage: bench_report.py [DATA_DIR]   (default: build/linux/bench-data/report)
"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
quarvel = os.path.join(root, "build/linux/apps/quarvel")
data = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/linux/bench-data/report"))
sys.path.insert(0, os.path.join(root, "tests/report/browser"))
import make_inputs  # noqa: E402


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def best(command, times=3):
    seconds = []
    for _ in range(times):
        start = time.perf_counter()
        run(*command)
        seconds.append(time.perf_counter() - start)
    return min(seconds)


def stress_scene(folder, count=718):
    textures = os.path.join(folder, "Textures")
    run("bash", os.path.join(root, "bench/package/make_textures.sh"), textures, str(count), "mixed")
    names = sorted((n for n in os.listdir(textures) if n.startswith("tex")), key=lambda n: int(n[3:].split(".")[0]))
    with open(os.path.join(folder, "Vorna.ini"), "w") as ini:
        ini.write("[Dirs]\ntexturefiles=Textures\\\n")
    with open(os.path.join(folder, "scene.xml"), "w") as scene:
        scene.write('<answer version="1.6">\n  <settings name="Stress" author="bench" comments="" shadowOpacity="60">\n'
                    '    <ambient r="64" g="64" b="80" />\n  </settings>\n  <materials>\n    <category name="All">\n')
        for i, name in enumerate(names):
            scene.write('      <material id="%d" name="m%d" used="true">\n        <layer type="texture" blend="replace">\n'
                        '          <texture file="%s" />\n        </layer>\n      </material>\n' % (i + 1, i, name))
        scene.write("    </category>\n  </materials>\n</answer>\n")


def main():
    os.makedirs(data, exist_ok=True)
    stress = os.path.join(data, "stress")
    stress_scene(stress)
    package = os.path.join(data, "stress.vnp")
    run(quarvel, "pack", os.path.join(stress, "scene.xml"), "-o", package, "--mtime=0", "-q")
    entries = len(subprocess.run([quarvel, "list", package], check=True, capture_output=True, text=True)
                  .stdout.splitlines()) - 5
    mb = os.path.getsize(package) / 1e6
    page = os.path.join(data, "stress.html")
    cores = os.cpu_count()
    print("report of a package of %d entries, %.1f MB (best of 3, seconds):" % (entries, mb))
    for jobs in (1, 4, cores):
        print("  quarvel report -j%-3d %6.2f" % (jobs, best([quarvel, "report", "-q", "-j%d" % jobs, package, "-o", page])))
    print("  quarvel report --json %5.2f   (all workers)" % best(["sh", "-c", "'%s' report --json '%s' >/dev/null" % (quarvel, package)]))
    print("  quarvel verify       %6.2f   (peer: reads and inflates every entry, one worker)" % best([quarvel, "verify", "-q", package]))
    print("  unzip -t             %6.2f   (peer)" % best(["unzip", "-tqq", package]))
    print("  page: %.1f MB" % (os.path.getsize(page) / 1e6))

    small = os.path.join(data, "small")
    if not os.path.exists(os.path.join(small, "scene.xml")):
        make_inputs.make_scene(small, 10000)
    small_package = os.path.join(data, "small.vnp")
    run(quarvel, "pack", os.path.join(small, "scene.xml"), "-o", small_package, "--mtime=0", "-q")
    small_page = os.path.join(data, "small.html")
    seconds = best([quarvel, "report", "-q", small_package, "-o", small_page])
    print("report of 10,001 entries: %.2f s, page %.1f MB" % (seconds, os.path.getsize(small_page) / 1e6))

    print("\nheadless chromium (best of 3, milliseconds):")
    print("  page          rows  first rows  every row  ready (driver)  filter  sort by size")
    out = subprocess.run(["node", os.path.join(here, "open_page.mjs"), "3", page, small_page],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, rows, shown, built, opened, filtered, sort = line.split("\t")
        print("  %-12s %5s %11s %10s %15s %7s %13s" % (name, rows, shown, built, opened, filtered, sort))


if __name__ == "__main__":
    main()
