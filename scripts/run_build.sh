#!/usr/bin/env bash
# Installs what is needed and builds the optimised run build (application and benchmarks) in build/run: the
# one place its configuration is written. run.sh builds with it and then starts the application; .ci/run
# builds with --werror, which makes every compiler warning an error. Works from any folder.
set -euo pipefail
werror=OFF
if [ "$#" -eq 1 ] && [ "$1" = --werror ]; then
  werror=ON
elif [ "$#" -ne 0 ]; then
  echo "usage: scripts/run_build.sh [--werror]" >&2
  exit 2
fi
tree=$(CDPATH='' cd -- "$(dirname -- "$0")/.." && pwd)
"$tree/scripts/deps.sh"
# VL_WERROR is given every time: the build folder's cache would otherwise keep what CI last chose.
cmake -S "$tree" -B "$tree/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_TESTS=OFF -DVL_BENCH=ON -DVL_APP=ON \
  -DVL_WERROR="$werror"
jobs=${VL_JOBS:-$(nproc)}
cmake --build "$tree/build/run" -j "$jobs"
