#!/usr/bin/env python3
"""The plug-in's full export under Wine beside `quarvel.exe pack` under Wine on
the same scene. For each size: a generated scene answer (make_scene.py) whose
materials name the textures of bench/package/make_textures.sh; the stand-in
host vorna-stub.exe loads quarvel.dll on a private Xvfb display, types the
package name and presses OK itself (--auto-export) and prints the time from OK
to "Done.", the bar's positions and paints and its own peak memory; then
quarvel.exe packs the same scene, with its output to pipes and on a terminal
(a pseudo-terminal, so that it draws its bar and writes to Wine's console).
The packer's figure is its own count ("Packed ... in N s"); "vs DLL" divides
it by the plug-in's. Each figure is the best of --runs runs. Figures only:
nothing is asserted. Every process started here is ended here.

Besides the sizes, a "level" row packs a real-sized level: 160 textures of
the set in a shared texture folder of --level-files files, the scene naming
them in other letter case than the files have (Wine then searches the folder
for each look-up of such a name).

  bench_plugin.py [--build build/windows-i686] [--work DIR] [--sizes 10,200]
                  [--textures 300] [--level-files 4000] [--runs 3]
                  [--plugin DLL ...] [--exe EXE ...]

More than one --plugin or --exe (say, a build from before a change) runs each
in turn.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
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


def prepare(folder, megabytes, count, textures_dir):
    """The scene answer and the host's install folder, in folder."""
    os.makedirs(folder, exist_ok=True)
    scene = os.path.join(folder, "scene.xml")
    if not os.path.exists(scene):
        subprocess.run([sys.executable, os.path.join(HERE, "make_scene.py"), scene, str(megabytes), str(count)],
                       check=True, stdout=subprocess.DEVNULL)
    install = os.path.join(folder, "install")
    os.makedirs(install, exist_ok=True)
    with open(os.path.join(install, "Vorna.ini"), "w") as ini:
        ini.write("[Dirs]\r\ntexturefiles=%s\\\r\n" % winpath(textures_dir))
    return scene, install


def prepare_level(work, textures_dir, files):
    """A level of 160 textures in a shared folder of files entries: the
    files' names in capitals, the scene's in lower case."""
    folder = os.path.join(work, "level")
    shared = os.path.join(folder, "textures")
    os.makedirs(shared, exist_ok=True)
    count = 160
    for i in range(count):
        name = "tex%d%s" % (i, [".jpg", ".png", ".bmp", ".tga"][i % 4])
        target = os.path.join(shared, name.upper())
        if not os.path.exists(target):
            shutil.copy(os.path.join(textures_dir, name), target)
    for i in range(max(files - count, 0)):
        other = os.path.join(shared, "Other_%05d.dds" % i)
        if not os.path.exists(other):
            open(other, "wb").close()
    return prepare(folder, 2, count, shared)


def run_on_terminal(args, env, timeout):
    """Runs args with stdout and stderr on a pseudo-terminal; returns the
    exit status, what it wrote (terminal controls removed) and the wall time."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    start = time.monotonic()
    process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    output = b""
    deadline = start + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the last writer closed the terminal
                break
            if not chunk:
                break
            output += chunk
    finally:
        if process.poll() is None:
            try:
                process.wait(timeout=max(deadline - time.monotonic(), 1))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        os.close(master)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", output.decode("latin-1")).replace("\r", "")
    return process.returncode, text, time.monotonic() - start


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


def packer(env, exe, scene, install, package, timeout, terminal=False):
    # As for the plug-in: an old package would add its comparisons with every texture.
    if os.path.exists(package):
        os.remove(package)
    args = ["wine", exe, "pack", winpath(scene), "-o", winpath(package), "--install-dir", winpath(install)]
    if terminal:
        code, output, wall = run_on_terminal(args, env, timeout)
    else:
        result, wall = run(args, env, timeout)
        code, output = result.returncode, result.stdout + result.stderr
    # The console may render a blank as a cursor movement.
    found = re.search(r"Packed\s*\S+\s*in\s*([\d.]+)\s*s", output)
    if code != 0 or not found:
        return {"wall": wall, "failed": output.strip().splitlines()[-3:]}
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
    parser.add_argument("--level-files", type=int, default=4000)
    parser.add_argument("--plugin", action="append")
    parser.add_argument("--exe", action="append")
    parser.add_argument("--timeout", type=float, default=3600)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    stub = os.path.join(build, "apps", "vorna_stub", "vorna-stub.exe")
    exes = args.exe or [os.path.join(build, "apps", "quarvel.exe")]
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
        print("%-8s %-32s %10s %10s %9s %9s %11s %11s" % ("answer", "run", "seconds", "vs DLL", "positions",
                                                        "paints", "peak WS MB", "peak priv MB"))
        scenes = []
        for size in [int(s) for s in args.sizes.split(",") if s]:
            scene, install = prepare(os.path.join(work, "scene-%dmb" % size), size, args.textures, textures)
            scenes.append(("%.0f MB" % (os.path.getsize(scene) / 1048576.0), scene, install))
        if args.level_files > 0 and args.textures >= 160:
            scene, install = prepare_level(work, textures, args.level_files)
            scenes.append(("level", scene, install))
        for label, scene, install in scenes:
            package = os.path.join(work, "out.vnp")
            dll_time = None
            for plugin in plugins:
                name = os.path.basename(os.path.dirname(plugin)) + "/" + os.path.basename(plugin)
                exports = [plugin_export(env, stub, plugin, scene, install, package, args.timeout)
                           for _ in range(args.runs)]
                seconds = best(exports, "export")
                if seconds is None:
                    print("%-8s %-32s failed: %s %s" % (label, name, exports[-1].get("box", ""),
                                                        exports[-1].get("failed")))
                    continue
                dll_time = dll_time or seconds
                last = [r for r in exports if "export" in r][-1]
                print("%-8s %-32s %10.3f %10.2fx %9d %9d %11.1f %11.1f" % (
                    label, name, seconds, seconds / dll_time, last.get("positions", 0), last.get("paints", 0),
                    max(r.get("working", 0) for r in exports), max(r.get("private", 0) for r in exports)))
            for exe in exes:
                for terminal in (False, True):
                    name = "%s pack%s" % (os.path.basename(exe), " (terminal)" if terminal else "")
                    if len(exes) > 1:
                        name = os.path.basename(os.path.dirname(os.path.abspath(exe))) + "/" + name
                    packs = [packer(env, exe, scene, install, package, args.timeout, terminal)
                             for _ in range(args.runs)]
                    pack_time = best(packs, "time")
                    if pack_time is None:
                        print("%-8s %-32s failed: %s" % (label, name, packs[-1].get("failed")))
                        continue
                    ratio = "%.2fx" % (pack_time / dll_time) if dll_time else "-"
                    print("%-8s %-32s %10.3f %10s" % (label, name, pack_time, ratio))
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
