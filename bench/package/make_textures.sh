#!/usr/bin/env bash
# Generates a benchmark texture folder with ImageMagick: COUNT images, JPEG,
# PNG, BMP and TGA in turn. SIZES "same" (the default) makes each about 300 KB;
# "mixed" makes them from a few KB to about 600 KB, about 145 KB on average.
# Usage: make_textures.sh DIR [COUNT] [same|mixed]
set -euo pipefail
dir=$1
count=${2:-300}
sizes=${3:-same}
mkdir -p "$dir"
make_one() {
  local dir=$1 i=$2 sizes=$3 out scale=100
  # mixed: the side runs 10% .. 150% of the 300 KB image's in a fixed cycle,
  # so a few large images stand among many small ones.
  [ "$sizes" = mixed ] && scale=$(( (i * 37 % 100) * (i * 37 % 100) * 140 / 10000 + 10 ))
  local jpg=$((530 * scale / 100)) png=$((330 * scale / 100)) raw=$((320 * scale / 100))
  case $((i % 4)) in
    0) out="$dir/tex$i.jpg"; [ -s "$out" ] || convert -seed "$i" -size ${jpg}x${jpg} plasma: +noise Gaussian -quality 92 "$out" ;;
    1) out="$dir/tex$i.png"; [ -s "$out" ] || convert -seed "$i" -size ${png}x${png} plasma: +noise Gaussian -depth 8 "$out" ;;
    2) out="$dir/tex$i.bmp"; [ -s "$out" ] || convert -seed "$i" -size ${raw}x${raw} plasma: "$out" ;;
    3) out="$dir/tex$i.tga"; [ -s "$out" ] || convert -seed "$i" -size ${raw}x${raw} plasma: "$out" ;;
  esac
}
export -f make_one
seq 0 $((count - 1)) | xargs -P "$(( $(nproc) < 6 ? $(nproc) : 6 ))" -I{} bash -c 'make_one "$0" {} "$1"' "$dir" "$sizes"
