#!/usr/bin/env python3
"""Reads quarvel.dll's export and import tables with objdump: a 32-bit x86 DLL
that exports exactly the nine entry points by plain name and needs nothing at
load time beyond the system's own DLLs."""
import re
import subprocess
import sys

EXPORTS = {"PluginInitialize", "PluginName", "PluginDescription", "PluginVornaVersion", "PluginVersion",
           "PluginAuthor", "PluginEmail", "PluginSetCallback", "PluginExecute"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "msvcrt.dll"}


def main():
    objdump, dll = sys.argv[1], sys.argv[2]
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    failures = []
    if not re.search(r"file format pei-i386", text):
        failures.append("not a 32-bit x86 PE file")
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\]\s+\S+\n)+)", text)
    names = re.findall(r"\]\s+(\S+)", table.group(1)) if table else []
    if sorted(names) != sorted(EXPORTS):
        failures.append("exports %s, expected %s" % (sorted(names), sorted(EXPORTS)))
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", text)}
    if not imports or not imports <= SYSTEM_DLLS:
        failures.append("imports %s beyond the system DLLs" % sorted(imports - SYSTEM_DLLS))
    for failure in failures:
        print("FAIL:", failure)
    print("exports:", " ".join(sorted(names)))
    print("imports:", " ".join(sorted(imports)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
