#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   bash scripts/test.sh [ctest options]              the normal build in build/
#   bash scripts/test.sh --sanitize [ctest options]   the sanitizer build in build-asan/ (clang,
#                                                     AddressSanitizer, UndefinedBehaviorSanitizer)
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
ctest --output-on-failure --timeout 600 "$@"
