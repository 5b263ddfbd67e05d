#!/usr/bin/env bash
# Generates the benchmark's texture folder: COUNT images of about 300 KB each,
# JPEG, PNG, BMP and TGA in turn, with ImageMagick. Usage: make_textures.sh DIR [COUNT]
set -euo pipefail
dir=$1
count=${2:-300}
mkdir -p "$dir"
make_one() {
  local dir=$1 i=$2 out
  case $((i % 4)) in
    0) out="$dir/tex$i.jpg"; [ -s "$out" ] || convert -seed "$i" -size 530x530 plasma: +noise Gaussian -quality 92 "$out" ;;
    1) out="$dir/tex$i.png"; [ -s "$out" ] || convert -seed "$i" -size 330x330 plasma: +noise Gaussian -depth 8 "$out" ;;
    2) out="$dir/tex$i.bmp"; [ -s "$out" ] || convert -seed "$i" -size 320x320 plasma: "$out" ;;
    3) out="$dir/tex$i.tga"; [ -s "$out" ] || convert -seed "$i" -size 320x320 plasma: "$out" ;;
  esac
}
export -f make_one
seq 0 $((count - 1)) | xargs -P "$(nproc)" -I{} bash -c 'make_one "$0" {}' "$dir"
