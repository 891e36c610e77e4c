#!/usr/bin/env bash
# The client against a bare Qt WebEngine view showing the same page, alternating in one run:
# start-up (start to the first page loaded), idle CPU over 10 s after the page has loaded, and
# the total PSS of each program with its helper processes; prints each run, the medians and the
# ratios (goals: start-up <= 1.05, idle CPU within 0.2 points, PSS <= 1.05). The client is
# measured twice: as it runs (under Xvfb its window is composed in software) and composing
# through OpenGL like the bare view (QSG_RHI_BACKEND=opengl).
# Usage: bench/client/run.sh [build-dir]    (default: build; QL_BENCH_RUNS runs, default 9;
#        QL_BENCH_IDLE_SECONDS, default 10)
# The portal serves the hosts the client was built with (read from the build's CMake cache).
# The machine should be quiet (see `uptime`): other work distorts every figure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
runs="${QL_BENCH_RUNS:-9}"
# The benchmarks are built with the tests: set-up installs what they need and turns the tests on
# in a build that was made for running only.
QL_BUILD_DIR="$build" bash "$root/scripts/setup.sh" --target QLClient \
    --target client_bench_bare_view >/dev/null
primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
secondary="$(sed -n 's/^QL_SECONDARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
xvfb-run -a -s "-screen 0 1280x800x24" python3 "$root/bench/client/client_vs_bare_view.py" \
    "$build/client/QLClient" "$build/bench/client/client_bench_bare_view" \
    "$root/tools/portal/portal.py" "$runs" "$primary" "$secondary"
