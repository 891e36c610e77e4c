#!/usr/bin/env bash
# Builds if needed, lays out a program folder, starts the stand-in portal and runs the client
# against it. The portal stops when the client (and an updater it started) has ended.
#
#   bash scripts/run.sh                    the portal offers the build's version (1.3): no update
#   QL_DEMO_OFFER=1.4 bash scripts/run.sh  the portal offers 1.4 (a package of the same programs):
#                                          the client starts the updater
#
# The program folder is demo/ (QL_DEMO_DIR): the two programs and config.nxdata at the build's
# version (1.3) are put there on every run; NXconfig.ini and Cookies/ of earlier runs are kept,
# and so is the portal's state (demo/portal-state: members, sessions, bindings).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$root/build}"
demo="${QL_DEMO_DIR:-$root/demo}"
offer="${QL_DEMO_OFFER:-}"

bash "$root/scripts/setup.sh" --run
for program in "$build/starter/QLClient" "$build/client/QLClient" "$build/updater/update"; do
    if [[ ! -x "$program" ]]; then
        echo "run: $program is not built" >&2
        exit 1
    fi
done

# The program folder: the starter as QLClient, the client as QLClient.bin, the updater. Programs
# are replaced by renaming, so a copy that still runs is not hurt.
mkdir -p "$demo/portal-state/packages"
for pair in "starter/QLClient:QLClient" "client/QLClient:QLClient.bin" "updater/update:update"; do
    name="${pair#*:}"
    cp -f "$build/${pair%%:*}" "$demo/.$name.new"
    mv -f "$demo/.$name.new" "$demo/$name"
done
# The version the build is (project() in CMakeLists.txt).
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
printf '{"updata":"%s"}' "$version" >"$demo/config.nxdata"

# What the portal's version service offers.
primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
primary="${primary:-qalmex.com}"
secondary="$(sed -n 's/^QL_SECONDARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
secondary="${secondary:-ruivin.com}"
offered="${offer:-$version}"
if [[ ! "$offered" =~ ^[0-9A-Za-z._-]+$ ]]; then
    echo "run: QL_DEMO_OFFER must be a plain version text such as 1.4" >&2
    exit 1
fi
package="QLClient-$offered.zip"
if [[ -n "$offer" ]]; then
    rm -f "$demo/portal-state/packages/$package"
    (cd "$demo" && zip -q "portal-state/packages/$package" QLClient QLClient.bin update)
fi
size=0
[[ -f "$demo/portal-state/packages/$package" ]] &&
    size="$(stat -c %s "$demo/portal-state/packages/$package")"
printf '{"state":1,"data":[{"num":"%s","explain":"%s","path":"http://www.%s/download/%s","size":%s,"force":"0"}]}' \
    "$offered" "1. 优化代理信息列表的显示速度\n2. 修复绑定客户端后偶尔无法刷新的问题" "$primary" "$package" \
    "$size" \
    >"$demo/portal-state/version.json"

# The stand-in portal on a free loopback port. It also ends by itself when this script goes away
# (its standard input closes).
coproc PORTAL { exec python3 "$root/tools/portal/portal.py" --port 0 \
    --state "$demo/portal-state" --primary-host "$primary" --secondary-host "$secondary" \
    --watch-stdin; }
portal_pid="$PORTAL_PID"
stop_portal() {
    kill "$portal_pid" 2>/dev/null || true
    wait "$portal_pid" 2>/dev/null || true
}
trap stop_portal EXIT
port=""
read -r -t 30 word port <&"${PORTAL[0]}" || true
if [[ "${word:-}" != PORT || -z "$port" ]]; then
    echo "run: the stand-in portal did not start" >&2
    exit 1
fi
echo "run: stand-in portal on 127.0.0.1:$port; log in as demo / demo123"

# Whether a program of the folder still runs: the client, an updater it started, or a client the
# updater started again (each of them in a session of its own).
folder_programs_running() {
    [[ -n "$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$demo/*" -print -quit \
        2>/dev/null)" ]]
}

status=0
(cd "$demo" && http_proxy="http://127.0.0.1:$port" no_proxy=".invalid" ./QLClient) || status=$?
# The updater starts the client again just before it ends: ask twice before giving up. Once the
# updater has taken over (it ends the client it updates), the run ends with the last program.
while folder_programs_running || { sleep 2 && folder_programs_running; }; do
    status=0
    sleep 1
done
exit "$status"
