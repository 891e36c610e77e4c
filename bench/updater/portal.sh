# shellcheck shell=bash
# Sourced by the benchmarks. start_portal BUILD STATE OUT starts the stand-in portal on a free port
# with the hosts that BUILD's programs were made with, its state folder STATE and its output in
# the file OUT; sets portal_pid (the caller ends it) and exports http_proxy, with an empty
# no_proxy, so that the programs reach it.
start_portal() {
    local build="$1" state="$2" out="$3" tools primary secondary port=""
    tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)"
    primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
    secondary="$(sed -n 's/^QL_SECONDARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
    python3 "$tools/portal/portal.py" --state "$state" --port 0 \
        --primary-host "$primary" --secondary-host "$secondary" >"$out" 2>&1 &
    # shellcheck disable=SC2034 # the caller's
    portal_pid=$!
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^PORT //p' "$out" 2>/dev/null)
        [[ -z "$port" ]] || break
        sleep 0.1
    done
    [[ -n "$port" ]] || { echo "the stand-in portal did not start: $(cat "$out")" >&2; return 1; }
    export http_proxy="http://127.0.0.1:$port" no_proxy=""
}
