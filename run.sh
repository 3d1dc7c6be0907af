#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts Parenscope on DIR
# (on the bundled sample project when no DIR is given).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
dir="${1:-$(pwd)/examples/sample}"
exec build/parenscope "$dir"
