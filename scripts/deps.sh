#!/usr/bin/env bash
# Installs the Debian packages the build and the tests use. Idempotent: packages
# already present are not touched and nothing is printed for them.
# Usage: scripts/deps.sh [core] [interop] [windows] [wine] [gui] [jpeg-src] [browser]
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get update -qq >/dev/null
    updated=1
  fi
}

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
  done
  echo "${out[@]:-}"
}

need() {
  local todo
  todo=$(missing "$@")
  [ -n "$todo" ] || return 0
  echo "installing: $todo"
  apt_update
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $todo >/dev/null
}

add_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    updated=0
  fi
}

# Source entries for apt-get source, derived from the machine's own binary entries.
add_deb_src() {
  local f=/etc/apt/sources.list.d/quarvel-src.sources
  [ -f "$f" ] && return 0
  local src
  for src in /etc/apt/sources.list.d/*.sources; do
    [ -f "$src" ] || continue
    case "$src" in *quarvel-src*) continue;; esac
    sed -n 's/^Types:.*deb\b.*/Types: deb-src/;/^#/d;p' "$src"
    echo
  done | $SUDO tee "$f.tmp" >/dev/null
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/quarvel-src.list >/dev/null || true
  fi
  $SUDO mv "$f.tmp" "$f"
  updated=0
  apt_update
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(core)
for g in "${groups[@]}"; do
  case "$g" in
    core) need cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
               clang-14 libclang-rt-14-dev libpugixml-dev libexpat1-dev zlib1g-dev libdeflate-dev libstb-dev libjpeg62-turbo-dev python3 ;;
    interop) need unzip zip p7zip-full libarchive-tools python3 python3-jsonschema bash-completion ;;
    windows) need g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev ;;
    wine) add_i386; need wine wine32 ;;
    gui) need xvfb xdotool x11-apps x11-utils imagemagick ;;
    jpeg-src) add_deb_src; need dpkg-dev ;;
    # The report pages' tests: Debian's chromium, driven from Node.js (the
    # machine's own Node.js and npm when it has them, else Debian's).
    browser) need chromium; command -v npm >/dev/null || need nodejs npm ;;
    *) echo "deps.sh: unknown group $g" >&2; exit 2 ;;
  esac
done
