#!/usr/bin/env bash
# The main job: installs what it needs, builds the command-line packager and
# packs the bundled sample scene into out/castle.vnp.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh core
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" --target quarvel
mkdir -p out
build/linux/apps/quarvel pack samples/castle/scene.xml -o out/castle.vnp
