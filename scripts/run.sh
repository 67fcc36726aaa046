#!/usr/bin/env bash
# Builds the screensaver and runs it; arguments go to it as its command line
# (none: full screen, "/p <window id>": preview, "/c:": configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target veskscreensaver
exec build/veskscreensaver.exe "$@"
