#!/usr/bin/env bash
# Builds the JPEG decoder the plug-in's dialog needs for its banner: Debian's
# libjpeg-turbo source package, cross-compiled with mingw-w64 for 32-bit Windows,
# static only and without the assembler paths. The result lands in
# build/deps/libjpeg-i686 (include/, lib/libjpeg.a); a second run with the
# result in place does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$root/build/deps/libjpeg-i686
work=$root/build/deps/libjpeg-src

if [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpeglib.h" ] && [ -f "$prefix/.complete" ]; then
  exit 0
fi

scripts/deps.sh windows jpeg-src

mkdir -p "$work"
cd "$work"
src=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
if [ -z "$src" ]; then
  # The source entries may have been added without a refresh of the indexes.
  if ! apt-get source -qq libjpeg-turbo >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq >/dev/null
    apt-get source -qq libjpeg-turbo >/dev/null
  fi
  src=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
fi
[ -n "$src" ] || { echo "build-libjpeg-i686.sh: no libjpeg-turbo source tree" >&2; exit 1; }
src=$work/${src#./}

cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -Wno-dev \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target jpeg-static -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }

mkdir -p "$prefix/include" "$prefix/lib"
cp "$work/build/libjpeg.a" "$prefix/lib/libjpeg.a"
cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$work/build/jconfig.h" "$prefix/include/"
touch "$prefix/.complete"
echo "libjpeg for i686: $prefix"
