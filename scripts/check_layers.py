#!/usr/bin/env python3
"""Fails when a source file under src/ includes a folder its own folder may not use.

The allowed arrows are written down once, in the comment table of the top
CMakeLists.txt ("#   folder[, folder]   uses[, uses]" lines); a folder may always
include its own headers. Usage: scripts/check_layers.py [REPOSITORY]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
table_start = "A folder may"

allowed = {}
lines = (root / "CMakeLists.txt").read_text().splitlines()
in_table = False
for line in lines:
    if table_start in line:
        in_table = True
        continue
    if not in_table:
        continue
    if not line.startswith("#"):
        break
    m = re.match(r"#\s{3}(\S.*?)\s{2,}(\S.*)$", line)
    if not m:
        continue
    folders = [f.strip() for f in m.group(1).split(",")]
    uses = m.group(2).strip()
    deps = set() if uses in ("nothing of ours", "anything") else {u.strip() for u in uses.split(",")}
    for f in folders:
        allowed[f] = None if uses == "anything" else deps

if not allowed:
    sys.exit("check_layers: no table of allowed folders found in CMakeLists.txt")

include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
failures = []
for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".h", ".cpp", ".rc", ".in") or not path.is_file():
        continue
    folder = path.relative_to(root / "src").parts[0]
    if folder not in allowed:
        failures.append(f"{path.relative_to(root)}: folder src/{folder} is not in the table of CMakeLists.txt")
        continue
    deps = allowed[folder]
    for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = include.match(text)
        if not m or deps is None:
            continue
        used = m.group(1)
        if used != folder and used in allowed and used not in deps:
            failures.append(f"{path.relative_to(root)}:{number}: src/{folder} may not include {used}/ "
                            f"(allowed: {', '.join(sorted(deps)) or 'nothing of ours'})")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"check_layers: {len(allowed)} folders, every include runs down the table")
