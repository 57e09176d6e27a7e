#!/usr/bin/env bash
# Installs what is needed, builds the optimised run build (application and benchmarks) and starts the
# application with the arguments as given: it starts in the caller's folder, so a relative path means a
# path relative to the folder run.sh was started from.
set -euo pipefail
tree=$(CDPATH='' cd -- "$(dirname -- "$0")/.." && pwd)
# The build's messages go to standard error: standard output carries the application's output alone.
"$tree/scripts/run_build.sh" >&2
exec "$tree/build/run/app/velmora" "$@"
