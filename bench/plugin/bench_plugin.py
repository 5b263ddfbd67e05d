#!/usr/bin/env python3
"""The plug-in's full export under Wine beside `quarvel.exe pack` under Wine on
the same scene. For each size: a generated scene answer (make_scene.py) whose
materials name the textures of bench/package/make_textures.sh; the stand-in
host vorna-stub.exe loads quarvel.dll on a private Xvfb display, types the
package name and presses OK itself (--auto-export) and prints the time from OK
to "Done.", the bar's positions and paints and its own peak memory; then
quarvel.exe packs the same scene. Each figure is the best of --runs runs.
Figures only: nothing is asserted. Every process started here is ended here.

  bench_plugin.py [--build build/windows-i686] [--work DIR] [--sizes 10,200]
                  [--textures 300] [--runs 3] [--plugin DLL ...]

More than one --plugin (say, a build from before a change) runs each in turn.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(prefix, display=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    return env


def start_xvfb(work):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or xvfb.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not report its display")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def prepare(work, size, textures_dir, count):
    """The scene answer and the host's install folder for one size."""
    folder = os.path.join(work, "scene-%dmb" % size)
    os.makedirs(folder, exist_ok=True)
    scene = os.path.join(folder, "scene.xml")
    if not os.path.exists(scene):
        subprocess.run([sys.executable, os.path.join(HERE, "make_scene.py"), scene, str(size), str(count)],
                       check=True, stdout=subprocess.DEVNULL)
    install = os.path.join(folder, "install")
    os.makedirs(install, exist_ok=True)
    with open(os.path.join(install, "Vorna.ini"), "w") as ini:
        ini.write("[Dirs]\r\ntexturefiles=%s\\\r\n" % winpath(textures_dir))
    return scene, install


def run(args, env, timeout):
    start = time.monotonic()
    result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace", timeout=timeout)
    return result, time.monotonic() - start


def plugin_export(env, stub, plugin, scene, install, package, timeout):
    if os.path.exists(package):
        os.remove(package)
    result, wall = run(["wine", stub, "--plugin", winpath(plugin), "--scene", winpath(scene), "--install",
                        winpath(install), "--auto-export", winpath(package)], env, timeout)
    out = result.stdout
    figures = {"wall": wall}
    for key, pattern in (("export", r"export: ([\d.]+) s"), ("positions", r"bar positions set: (\d+)"),
                         ("paints", r"bar paints: (\d+)"), ("working", r"peak working set: ([\d.]+) MB"),
                         ("private", r"peak private bytes: ([\d.]+) MB"), ("box", r"box: (.*)")):
        found = re.search(pattern, out)
        if found:
            figures[key] = found.group(1) if key == "box" else float(found.group(1))
    if "export" not in figures:
        figures["failed"] = (out + result.stderr).strip().splitlines()[-3:]
    return figures


def packer(env, exe, scene, install, package, timeout):
    result, wall = run(["wine", exe, "pack", winpath(scene), "-o", winpath(package), "--install-dir",
                        winpath(install)], env, timeout)
    found = re.search(r"Packed .* in ([\d.]+) s", result.stdout)
    if result.returncode != 0 or not found:
        return {"wall": wall, "failed": (result.stdout + result.stderr).strip().splitlines()[-3:]}
    return {"wall": wall, "time": float(found.group(1))}


def best(runs, key):
    values = [r[key] for r in runs if key in r]
    return min(values) if values else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "windows-i686"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-plugin"))
    parser.add_argument("--sizes", default="10,200")
    parser.add_argument("--textures", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--plugin", action="append")
    parser.add_argument("--timeout", type=float, default=3600)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    stub = os.path.join(build, "apps", "vorna_stub", "vorna-stub.exe")
    exe = os.path.join(build, "apps", "quarvel.exe")
    plugins = args.plugin or [os.path.join(build, "src", "plugin", "win32", "quarvel.dll")]
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    textures = os.path.join(work, "textures")
    subprocess.run(["bash", os.path.join(ROOT, "bench", "package", "make_textures.sh"), textures,
                    str(args.textures)], check=True)

    prefix = os.path.join(work, "wineprefix")
    xvfb, display = start_xvfb(work)
    env = wine_env(prefix, display)
    try:
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, timeout=600, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("%-8s %-28s %10s %10s %9s %9s %11s %11s" % ("answer", "run", "seconds", "vs pack", "positions",
                                                        "paints", "peak WS MB", "peak priv MB"))
        for size in [int(s) for s in args.sizes.split(",")]:
            scene, install = prepare(work, size, textures, args.textures)
            megabytes = os.path.getsize(scene) / 1048576.0
            package = os.path.join(work, "out.vnp")
            packs = [packer(env, exe, scene, install, package, args.timeout) for _ in range(args.runs)]
            pack_time = best(packs, "time")
            label = "%.0f MB" % megabytes
            if pack_time is None:
                print("%-8s %-28s failed: %s" % (label, "quarvel.exe pack", packs[-1].get("failed")))
            else:
                print("%-8s %-28s %10.3f %10s" % (label, "quarvel.exe pack", pack_time, "1.00x"))
            for plugin in plugins:
                name = os.path.basename(os.path.dirname(plugin)) + "/" + os.path.basename(plugin)
                exports = [plugin_export(env, stub, plugin, scene, install, package, args.timeout)
                           for _ in range(args.runs)]
                seconds = best(exports, "export")
                if seconds is None:
                    print("%-8s %-28s failed: %s %s" % (label, name, exports[-1].get("box", ""),
                                                        exports[-1].get("failed")))
                    continue
                ratio = "%.2fx" % (seconds / pack_time) if pack_time else "-"
                last = [r for r in exports if "export" in r][-1]
                print("%-8s %-28s %10.3f %10s %9d %9d %11.1f %11.1f" % (
                    label, name, seconds, ratio, last.get("positions", 0), last.get("paints", 0),
                    max(r.get("working", 0) for r in exports), max(r.get("private", 0) for r in exports)))
            sys.stdout.flush()
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
