#!/usr/bin/env bash
# The Windows (32-bit x86) cross build with mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh core windows
scripts/build-libjpeg-i686.sh
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j"$(nproc)"
