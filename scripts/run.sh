#!/usr/bin/env bash
# Builds if needed, lays out a program folder, starts the stand-in portal and runs the client
# against it. The portal stops when the client closes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
if [[ ! -x "$build/client/QLClient" ]]; then
    echo "run: the client is not built yet" >&2
    exit 1
fi
