#!/usr/bin/env bash
# Measures the roll-back of a new version that cannot start against a normal start, side by side
# in one run (by hand, never in the test suite):
#   normal    ./QLClient of version 1.3 (the starter, nothing on trial) until the stand-in portal
#             serves the client's start page
#   roll-back ./QLClient after the updater installed 1.4, whose client ends with status 1: the
#             failing start, the roll-back and the restored 1.3 client, until the portal serves
#             the restored client's start page
# Each run installs 1.4 again with update-autotest (not timed). Needs an X display (runs itself
# under xvfb-run when DISPLAY is not set).
# Usage: bench/updater/rollback.sh [build-dir]    QL_BENCH_RUNS (default 5)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=bench/updater/portal.sh
source "$root/bench/updater/portal.sh"
build="$(realpath -m "${1:-$root/build}")"
runs="${QL_BENCH_RUNS:-5}"
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "${BASH_SOURCE[0]}" "$build"
fi
QL_BUILD_DIR="$build" bash "$root/scripts/setup.sh" --target ql_starter --target QLClient \
    --target update-autotest --target sign-package >/dev/null

open_work_folder ql_rollback_bench

# The stand-in portal.
state="$work/portal-state"
mkdir -p "$state/packages"
start_portal "$build" "$state" "$work/portal.out"
export no_proxy=".invalid"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_pages() {
    python3 - "$state/requests.log" <<'COUNT'
import json, sys
count = 0
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            path = json.loads(line).get("path", "").split("?")[0]
            count += path in ("/listagentinfo.html", "/daili/")
except FileNotFoundError:
    pass
print(count)
COUNT
}

# Version 1.3 and the package of 1.4 (its client ends with status 1 at once).
old="$work/old"
mkdir -p "$old" "$work/new"
cp "$build/starter/QLClient" "$old/QLClient"
cp "$build/client/QLClient" "$old/QLClient.bin"
cp "$build/tests/updater/update-autotest" "$old/update"
printf '{"updata":"1.3"}' >"$old/config.nxdata"
cp "$old/QLClient" "$old/update" "$work/new/"
printf '#!/bin/sh\nexit 1\n' >"$work/new/QLClient.bin"
chmod 755 "$work/new/QLClient.bin"
bash "$root/scripts/update-package.sh" --build "$build" --folder "$work/new" --version 1.4 \
    --out "$work/offer" --key "$root/tools/portal/demo-signing-key" >/dev/null
cp "$work/offer/QLClient-1.4.zip" "$state/packages/"

# start FOLDER: milliseconds from ./QLClient until the portal served one more start page.
start() {
    local folder="$1" before began pid elapsed
    before=$(start_pages)
    began=$(date +%s%N)
    (cd "$folder" && exec ./QLClient) >/dev/null 2>&1 &
    pid=$!
    until (($(start_pages) > before)); do sleep 0.02; done
    elapsed=$((($(date +%s%N) - began) / 1000000))
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$elapsed"
}

printf '%-10s %12s %12s\n' run "normal ms" "roll-back ms"
for run in $(seq 1 "$runs"); do
    folder="$work/folder"
    rm -rf "$folder"
    cp -a "$old" "$folder"
    echo '{"state":1,"data":[{"num":"1.3","explain":"","path":"","size":0,"force":"0"}]}' \
        >"$state/version.json"
    normal=$(start "$folder")
    cp "$work/offer/version-answer.json" "$state/version.json"
    (cd "$folder" && QL_UPDATER_AUTOTEST=install,cancel ./update >/dev/null 2>&1)
    grep -q '"updata":"1.4"' "$folder/config.nxdata" || { echo "1.4 was not installed" >&2; exit 1; }
    rolled=$(start "$folder")
    grep -q '"updata":"1.3"' "$folder/config.nxdata" || { echo "1.4 was not rolled back" >&2; exit 1; }
    printf '%-10s %12s %12s\n' "$run" "$normal" "$rolled"
done
