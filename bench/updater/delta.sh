#!/usr/bin/env bash
# Measures a delta update against the full update of the same release, side by side in one run
# (by hand, never in the test suite):
#   two builds of the programs (QLClient, QLClient.bin, update) that differ by one string and one
#   function of the find bar (CMake QL_BENCH_CHANGED_BUILD: the second build compiles that one file
#   again), stripped as the Debian package strips them, released as 1.3 and 1.4 by
#   scripts/update-package.sh, 1.4 with --previous (the delta from 1.3);
#   each update by the updater program (update-autotest, which clicks "下载并安装" itself) in a
#   folder of 1.3, from the click to the restart question (time_update.py), from the same stand-in
#   portal: once offered without its deltas (the full package), once with them.
# Reports the bytes each update downloaded (goal: the delta's at most 5 % of the package's), the
# seconds of each (goal: the delta update no slower than the full one) and the updater's peak
# resident memory in each (goal: under 80 MiB); checks that each run left exactly the programs of
# 1.4 in the folder.
# Usage: bench/updater/delta.sh [build-dir]    QL_BENCH_RUNS (default 7); QL_BENCH_KEEP=1 keeps
# the work folder (the releases, the portal's state, the last updated folder with its log)
# The build folder is left with QL_BENCH_CHANGED_BUILD=OFF (its next build compiles the find bar
# again, from the compiler cache).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=bench/updater/portal.sh
source "$root/bench/updater/portal.sh"
build="$(realpath -m "${1:-$root/build}")"
runs="${QL_BENCH_RUNS:-7}"
targets=(--target ql_starter --target QLClient --target update --target update-autotest
    --target sign-package --target make-delta)
QL_BUILD_DIR="$build" bash "$root/scripts/setup.sh" "${targets[@]}" >/dev/null
key="$root/tools/portal/demo-signing-key"   # a default build trusts the stand-in portal's key
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1700000000}"

# The build folder is left with the changed build off.
bench_cleanup() { cmake "$build" -DQL_BENCH_CHANGED_BUILD=OFF >/dev/null || true; }
open_work_folder ql_delta_bench

# --- The two releases ----------------------------------------------------------------------
# programs CHANGED FOLDER: builds the programs with QL_BENCH_CHANGED_BUILD=CHANGED and copies them
# into FOLDER as a program folder holds them, stripped as packaging/build-deb.sh strips them.
programs() {
    local changed="$1" folder="$2"
    cmake "$build" -DQL_BENCH_CHANGED_BUILD="$changed" >/dev/null
    cmake --build "$build" "${targets[@]}" >/dev/null
    mkdir -p "$folder"
    cp "$build/starter/QLClient" "$folder/QLClient"
    cp "$build/client/QLClient" "$folder/QLClient.bin"
    cp "$build/updater/update" "$folder/update"
    strip --remove-section=.comment --remove-section=.note \
        "$folder/QLClient" "$folder/QLClient.bin" "$folder/update"
}
programs OFF "$work/v1.3"
programs ON "$work/v1.4"
changed=$(for f in QLClient QLClient.bin update; do
    cmp -s "$work/v1.3/$f" "$work/v1.4/$f" || echo "$f"; done | paste -sd' ')
echo "builds: 1.3 and 1.4 differ in the find bar's colour string and layout function;" \
     "changed files: ${changed:-none}"
[[ -n "$changed" ]] || { echo "the two builds are identical" >&2; exit 1; }

bash "$root/scripts/update-package.sh" --build "$build" --folder "$work/v1.3" --version 1.3 \
    --out "$work/releases" --key "$key" >/dev/null
start=$(date +%s.%N)
bash "$root/scripts/update-package.sh" --build "$build" --folder "$work/v1.4" --version 1.4 \
    --out "$work/dist" --key "$key" --previous "$work/releases" >/dev/null
made=$(echo "$(date +%s.%N) - $start" | bc)
package_bytes=$(stat -c %s "$work/dist/QLClient-1.4.zip")
delta_bytes=$(stat -c %s "$work/dist/QLClient-1.3-1.4.delta")
unpacked_bytes=$(cat "$work/v1.4"/* | wc -c)
echo "release 1.4: package $package_bytes bytes ($((unpacked_bytes >> 20)) MiB unpacked)," \
     "delta from 1.3 $delta_bytes bytes; update-package.sh --previous took ${made}s"

# --- The stand-in portal, serving both answers ------------------------------------------------
state="$work/portal"
mkdir -p "$state/packages"
cp "$work/dist/QLClient-1.4.zip" "$work/dist/QLClient-1.3-1.4.delta" "$state/packages/"
start_portal "$build" "$state" "$work/portal.out"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen

# The answer of the release as update-package.sh wrote it, and the same without its deltas.
cp "$work/dist/version-answer.json" "$work/answer-delta.json"
python3 - "$work/dist/version-answer.json" >"$work/answer-full.json" <<'EOF'
import json, sys
answer = json.load(open(sys.argv[1], encoding="utf-8"))
for entry in answer["data"]:
    entry.pop("deltas", None)
sys.stdout.write(json.dumps(answer, ensure_ascii=False, separators=(",", ":")))
EOF

# update_run KIND: one whole update of a 1.3 folder offered the answer KIND (full or delta);
# prints time_update.py's line and the bytes fetched from the portal's downloads.
update_run() {
    cp "$work/answer-$1.json" "$state/version.json"
    rm -rf "$work/folder"
    cp -a "$work/v1.3" "$work/folder"
    printf '{"updata":"1.3"}' >"$work/folder/config.nxdata"
    : >"$state/requests.log"
    sync
    local line
    line="$(python3 "$root/bench/updater/time_update.py" "$build/tests/updater/update-autotest" \
        "$work/folder")" || { echo "update ($1): FAILED: $line" >&2; return 1; }
    for f in QLClient QLClient.bin update; do
        cmp -s "$work/folder/$f" "$work/v1.4/$f" ||
            { echo "update ($1): $f is not the one of 1.4" >&2; return 1; }
    done
    grep -q '"updata":"1.4"' "$work/folder/config.nxdata" ||
        { echo "update ($1): version 1.4 not recorded" >&2; return 1; }
    # Every download asked for is fetched whole (no Range in a run that starts afresh).
    fetched=$(python3 - "$state/requests.log" "$state/packages" <<'EOF'
import json, os, sys
total = 0
for line in open(sys.argv[1], encoding="utf-8"):
    path = json.loads(line).get("path", "").split("?")[0]
    if path.startswith("/download/"):
        total += os.path.getsize(os.path.join(sys.argv[2], os.path.basename(path)))
print(total)
EOF
)
    echo "$line fetched=$fetched"
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
best() { sort -n | head -1; }   # least disturbed by other work on the machine
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
most() { sort -n | tail -1; }

declare -A fetched_bytes
for run in $(seq 1 "$runs"); do
    # Alternate who goes first, so that neither always meets the other's pending writes.
    for kind in $( ((run % 2)) && echo "full delta" || echo "delta full"); do
        line="$(update_run "$kind")"
        echo "$line" | field seconds >>"$work/seconds-$kind"
        echo "$line" | field peak_rss_kib >>"$work/peak-$kind"
        fetched_bytes[$kind]=$(echo "$line" | field fetched)
    done
done
t_full=$(best <"$work/seconds-full")
t_delta=$(best <"$work/seconds-delta")
m_full=$(median <"$work/seconds-full")
m_delta=$(median <"$work/seconds-delta")
p_full=$(($(most <"$work/peak-full") >> 10))
p_delta=$(($(most <"$work/peak-delta") >> 10))
share=$(echo "scale=2; 100 * ${fetched_bytes[delta]} / ${fetched_bytes[full]}" | bc)
ratio=$(echo "scale=2; $t_delta / $t_full" | bc)
verdict() { [[ "$1" == 1 ]] && echo met || echo MISSED; }
printf '%-34s %14s %14s   %s\n' "" "full update" "delta update" "goal"
printf '%-34s %14s %14s   %s\n' "bytes downloaded" "${fetched_bytes[full]}" \
    "${fetched_bytes[delta]}" "delta <= 5 % of full: ${share} % ($(verdict \
    "$(echo "$share <= 5" | bc)"))"
printf '%-34s %14s %14s   %s\n' "seconds, click to restart question" "$t_full" "$t_delta" \
    "delta <= full: ratio $ratio ($(verdict "$(echo "$t_delta <= $t_full" | bc)"))"
printf '%-34s %14s %14s   %s\n' "  median of the runs" "$m_full" "$m_delta" \
    "ratio $(echo "scale=2; $m_delta / $m_full" | bc)"
printf '%-34s %14s %14s   %s\n' "updater peak RSS, MiB" "$p_full" "$p_delta" \
    "both < 80 ($(verdict "$(((p_full < 80) && (p_delta < 80)))"))"
echo "(best time, median and highest peak of $runs runs each; every run left exactly 1.4's" \
     "programs)"
