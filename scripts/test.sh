#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cd "$build"
ctest --output-on-failure --timeout 600 "$@"
