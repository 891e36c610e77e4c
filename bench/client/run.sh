#!/usr/bin/env bash
# Start-up of the client: time from start to the first page loaded, QLClient against a bare Qt
# WebEngine view loading the same page from the stand-in portal, alternating in one run; prints
# the medians and their ratio (goal: under 1.10).
# Usage: bench/client/run.sh [build-dir]    (default: build; QL_BENCH_RUNS runs, default 7)
# The portal serves the hosts the client was built with (read from the build's CMake cache).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${QL_BENCH_RUNS:-7}"
primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
secondary="$(sed -n 's/^QL_SECONDARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
cmake --build "$build" --target QLClient client_bench_bare_view >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24" python3 "$root/bench/client/start_to_first_page.py" \
    "$build/client/QLClient" "$build/bench/client/client_bench_bare_view" \
    "$root/tools/portal/portal.py" "$runs" "$primary" "$secondary"
