#!/usr/bin/env bash
# Installs what is needed and builds the optimised run build (application and benchmarks) in build/run: the
# one place its configuration is written. run.sh builds with it and then starts the application. Works from
# any folder.
set -euo pipefail
if [ "$#" -ne 0 ]; then
  echo "usage: scripts/run_build.sh" >&2
  exit 2
fi
tree=$(CDPATH='' cd -- "$(dirname -- "$0")/.." && pwd)
"$tree/scripts/deps.sh"
cmake -S "$tree" -B "$tree/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_TESTS=OFF -DVL_BENCH=ON -DVL_APP=ON
jobs=${VL_JOBS:-$(nproc)}
cmake --build "$tree/build/run" -j "$jobs"
