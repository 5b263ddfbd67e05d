#!/usr/bin/env bash
# Assembles the deflate benchmark's corpus from files already on this machine:
# text, XML, uncompressed images (made with ImageMagick from pictures found
# here), JPEG and PNG as found, and executables. Nothing is committed.
# Usage: bench/deflate/make_corpus.sh [target folder]   (default build/deflate-corpus)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/deflate-corpus}
mkdir -p "$out"

first() { for f in "$@"; do [ -f "$f" ] && { echo "$f"; return 0; }; done; return 1; }
# The largest file under /usr/share and /usr/lib with one of the extensions.
largest() {
  local args=() e
  for e in "$@"; do args+=(-o -iname "*.$e"); done
  find /usr/share /usr/lib -type f -size +20k \( "${args[@]:1}" \) -printf '%s %p\n' 2>/dev/null |
    sort -rn | head -n 1 | cut -d' ' -f2-
}

# Text: the licence texts, and man pages unpacked into one file.
cat /usr/share/common-licenses/* > "$out/licenses.txt" 2>/dev/null || true
find /usr/share/man/man1 -name '*.1.gz' | sort | head -n 400 | xargs zcat -f > "$out/manpages.txt" 2>/dev/null || true

# XML: system catalogues and the sample scene.
for f in /usr/share/xml/iso-codes/iso_639-3.xml /usr/share/mime/packages/freedesktop.org.xml \
         /usr/share/X11/xkb/rules/evdev.xml "$root/samples/castle/scene.xml"; do
  [ -f "$f" ] && cp "$f" "$out/$(basename "$(dirname "$f")")-$(basename "$f")"
done

# Pictures: the largest PNG and JPEG under /usr, converted to BMP and TGA too.
png=$(largest png)
jpg=$(largest jpg jpeg)
if [ -n "$png" ]; then
  cp "$png" "$out/picture.png"
  [ -n "$jpg" ] || convert "$png" -quality 85 "$out/picture.jpg"
  convert "$png" -alpha off "$out/picture.bmp"
  convert "$png" "$out/picture.tga"
fi
[ -n "$jpg" ] && cp "$jpg" "$out/photo.jpg"
[ -n "$jpg" ] && convert "$jpg" "$out/photo.bmp"

# Executables.
cp "$(first /usr/bin/cmake /usr/bin/bash)" "$out/cmake.bin"
lib=$(first /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/lib/i386-linux-gnu/libstdc++.so.6) && cp -L "$lib" "$out/libstdc++.so"

ls -l "$out"
