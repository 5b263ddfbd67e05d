#!/usr/bin/env python3
"""Reads the symbols of the 32-bit build's SSE2 object (deflate_sse2.cpp, the
one source compiled with -msse2): it may define only functions of its own code
path, whose names carry TDfSse2Code, and its entry point. Any other function
it defines (an inline helper, a library template) the linker could keep for
the plain path too, with SSE2 instructions in it."""
import subprocess
import sys

ENTRY = "quarvel::DeflateStaticDynamicSse2("
# The parallel encoder's segment parser on this path: made here, run through
# its virtual functions, whose names carry the tag.
SEGMENT_ENTRY = "quarvel::NewSegmentParserSse2("


def main():
    nm, objects = sys.argv[1], sys.argv[2:]
    sse2 = [o for o in objects if "deflate_sse2.cpp" in o]
    if len(sse2) != 1:
        print("FAIL: no single SSE2 object among", objects)
        return 1
    text = subprocess.run([nm, "-C", "--defined-only", sse2[0]], check=True, capture_output=True, text=True).stdout
    defined = []
    for line in text.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("T", "W"):
            defined.append(parts[2])
    strays = [name for name in defined
              if "TDfSse2Code" not in name and not name.startswith(ENTRY) and not name.startswith(SEGMENT_ENTRY)]
    for name in strays:
        print("FAIL: defines", name)
    if not any(name.startswith(ENTRY) for name in defined):
        print("FAIL: the entry point is missing")
        strays.append(ENTRY)
    print("%d functions, all of the SSE2 path" % len(defined) if not strays else "%d stray" % len(strays))
    return 1 if strays else 0


if __name__ == "__main__":
    sys.exit(main())
