#!/usr/bin/env bash
# The browser tests of quarvel report: makes the packages (the castle sample,
# a changed copy of it, a generated scene of a few thousand textures, a
# package of hostile names), writes their reports and checks each page in
# Debian's chromium through playwright-core. Screenshots land in
# BUILD/tests/report/browser/artifacts/.
# Usage: run.sh [BUILD_DIR]   (default: build/linux; needs its quarvel)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/linux}" && pwd)
quarvel=$build/apps/quarvel
out=$build/tests/report/browser
rm -rf "$out"
mkdir -p "$out/artifacts"

(cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

python3 "$here/make_inputs.py" "$out" 3000
"$quarvel" pack "$root/samples/castle/scene.xml" -o "$out/castle.vnp" --mtime=0 -q
cp -r "$root/samples/castle" "$out/castle-changed"
sed -i 's/oak\.tga/wood.tga/' "$out/castle-changed/scene.xml"
mv "$out/castle-changed/Textures/oak.tga" "$out/castle-changed/Textures/wood.tga"
printf 'more' >>"$out/castle-changed/Textures/Brick.bmp"
"$quarvel" pack "$out/castle-changed/scene.xml" -o "$out/castle-changed.vnp" --mtime=0 -q
"$quarvel" pack "$out/big/scene.xml" -o "$out/big.vnp" --mtime=0 -q
rm "$out/castle-changed/Textures/crest.png"

"$quarvel" report -q "$out/castle.vnp" -o "$out/castle.html"
"$quarvel" report -q "$out/castle.vnp" "$out/castle-changed.vnp" -o "$out/diff.html"
"$quarvel" report -q "$out/castle-changed/scene.xml" -o "$out/plan.html"
"$quarvel" report -q "$out/big.vnp" -o "$out/big.html"
"$quarvel" report -q "$out/hostile.vnp" -o "$out/hostile.html"

node "$here/check_pages.mjs" "$out" castle.html diff.html plan.html big.html hostile.html
