#!/usr/bin/env python3
"""Reads the symbols of the 32-bit build's SSE2 objects (deflate_sse2.cpp and
segment_parser_sse2.cpp, the sources compiled with -msse2): each may define
only functions of its own code path, whose names carry TDfSse2Code, and its
entry point. Any other function it defines (an inline helper, a library
template) the linker could keep for the plain path too, with SSE2
instructions in it."""
import subprocess
import sys

# The entry point of each SSE2 source.
ENTRIES = {
    "deflate_sse2.cpp": "quarvel::DeflateStaticDynamicSse2(",
    "segment_parser_sse2.cpp": "quarvel::NewSegmentParserSse2(",
}


def check(nm, obj, entry):
    text = subprocess.run([nm, "-C", "--defined-only", obj], check=True, capture_output=True, text=True).stdout
    defined = []
    for line in text.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("T", "W"):
            defined.append(parts[2])
    strays = [name for name in defined if "TDfSse2Code" not in name and not name.startswith(entry)]
    for name in strays:
        print("FAIL: %s defines %s" % (obj, name))
    if not any(name.startswith(entry) for name in defined):
        print("FAIL: %s lacks its entry point" % obj)
        strays.append(entry)
    print("%s: %d functions, all of the SSE2 path" % (obj, len(defined)) if not strays else "%d stray" % len(strays))
    return not strays


def main():
    nm, objects = sys.argv[1], sys.argv[2:]
    ok = True
    for source, entry in ENTRIES.items():
        found = [o for o in objects if o.endswith(source + ".obj") or o.endswith(source + ".o")]
        if len(found) != 1:
            print("FAIL: no single object of", source, "among", objects)
            ok = False
            continue
        ok = check(nm, found[0], entry) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
