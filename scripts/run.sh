#!/usr/bin/env bash
# Starts the built program from its build folder.
set -euo pipefail
BUILD=${1:-build}
exec "$BUILD/bin/veltrim" "${@:2}"
