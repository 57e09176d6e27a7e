#!/usr/bin/env bash
# Installs what is needed, builds the optimised run build (application and benchmarks) and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_TESTS=OFF -DVL_BENCH=ON -DVL_APP=ON
jobs=${VL_JOBS:-$(nproc)}
cmake --build build/run -j "$jobs"
exec build/run/app/velmora "$@"
