#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   bash scripts/test.sh [ctest options]              the normal build in build/
#   bash scripts/test.sh --sanitize [ctest options]   the sanitizer build in build-asan/ (clang,
#                                                     AddressSanitizer, UndefinedBehaviorSanitizer)
#
# Tests run two at a time (CTEST_PARALLEL_LEVEL sets another number): most of them spend their
# time waiting for processes, the portal or the display, and none depends on another. Those that
# need the X server take turns (cmake/QlTesting.cmake). Each test has a time limit of its own,
# stretched in the sanitizer build (cmake/QlTesting.cmake).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${1:-}" == "--sanitize" ]]; then
    shift
    build="${QL_SANITIZE_BUILD_DIR:-$root/build-asan}"
    bash "$root/scripts/setup.sh" --sanitize
else
    build="${QL_BUILD_DIR:-$root/build}"
    bash "$root/scripts/setup.sh"
fi
cd "$build"
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-2}" "$@"
