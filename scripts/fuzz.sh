#!/usr/bin/env bash
# Runs one fuzz target for real: libFuzzer in the sanitizer build (build-asan/, made when missing),
# starting from the target's seed corpus in tests/fuzz/corpus/<target>/.
#
#   bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options]
#
# TARGET is one of version_answer, data_file, binding_answer, ini, package_install,
# package_signature. New inputs that reach new code go to build-asan/fuzz/<target>/corpus/
# (QL_FUZZ_SCRATCH), never into the repository, and so does the input of a crash (crash-*,
# leak-*, timeout-*). A crash's input belongs in the seed corpus together with the fix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# < 2)); then
    sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
target="$1"
seconds="$2"
shift 2
seeds="$root/tests/fuzz/corpus/$target"
if [[ ! -d "$seeds" ]]; then
    echo "fuzz: no fuzz target $target (no $seeds)" >&2
    exit 2
fi

build="${QL_SANITIZE_BUILD_DIR:-$root/build-asan}"
bash "$root/scripts/setup.sh" --sanitize --target "fuzz_$target"
scratch="${QL_FUZZ_SCRATCH:-$build/fuzz/$target}"
mkdir -p "$scratch/corpus"

# The targets write files that our code flushes to disk (fsync); in memory that costs nothing, so
# the temporary folders go to /dev/shm unless TMPDIR says otherwise.
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
# shellcheck source=/dev/null
source "$build/sanitizer-options.sh"
cd "$scratch"
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$@" "$scratch/corpus" "$seeds"
