#!/usr/bin/env python3
"""Drives the plug-in's export dialog the way a person would: the stand-in host
vorna-stub.exe runs under Wine on a private Xvfb display, xdotool types and
presses keys, and the stub's window snapshots (--dump) tell what the windows
show. Every wait polls with a deadline; every process started here is ended
here (the stub, the Wine server of the prefix, the X server).

  gui_test.py setup --prefix DIR
  gui_test.py exec --prefix DIR --program EXE      (a console test program under Wine)
  gui_test.py packer_spelling --prefix DIR --program QUARVEL.EXE --samples DIR --work DIR
  gui_test.py CASE --prefix DIR --stub EXE --plugin DLL --samples DIR --work DIR
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

WAIT = float(os.environ.get("QUARVEL_GUI_WAIT", "90"))  # seconds for any one thing to happen
TEXTURES = ["Brick.bmp", "crest.png", "gold.png", "keep_lightmap.png", "oak.tga", "stone.jpg"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wine_env(prefix, display=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    return env


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(what, probe, timeout=WAIT, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def setup_prefix(prefix):
    """Creates the Wine prefix once; later runs find it ready. Drive R: is a
    folder of the prefix that Wine reports as removable media."""
    marker = os.path.join(prefix, ".quarvel-ready")
    if os.path.exists(marker):
        return
    shutil.rmtree(prefix, ignore_errors=True)
    env = wine_env(prefix)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["wineboot", "-i"], env=env, timeout=600, check=True, **quiet)
        media = os.path.join(prefix, "removable-media")
        os.makedirs(media, exist_ok=True)
        os.symlink(media, os.path.join(prefix, "dosdevices", "r:"))
        subprocess.run(["wine", "reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", "r:", "/d", "floppy", "/f"],
                       env=env, timeout=300, check=True, **quiet)
        subprocess.run(["wineserver", "-w"], env=env, timeout=600)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)
    open(marker, "w").close()


def exec_program(prefix, program):
    """Runs a console test program under Wine and ends the prefix's server after it."""
    env = wine_env(prefix)
    try:
        result = subprocess.run(["wine", program], env=env, stdin=subprocess.DEVNULL, timeout=WAIT * 3)
        return result.returncode
    except subprocess.TimeoutExpired:
        print("FAIL: %s did not end" % program)
        return 1
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)


def packer_spelling(prefix, program, samples, work):
    """quarvel.exe with a texture named in other letter case than its file:
    the plan names the file as the folder spells it (so that Wine need not
    search the folder again), -v says so, the entry keeps the scene's name."""
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "castle")
    shutil.copytree(samples, folder)
    os.rename(os.path.join(folder, "Textures", "oak.tga"), os.path.join(folder, "Textures", "OAK.TGA"))
    env = wine_env(prefix)
    scene, package = winpath(os.path.join(folder, "scene.xml")), os.path.join(work, "castle.vnp")
    spelt = winpath(os.path.join(folder, "Textures", "OAK.TGA"))
    try:
        checked = subprocess.run(["wine", program, "check", scene, "--json"], env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, errors="replace", timeout=WAIT)
        check(checked.returncode == 0, "check failed:\n" + checked.stdout + checked.stderr)
        sources = {e["name"]: e["source"] for e in json.loads(checked.stdout)["entries"]}
        check(sources.get("Textures/oak.tga") == spelt, "the plan's sources: %s" % sources)
        packed = subprocess.run(["wine", program, "pack", scene, "-o", winpath(package), "-v"], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                                timeout=WAIT)
        check(packed.returncode == 0, "pack failed:\n" + packed.stdout + packed.stderr)
        matched = [line for line in packed.stdout.splitlines() if line.startswith("matched:")]
        check(matched == ["matched: oak.tga as %s (letter case ignored)" % spelt], "pack -v said %s" % matched)
        with zipfile.ZipFile(package) as archive:
            check(archive.read("Textures/oak.tga") == open(os.path.join(folder, "Textures", "OAK.TGA"), "rb").read(),
                  "the entry does not hold the file")
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)
    print("passed: packer_spelling")
    return 0


class Session:
    """A private X server and the Wine prefix, torn down on every path."""

    def __init__(self, prefix, work, screen="1024x768x24"):
        self.prefix = prefix
        self.work = work
        self.screen = screen
        self.xvfb = None
        self.stubs = []
        self.display = None

    def __enter__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen,
                                      "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise Failure("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb did not report its display")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.env = wine_env(self.prefix, self.display)
        return self

    def __exit__(self, *exc):
        for stub in self.stubs:
            stub.stop()
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        return False

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        return result.stdout.strip() if result.returncode == 0 else ""

    def x_window(self, title):
        """The X window of a top-level Wine window with exactly this title."""
        found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
        return found.split()[0] if found else ""

    def keys(self, title, *keys):
        window = wait_for("the X window " + title, lambda: self.x_window(title))
        self.xdotool("windowfocus", window)
        time.sleep(0.2)
        self.xdotool("key", "--delay", "60", *keys)

    def type(self, title, text):
        window = wait_for("the X window " + title, lambda: self.x_window(title))
        self.xdotool("windowfocus", window)
        time.sleep(0.2)
        self.xdotool("type", "--delay", "30", text)

    def screenshot(self, png, client):
        """The screen's pixels in client = [x, y, width, height]."""
        x, y, width, height = client
        raw = os.path.join(self.work, "screen.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-display", self.display, "-out", raw], check=True, timeout=30)
        subprocess.run(["convert", raw, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", png],
                       check=True, timeout=60)
        os.remove(raw)

    def window_shot(self, png, title):
        """One X window's own pixels (a box saves what lies under it, so the root shows that)."""
        window = wait_for("the X window " + title, lambda: self.x_window(title))
        raw = os.path.join(self.work, "window.xwd")
        subprocess.run(["xwd", "-id", window, "-silent", "-display", self.display, "-out", raw], check=True,
                       timeout=30)
        subprocess.run(["convert", raw, png], check=True, timeout=60)
        os.remove(raw)


class Stub:
    """One run of vorna-stub.exe with its window snapshots."""

    def __init__(self, session, case, extra=()):
        self.session = session
        self.dump = os.path.join(case.work, "windows-%d.jsonl" % len(session.stubs))
        self.out = os.path.join(case.work, "stub-%d.out" % len(session.stubs))
        if os.path.exists(self.dump):
            os.remove(self.dump)
        args = ["wine", case.stub, "--plugin", winpath(case.plugin), "--scene", winpath(case.scene),
                "--install", winpath(case.install), "--dump", winpath(self.dump), *extra]
        self.process = subprocess.Popen(args, env=session.env, cwd=case.work, stdin=subprocess.DEVNULL,
                                        stdout=open(self.out, "w"), stderr=subprocess.STDOUT)
        session.stubs.append(self)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def windows(self):
        try:
            with open(self.dump, encoding="latin-1") as snapshot:
                return [json.loads(line) for line in snapshot if line.strip()]
        except (OSError, ValueError):
            return []

    def window(self, title, cls="#32770"):
        for window in self.windows():
            if window["title"] == title and window["class"] == cls:
                return window
        return None

    def wait_window(self, title, cls="#32770"):
        return wait_for("window " + title, lambda: self.window(title, cls))

    def wait_gone(self, title):
        wait_for("window %s to close" % title, lambda: self.window(title) is None)

    def control(self, window, control_id):
        for control in window["controls"]:
            if control["id"] == control_id:
                return control
        raise Failure("no control %d in %s" % (control_id, window["title"]))

    def wait_control(self, title, control_id, what, test, timeout=WAIT):
        def probe():
            window = self.window(title)
            return window if window and test(self.control(window, control_id)) else None
        return wait_for(what, probe, timeout)

    def finish(self):
        try:
            code = self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the stand-in host did not end")
        output = open(self.out, encoding="latin-1").read()
        check(code == 0, "the stand-in host ended with %d:\n%s" % (code, output))
        check("PluginExecute returned" in output, "PluginExecute did not return:\n" + output)
        return output


# Control identifiers of the dialog.
HEADER, GROUP, LABEL_FILENAME, LABEL_MATERIALS = 100, 101, 102, 103
FILENAME, BROWSE, MATERIALS, OK, CANCEL, PROGRESS, STATUS = 110, 111, 112, 1, 2, 120, 121


class Case:
    def __init__(self, args):
        self.stub = args.stub
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # The settings file lives beside the library: each case gets its own copy.
        self.plugin = os.path.join(self.work, "plugin", "quarvel.dll")
        os.makedirs(os.path.dirname(self.plugin))
        shutil.copy(args.plugin, self.plugin)
        self.settings = os.path.join(self.work, "plugin", "quarvel.ini")
        self.scene = os.path.join(args.samples, "scene.xml")
        self.install = os.path.join(self.work, "install")
        self.textures = os.path.join(self.work, "textures")
        shutil.copytree(os.path.join(args.samples, "Textures"), self.textures)
        os.makedirs(self.install)
        with open(os.path.join(self.install, "Vorna.ini"), "w") as ini:
            ini.write("[Dirs]\r\ntexturefiles=%s\\\r\n" % winpath(self.textures))
        self.package = os.path.join(self.work, "out", "castle.vnp")
        os.makedirs(os.path.dirname(self.package))


def check_layout(stub, dialog):
    """Positions and sizes in client pixels, texts, order and initial state."""
    x, y, width, height = dialog["client"]
    check([width, height] == [594, 227], "client area %s" % [width, height])
    check(abs(x + width // 2 - 512) <= 4 and abs(y + height // 2 - 384) <= 24, "not centred: %s" % dialog["client"])
    main = stub.window("Vorna stand-in host", "VornaStandInMain")
    check(main is not None and dialog["owner"] == main["handle"], "the dialog is not owned by the host window")
    check(not main["enabled"], "the host window is not disabled while the dialog runs")
    expected = [
        (HEADER, "Static", "", [0, 0, 594, 74]),
        (GROUP, "Button", "  Package Export  ", [4, 80, 585, 89]),
        (LABEL_FILENAME, "Static", "Filename", [12, 104, None, None]),
        (LABEL_MATERIALS, "Static", "Materials", [12, 136, None, None]),
        (FILENAME, "Edit", "", [92, 101, 465, 19]),
        (BROWSE, "Button", "...", [560, 101, 21, 19]),
        (MATERIALS, "ComboBox", "Export used materials", [92, 133, 169, 21]),
        (OK, "Button", "OK", [434, 176, 75, 25]),
        (CANCEL, "Button", "Cancel", [514, 176, 75, 25]),
        (PROGRESS, "msctls_progress32", "", [0, 208, 594, 19]),
    ]
    for control_id, cls, text, rect in expected:
        control = stub.control(dialog, control_id)
        check(control["class"].lower() == cls.lower(), "control %d is a %s" % (control_id, control["class"]))
        check(control["text"] == text, "control %d reads %r" % (control_id, control["text"]))
        for got, want in zip(control["rect"], rect):
            check(want is None or got == want, "control %d at %s, expected %s" % (control_id, control["rect"], rect))
    for label in (LABEL_FILENAME, LABEL_MATERIALS):
        width, height = stub.control(dialog, label)["rect"][2:]
        check(10 < width < 80 and 8 < height < 20, "label %d is not sized to its text" % label)
    # "MS Sans Serif" 8 point at 96 dpi is 11 pixels high; the status line in bold.
    for control in dialog["controls"]:
        face, size, weight = control.get("font", ["", 0, 0])
        bold = control["id"] == STATUS
        check(face == "MS Sans Serif" and abs(size) == 11 and (weight >= 700) == bold,
              "control %d font %s" % (control["id"], control.get("font")))
    status = stub.control(dialog, STATUS)
    check(status["parent_id"] == PROGRESS and status["rect"][:2] == [3, 210], "status label %s" % status)
    combo = stub.control(dialog, MATERIALS)
    check(combo["items"] == ["Export all materials", "Export used materials"], "list items %s" % combo["items"])
    check(combo["selected"] == 1, "list choice %d without settings" % combo["selected"])
    progress = stub.control(dialog, PROGRESS)
    check(progress["bar_color"] == 0xBBBBBB, "bar colour %06x" % progress["bar_color"])
    check(stub.control(dialog, FILENAME)["focus"], "the edit has no focus")
    check(stub.control(dialog, OK)["style"] & 0xF == 1, "OK is not the default button")
    # Keyboard order: creation order of the tab stops.
    order = [c["id"] for c in dialog["controls"] if c["style"] & 0x00010000 and c["parent_id"] == 0]
    check(order == [FILENAME, BROWSE, MATERIALS, OK, CANCEL], "keyboard order %s" % order)


def pixel(png, x, y):
    text = subprocess.run(["convert", png, "-format", "%%[fx:int(255*p{%d,%d}.r)] %%[fx:int(255*p{%d,%d}.g)] "
                           "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                          capture_output=True, text=True, check=True).stdout.split()
    return [int(v) for v in text]


def pixels(png, x, y, width, height):
    """The RGB values of a rectangle of the picture."""
    text = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                           "-depth", "8", "txt:-"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in text.splitlines()[1:]:
        values = line.split("(", 1)[1].split(")", 1)[0].split(",")
        found.append(tuple(int(float(v)) for v in values[:3]))
    return found


def check_screenshot(session, png, dialog):
    session.screenshot(png, dialog["client"])
    info = subprocess.run(["convert", png, "-format", "%w %h %k %[fx:standard_deviation]", "info:"],
                          capture_output=True, text=True, check=True).stdout.split()
    width, height, colours, deviation = int(info[0]), int(info[1]), int(info[2]), float(info[3])
    check((width, height) == (594, 227), "screenshot of %dx%d" % (width, height))
    check(colours > 64 and deviation > 0.05, "screenshot looks blank (%d colours, deviation %.3f)" % (colours, deviation))

    red, green, blue = pixel(png, 6, 6)
    check(blue > red + 40, "the banner is not drawn (top left %s)" % [red, green, blue])
    # The rotated caption: dark strokes in the strip at the header's right edge.
    strip = subprocess.run(["convert", png, "-crop", "16x74+578+0", "+repage", "-colorspace", "gray",
                            "-format", "%[fx:minima.intensity]", "info:"],
                           capture_output=True, text=True, check=True).stdout
    check(float(strip) < 0.35, "no version caption at the header's right edge (%s)" % strip)


def check_package(path, all_materials):
    check(os.path.exists(path), "no package at " + path)
    for tool in (["unzip", "-tq", path], ["7z", "t", path]):
        result = subprocess.run(tool, capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, "%s failed:\n%s%s" % (tool[0], result.stdout, result.stderr))
    with zipfile.ZipFile(path) as archive:
        check(archive.testzip() is None, "python zipfile finds a bad entry")
        names = archive.namelist()
    check(names[0] == "Map Files/scene.vxs", "first entry %s" % names[0])
    used = {"Textures/" + t for t in TEXTURES if t != "gold.png"}
    check(used <= set(names), "missing textures in %s" % names)
    check(("Textures/gold.png" in names) == all_materials, "unused material's texture handling: %s" % names)
    return names


def read_settings(path):
    with open(path, encoding="latin-1") as ini:
        return {k.strip(): v.strip() for k, v in (line.split("=", 1) for line in ini if "=" in line)}


def start_dialog(session, case, extra=()):
    stub = Stub(session, case, extra)
    dialog = stub.wait_window("Quarvel")
    wait_for("the dialog's X window", lambda: session.x_window("Quarvel"))
    return stub, dialog


def type_name(session, stub, name):
    """Types into the focused edit like a person; a keystroke lost on a busy
    machine is noticed and the name typed again."""
    for attempt in range(3):
        if attempt:
            session.keys("Quarvel", "End", "shift+Home", "Delete")
        session.type("Quarvel", name)
        try:
            stub.wait_control("Quarvel", FILENAME, "the typed name", lambda c: c["text"] == name, timeout=WAIT / 3)
            return
        except Failure:
            pass
    raise Failure("the edit never showed %r" % name)


def type_name_and_choose_all(session, stub, name):
    type_name(session, stub, name)
    session.keys("Quarvel", "Tab", "Tab")
    stub.wait_control("Quarvel", MATERIALS, "the focus on the list", lambda c: c["focus"])
    session.keys("Quarvel", "Home")
    stub.wait_control("Quarvel", MATERIALS, "Export all materials", lambda c: c["selected"] == 0)


def case_export(session, case, artifacts):
    """Layout, screenshot, an export of all materials, and the settings on the next run."""
    stub, dialog = start_dialog(session, case)
    check_layout(stub, dialog)
    check_screenshot(session, os.path.join(artifacts, "export-dialog.png"), dialog)
    name = winpath(case.package)
    type_name_and_choose_all(session, stub, name)
    session.keys("Quarvel", "Return")
    output = stub.finish()
    # The information exports, each text at one address on every call.
    for line in ("PluginName: Quarvel", "PluginDescription: Vorna Packaged Scene Exporter",
                 "PluginVornaVersion: 1.6", "PluginVersion: 1.0"):
        check(line in output.splitlines(), "the stand-in host printed no %r:\n%s" % (line, output))
    check("(moving text)" not in output, "an information export moved its text:\n" + output)
    check_package(case.package, all_materials=True)
    settings = read_settings(case.settings)
    check(settings == {"filename": name, "materials": "0"}, "settings %s" % settings)

    # The next run starts with what was chosen; Escape leaves without saving.
    stub, dialog = start_dialog(session, case)
    check(stub.control(dialog, FILENAME)["text"] == name, "the name did not come back")
    check(stub.control(dialog, MATERIALS)["selected"] == 0, "the choice did not come back")
    session.keys("Quarvel", "Escape")
    stub.finish()


def case_empty_name(session, case, artifacts):
    """OK without a name: the message in the status line, the edit focused, no settings."""
    stub, dialog = start_dialog(session, case)
    session.keys("Quarvel", "Tab", "Tab")
    stub.wait_control("Quarvel", MATERIALS, "the focus on the list", lambda c: c["focus"])
    session.keys("Quarvel", "Return")
    dialog = stub.wait_control("Quarvel", STATUS, "the input message",
                               lambda c: c["text"] == "Please specify a filename.")
    check(stub.control(dialog, FILENAME)["focus"], "the edit did not get the focus")
    check(stub.control(dialog, CANCEL)["enabled"], "Cancel was disabled")
    session.screenshot(os.path.join(artifacts, "empty-name.png"), dialog["client"])
    check(not os.path.exists(case.settings), "the settings file was written")
    session.keys("Quarvel", "Escape")
    stub.finish()
    check(not os.path.exists(case.settings), "the settings file was written")


def expect_error_box(session, stub, text, png):
    box = stub.wait_window("vorna-stub")
    wait_for("the box's X window", lambda: session.x_window("vorna-stub"))
    time.sleep(0.5)  # let it paint
    session.window_shot(png, "vorna-stub")
    dialog = stub.window("Quarvel")
    check(dialog is not None and box["owner"] == dialog["handle"], "the box is not owned by the dialog")
    texts = [c["text"] for c in box["controls"] if c["class"].lower() == "static" and c["text"]]
    check(text in texts, "box texts %s, expected %r" % (texts, text))
    buttons = [c["text"] for c in box["controls"] if c["class"].lower() == "button"]
    check(buttons == ["OK"], "box buttons %s" % buttons)
    check(not stub.control(dialog, CANCEL)["enabled"], "Cancel is enabled under the box")
    session.keys("vorna-stub", "Return")
    stub.wait_gone("vorna-stub")
    dialog = stub.window("Quarvel")
    check(dialog is not None, "the dialog closed after the error")
    check(not stub.control(dialog, CANCEL)["enabled"], "Cancel came back after the error")
    return dialog


def close_with_system_command(session, stub):
    session.keys("Quarvel", "alt+F4")
    stub.finish()


def case_missing_texture(session, case, artifacts):
    """A texture that is not there: the box with the open error, the dialog stays with Cancel off."""
    os.remove(os.path.join(case.textures, "oak.tga"))
    stub, dialog = start_dialog(session, case)
    name = winpath(case.package)
    type_name(session, stub, name)
    session.keys("Quarvel", "Return")
    missing = winpath(os.path.join(case.textures, "oak.tga"))
    dialog = expect_error_box(session, stub, "Cannot open file %s." % missing,
                              os.path.join(artifacts, "missing-texture.png"))
    check(stub.control(dialog, STATUS)["text"] == "Exporting Package...", "status after the error")
    # The bar keeps its last value, drawn in its grey.
    position = stub.control(dialog, PROGRESS)["position"]
    check(30 <= position < 100, "progress %d after the error" % position)
    png = os.path.join(artifacts, "after-error.png")
    session.screenshot(png, dialog["client"])
    filled = 594 * position // 100
    bar = pixels(png, 140, 212, filled - 150, 8)  # right of the status text, inside the bar's border
    grey = [p for p in bar if all(abs(v - 187) <= 12 for v in p)]
    check(len(grey) > len(bar) // 3, "the bar is not drawn in (187, 187, 187): %s" % sorted(set(bar))[:8])
    check(read_settings(case.settings).get("filename") == name, "settings not saved before the export")
    # Escape does nothing while Cancel is disabled; the close command still works.
    session.keys("Quarvel", "Escape")
    time.sleep(1)
    check(stub.window("Quarvel") is not None, "Escape closed the dialog with Cancel disabled")
    close_with_system_command(session, stub)
    # The archive holds what was added before the failure and is intact.
    with zipfile.ZipFile(case.package) as archive:
        check(archive.testzip() is None, "the partial package is damaged")
        names = archive.namelist()
    check(names[0] == "Map Files/scene.vxs" and "Textures/oak.tga" not in names, "partial package %s" % names)


def case_host_error(session, case, artifacts):
    """A host whose callback fails with 7 on its first call."""
    stub, dialog = start_dialog(session, case, ["--fail-call", "1", "--fail-code", "7"])
    name = winpath(case.package)
    type_name(session, stub, name)
    session.keys("Quarvel", "Return")
    dialog = expect_error_box(session, stub, "Vorna callback returned error code 7.",
                              os.path.join(artifacts, "host-error.png"))
    check(stub.control(dialog, STATUS)["text"] == "Reading Vorna scene...", "status after the error")
    close_with_system_command(session, stub)
    check(not os.path.exists(case.package), "a package was written")


def case_browse(session, case, artifacts):
    """The "..." chooser: its title and filter, the extension rule, no overwrite prompt."""
    stub, dialog = start_dialog(session, case)
    folder = os.path.dirname(case.package)
    open(os.path.join(folder, "existing.vnp"), "w").close()
    for typed, expected in (("castle.txt", "castle.vnp"), ("existing.vnp", "existing.vnp"), ("castle", "castle.vnp")):
        session.keys("Quarvel", "Tab")
        stub.wait_control("Quarvel", BROWSE, "the focus on \"...\"", lambda c: c["focus"])
        session.keys("Quarvel", "space")
        chooser = stub.wait_window("Save Package as")
        filters = [item for c in chooser["controls"] for item in c.get("items", [])]
        check("Vorna Packaged Scene (*.vnp)" in filters, "chooser filters %s" % filters)
        if typed == "castle.txt":
            session.window_shot(os.path.join(artifacts, "chooser.png"), "Save Package as")
        session.type("Save Package as", winpath(os.path.join(folder, typed)))
        session.keys("Save Package as", "Return")
        stub.wait_gone("Save Package as")
        want = winpath(os.path.join(folder, expected))
        stub.wait_control("Quarvel", FILENAME, "the chosen name " + want, lambda c: c["text"] == want)
        check(len([w for w in stub.windows() if w["class"] == "#32770"]) == 1, "a prompt came up")
        session.keys("Quarvel", "shift+Tab")
        stub.wait_control("Quarvel", FILENAME, "the focus back on the edit", lambda c: c["focus"])
    session.keys("Quarvel", "Escape")
    stub.finish()
    check(not os.path.exists(case.settings), "Cancel wrote the settings")


def case_no_callback(session, case, artifacts):
    """A host that never hands over its callback: the empty answer fails in the XML reader."""
    stub, dialog = start_dialog(session, case, ["--no-callback"])
    name = winpath(case.package)
    type_name(session, stub, name)
    session.keys("Quarvel", "Return")
    expect_error_box(session, stub, "Could not read rootnode from xml: no data available.",
                     os.path.join(artifacts, "no-callback.png"))
    close_with_system_command(session, stub)
    check("host calls: 0" in open(stub.out, encoding="latin-1").read(), "the host was called")


# What the dialog shows for the castle sample, in order: the status line's
# texts and the bar's positions, each position set once.
CASTLE_SHOWN = (
    ["status ", "status Reading Vorna scene..."]
    + ["progress %d" % p for p in (5, 8, 10, 12, 14, 16, 19, 20, 21, 22, 24, 25, 26, 28, 29, 30, 31, 33, 35, 36, 37,
                                   39, 40, 42, 43, 45, 46, 48, 50, 54, 68, 82, 87, 92, 94, 96)]
    + ["status Exporting Package..."]
    + ["progress %d" % p for p in (0, 30, 44, 58, 72, 86)]
    + ["status Done."])


def read_record(path):
    """The stand-in host's record of the dialog: status texts, bar positions, bar paints."""
    with open(path, encoding="latin-1") as record:
        return [line.rstrip("\n") for line in record]


def case_progress_record(session, case, artifacts):
    """An export shows the same texts and positions as ever, and sets no position twice in a row."""
    record = os.path.join(case.work, "shown.txt")
    stub, dialog = start_dialog(session, case, ["--record", winpath(record)])
    type_name(session, stub, winpath(case.package))
    session.keys("Quarvel", "Return")
    stub.finish()
    shown = [entry for entry in read_record(record) if entry != "paint"]
    check(shown == CASTLE_SHOWN, "the dialog showed:\n%s" % "\n".join(shown))
    check_package(case.package, all_materials=False)


def case_large_entry_paints(session, case, artifacts):
    """While a 40 MB texture compresses between two bar positions, the bar goes on painting."""
    with open(os.path.join(case.textures, "oak.tga"), "wb") as big:
        big.write(os.urandom(40 << 20))
    record = os.path.join(case.work, "shown.txt")
    # The host dirties the bar every 20 ms, as a window dragged over it would.
    stub, dialog = start_dialog(session, case, ["--record", winpath(record), "--invalidate-every", "20"])
    type_name(session, stub, winpath(case.package))
    session.keys("Quarvel", "Return")
    stub.finish()
    entries = read_record(record)
    exporting = entries.index("status Exporting Package...")
    runs, paints = [], 0
    for entry in entries[exporting:]:
        if entry == "paint":
            paints += 1
        else:
            runs.append(paints)
            paints = 0
    check(max(runs) >= 5, "paints between the export's changes: %s" % runs)
    check_package(case.package, all_materials=False)


def case_out_of_memory(session, case, artifacts):
    """Allocations that fail: the box says so, the dialog stays, the host goes on."""
    traps = [("answer buffer", ["--over-report", "2000000000"]),  # the host reports an answer of 2 GB
             ("model", ["--fail-allocation", "model"]),
             ("document", ["--fail-allocation", "document"]),
             ("texture entry", ["--fail-allocation", "texture"]),
             # Every allocation fails from the model on, the first exception's
             # own bookkeeping and the handling of the failure included.
             ("exhausted", ["--fail-allocation", "exhausted"])]
    for what, extra in traps:
        if os.path.exists(case.package):
            os.remove(case.package)
        stub, dialog = start_dialog(session, case, extra)
        type_name(session, stub, winpath(case.package))
        session.keys("Quarvel", "Return")
        try:
            expect_error_box(session, stub, "Out of memory.",
                             os.path.join(artifacts, "out-of-memory-%s.png" % what.replace(" ", "-")))
        except Failure as failure:
            raise Failure("%s: %s" % (what, failure))
        close_with_system_command(session, stub)
        output = open(stub.out, encoding="latin-1").read()
        sprung = re.search(r"allocations failed: (\d+)", output)
        check(what == "answer buffer" or (sprung and (int(sprung.group(1)) >= 1 if what == "exhausted"
                                                       else int(sprung.group(1)) == 1)),
              "%s: the trap did not spring as set:\n%s" % (what, output))
        # The package as after any failure: none before the export phase.
        check(os.path.exists(case.package) == (what in ("document", "texture entry")),
              "%s: package %s" % (what, "left" if os.path.exists(case.package) else "missing"))


# The dialog's rectangles at 96 DPI, [left, top, width, height] in client pixels.
LAYOUT_96 = {HEADER: [0, 0, 594, 74], GROUP: [4, 80, 585, 89], FILENAME: [92, 101, 465, 19],
             BROWSE: [560, 101, 21, 19], MATERIALS: [92, 133, 169, 21], OK: [434, 176, 75, 25],
             CANCEL: [514, 176, 75, 25], PROGRESS: [0, 208, 594, 19]}
IN_GROUP = (LABEL_FILENAME, LABEL_MATERIALS, FILENAME, BROWSE, MATERIALS)


def scaled(value, dpi):
    """A 96-DPI length at dpi, rounded as MulDiv rounds."""
    return (value * dpi + 48) // 96


def scaled_rect(rect, dpi):
    """Each edge scaled, as the dialog places its controls."""
    x, y, width, height = rect
    return [scaled(x, dpi), scaled(y, dpi), scaled(x + width, dpi) - scaled(x, dpi),
            scaled(y + height, dpi) - scaled(y, dpi)]


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[0] + inner[2] <= outer[0] + outer[2]
            and inner[1] + inner[3] <= outer[1] + outer[3])


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def set_dpi(session, dpi):
    """Wine's screen resolution (what winecfg sets), read by every process started after."""
    key = "HKCU\\Control Panel\\Desktop"
    args = ["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi \
        else ["reg", "delete", key, "/v", "LogPixels", "/f"]
    subprocess.run(["wine", *args], env=session.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def check_dpi_layout(stub, dialog, dpi):
    """Every control at its scaled place, every text inside its control, no two overlapping."""
    where = "at %d dpi: " % dpi
    check(dialog["client"][2:] == [scaled(594, dpi), scaled(227, dpi)], where + "client area %s" % dialog["client"])
    rects = {c["id"]: c["rect"] for c in dialog["controls"]}
    for control_id, rect in LAYOUT_96.items():
        check(rects[control_id] == scaled_rect(rect, dpi),
              where + "control %d at %s, expected %s" % (control_id, rects[control_id], scaled_rect(rect, dpi)))
    for label, at in ((LABEL_FILENAME, [12, 104]), (LABEL_MATERIALS, [12, 136])):
        control = stub.control(dialog, label)
        check(control["rect"][:2] == [scaled(v, dpi) for v in at] and control["rect"][2:] == control["text_size"],
              where + "label %d at %s, its text %s" % (label, control["rect"], control["text_size"]))
    # The font grows with the DPI: 8 points.
    height = abs(stub.control(dialog, FILENAME)["font"][1])
    check(height == (8 * dpi + 36) // 72, where + "font of %d pixels" % height)

    # The texts: a button's and the group's caption with room for the frame,
    # the list's widest item inside its field (left of the arrow), the edit's
    # line inside the edit.
    for control_id in (OK, CANCEL, BROWSE):
        control = stub.control(dialog, control_id)
        width, height = control["text_size"]
        check(width + 4 <= control["rect"][2] and height + 4 <= control["rect"][3],
              where + "button %d text %s in %s" % (control_id, control["text_size"], control["rect"]))
    group = stub.control(dialog, GROUP)
    check(group["text_size"][0] + 16 <= group["rect"][2], where + "group caption %s" % group["text_size"])
    edit = stub.control(dialog, FILENAME)
    check(edit["text_size"][1] + 4 <= edit["rect"][3], where + "edit line %s in %s" % (edit["text_size"], edit["rect"]))
    combo = stub.control(dialog, MATERIALS)
    field, button = combo["field"], combo["button"]
    check(combo["items_size"][0] <= field[2] and combo["items_size"][1] <= field[3],
          where + "list items %s in the field %s" % (combo["items_size"], field))
    check(field[0] + field[2] <= button[0], where + "list field %s runs into the arrow %s" % (field, button))

    # No two controls overlap, except the group box around its contents.
    top = [c for c in dialog["controls"] if c["parent_id"] == 0]
    for control_id in IN_GROUP:
        check(inside(rects[control_id], rects[GROUP]), where + "control %d outside the group" % control_id)
    for i, a in enumerate(top):
        for b in top[i + 1:]:
            if GROUP in (a["id"], b["id"]) and {a["id"], b["id"]} - {GROUP} <= set(IN_GROUP):
                continue
            check(not overlap(a["rect"], b["rect"]),
                  where + "controls %d %s and %d %s overlap" % (a["id"], a["rect"], b["id"], b["rect"]))


def check_version_caption(png, dpi):
    """The rotated caption stands whole in the header's right edge: dark
    strokes, none in the strip's first or last rows."""
    width, height = scaled(16, dpi), scaled(74, dpi)
    strip = pixels(png, scaled(594, dpi) - width, 0, width, height)
    dark_rows = sorted({i // width for i, p in enumerate(strip) if sum(p) < 3 * 255 * 0.35})
    check(dark_rows, "at %d dpi: no version caption at the header's right edge" % dpi)
    check(dark_rows[0] > 1 and dark_rows[-1] < height - 2,
          "at %d dpi: the version caption is cut (dark rows %d to %d of %d)" % (
              dpi, dark_rows[0], dark_rows[-1], height))


def case_high_dpi(session, case, artifacts):
    """The dialog at 96, 120, 144 and 192 dots per inch: scaled, every text in its
    place, the bold status inside its bar."""
    try:
        for dpi in (96, 120, 144, 192):
            set_dpi(session, dpi)
            stub, dialog = start_dialog(session, case)
            check_dpi_layout(stub, dialog, dpi)
            # The status line in bold, inside the bar.
            session.keys("Quarvel", "Tab", "Tab")
            stub.wait_control("Quarvel", MATERIALS, "the focus on the list", lambda c: c["focus"])
            session.keys("Quarvel", "Return")
            dialog = stub.wait_control("Quarvel", STATUS, "the input message",
                                       lambda c: c["text"] == "Please specify a filename.")
            status, bar = stub.control(dialog, STATUS), stub.control(dialog, PROGRESS)
            check(status["rect"][2:] == status["text_size"] and inside(status["rect"], bar["rect"]) and
                  status["rect"][1] + status["rect"][3] < bar["rect"][1] + bar["rect"][3],
                  "at %d dpi: status %s in the bar %s" % (dpi, status["rect"], bar["rect"]))
            time.sleep(0.5)  # let it paint
            png = os.path.join(artifacts, "dialog-%d-dpi.png" % dpi)
            session.screenshot(png, dialog["client"])
            check_version_caption(png, dpi)
            session.keys("Quarvel", "Escape")
            stub.finish()
    finally:
        set_dpi(session, None)


CASES = {"export": case_export, "high_dpi": case_high_dpi, "progress_record": case_progress_record, "large_entry_paints": case_large_entry_paints,
         "out_of_memory": case_out_of_memory, "no_callback": case_no_callback, "browse": case_browse, "empty_name": case_empty_name, "missing_texture": case_missing_texture,
         "host_error": case_host_error}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["setup", "exec", "packer_spelling", *CASES])
    parser.add_argument("--program")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--stub")
    parser.add_argument("--plugin")
    parser.add_argument("--samples")
    parser.add_argument("--work")
    args = parser.parse_args()
    prefix = os.path.abspath(args.prefix)
    if args.case == "setup":
        setup_prefix(prefix)
        return 0
    setup_prefix(prefix)
    if args.case == "exec":
        return exec_program(prefix, args.program)
    if args.case == "packer_spelling":
        return packer_spelling(prefix, args.program, args.samples, args.work)
    case = Case(args)
    artifacts = os.path.join(case.work, "artifacts")
    os.makedirs(artifacts)
    try:
        # The dialog at 192 dpi is 1188 pixels wide.
        screen = "1600x1200x24" if args.case == "high_dpi" else "1024x768x24"
        with Session(prefix, case.work, screen) as session:
            try:
                CASES[args.case](session, case, artifacts)
            except Failure:
                session.screenshot(os.path.join(artifacts, "failure.png"), (0, 0, 1024, 768))
                raise
    except Failure as failure:
        print("FAIL:", failure)
        for name in sorted(os.listdir(case.work)):
            if name.startswith(("stub-", "windows-")):
                print("---", name)
                print(open(os.path.join(case.work, name), encoding="latin-1").read()[-4000:])
        return 1
    print("passed:", args.case, "(artifacts in %s)" % artifacts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
