#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer test build (every compiler warning an error) and runs the whole
# test suite.
set -euo pipefail
CDPATH='' cd -- "$(dirname -- "$0")/.."
scripts/deps.sh
jobs=${VL_JOBS:-$(nproc)}
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVL_SANITIZE=ON -DVL_TESTS=ON -DVL_BENCH=OFF -DVL_APP=ON \
  -DVL_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DCMAKE_C_FLAGS_DEBUG="-O1"
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600
