#!/usr/bin/env bash
# Measures the updater against the reference tools, side by side in one run, for a 93 MiB and a
# 465 MiB package (see README.md for the figures and their goals):
#   installation: the signature check (VerifyPackage) and InstallPackage (unpacked beside the
#     folder, then swapped in with the journal) vs "unzip -o"
#   download from the stand-in portal and from nginx: the updater's download (the signature's
#     hash fed as the bytes arrive; once more without the hash) vs curl (goal: at least 0.95 x
#     curl's throughput)
#   the whole update by the updater program (update-autotest, which clicks "下载并安装" itself),
#     from the click to the restart question (download, signature check, unpacking, swap), vs
#     curl downloading the same package from the same portal + "unzip -o" into a copy of the
#     folder (goal: no slower than 1.05 x)
#   the updater program's peak resident memory during the whole update (goal: under 80 MiB)
# Usage: bench/updater/run.sh [build-dir]    (default: build)
# Environment: QL_BENCH_RUNS (runs of each measurement, default 3; the best counts),
#   QL_BENCH_SIZES (default "93 465": which packages), QL_BENCH_CACHE (where the packages are
#   made once and kept, default ~/.cache/ql-updater-bench).
# Needs about 5 GiB of free space in the temporary folder (TMPDIR, default /tmp) and 600 MiB in
# the cache.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
runs="${QL_BENCH_RUNS:-3}"
sizes="${QL_BENCH_SIZES:-93 465}"
cache="${QL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ql-updater-bench}"
# The benchmarks are built with the tests: set-up installs what they need (curl and unzip too)
# and turns the tests on in a build that was made for running only.
QL_BUILD_DIR="$build" bash "$root/scripts/setup.sh" --target updater_bench \
    --target sign-package --target update-autotest >/dev/null
bench="$build/bench/updater/updater_bench"

# shellcheck source=bench/updater/portal.sh
source "$root/bench/updater/portal.sh"
open_work_folder ql_updater_bench

# --- The packages: large binaries, many small text files, compressible logs ----------------
# make_package SOURCE ZIP SCALE: a tree of about SCALE x 200 MiB in SOURCE (the binaries random,
# as incompressible as real ones), packed into ZIP: SCALE 1 makes a package of 93 MiB.
make_package() {
    local src="$1" zip="$2" scale="$3" i
    mkdir -p "$src/bin" "$src/res/skin" "$src/locales" "$src/logs"
    head -c $((40 * scale << 20)) /dev/urandom > "$src/bin/QLClient"
    head -c $((25 * scale << 20)) /dev/urandom > "$src/bin/libQt6WebEngineCore.so.6"
    head -c $((10 * scale << 20)) /dev/urandom > "$src/res/resources.pak"
    for i in $(seq 1 $((1500 * scale))); do
        head -c $((2048 + (i * 37) % 14000)) /dev/urandom | base64 > "$src/res/skin/img$i.txt"
    done
    for i in $(seq 1 $((200 * scale))); do
        seq $((i * 1000)) $((i * 1000 + 9000)) | sed 's/$/ agent record with some repeated words/' \
            > "$src/locales/strings$i.txt"
    done
    { yes "2024-01-01 12:00:00 INFO portal answered the version request" || true; } |
        head -c $((30 * scale << 20)) > "$src/logs/sample.log"
    chmod 755 "$src/bin/QLClient"
    # The package names its own version, which the updater requires to be the one offered.
    printf '{"updata":"1.4"}' > "$src/config.nxdata"
    rm -f "$zip.new"
    (cd "$src" && zip -qr -6 "$zip.new" .)
    mv "$zip.new" "$zip"
}
# package_of MIB: the cached package of about MIB MiB (made on first use).
package_of() {
    local zip="$cache/QLClient-bench-$1.zip"
    if [[ ! -f "$zip" ]]; then
        mkdir -p "$cache"
        echo "making the $1 MiB package once in $cache ..." >&2
        make_package "$work/src" "$zip" $(($1 / 93))
        rm -rf "$work/src"
    fi
    echo "$zip"
}
for mib in $sizes; do
    if ((mib % 93)); then
        echo "QL_BENCH_SIZES: $mib is no multiple of 93" >&2
        exit 2
    fi
    package_of "$mib" >/dev/null
done

best() { sort -n | head -1; }   # best of the runs: least disturbed by other work on the machine
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
ratio() { echo "scale=3; $1 / $2" | bc | sed 's/^\./0./'; }
verdict() { [[ $(echo "$1" | bc) == 1 ]] && echo met || echo MISSED; }

# --- The stand-in portal -------------------------------------------------------------------
state="$work/portal"
mkdir -p "$state/packages"
start_portal "$build" "$state" "$work/portal.out"
# The portal serves the hosts the programs were built with; the addresses below name the first.
primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"

# nginx on a loopback port, serving $nginx_root.
nginx_root="$work/nginx/www"
start_nginx "$work/nginx"

runtime="$work/runtime"
mkdir -p "$runtime"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen

# offer NAME SIGNATURE: the version answer offers package NAME of the portal, with its size and
# signature, as version 1.4.
offer() {
    local size
    size=$(stat -c %s "$state/packages/$1")
    printf '{"state":1,"data":[{"num":"1.4","explain":"bench","path":"http://www.%s/download/%s",' \
        "$primary" "$1" > "$state/version.json"
    printf '"size":%s,"signature":"%s","force":"0"}]}' "$size" "$2" >> "$state/version.json"
}
# The folder an update starts from: version 1.3, nothing else.
make_folder() {
    rm -rf "$1"
    mkdir -p "$1"
    echo '{"updata":"1.3"}' > "$1/config.nxdata"
}
# update_run: one whole update by the updater; prints time_update.py's line.
update_run() {
    make_folder "$work/folder"
    sync
    python3 "$root/bench/updater/time_update.py" "$build/tests/updater/update-autotest" \
        "$work/folder"
}
# reference_run NAME: curl download of package NAME + unzip -o into a copy of the folder; prints
# the seconds.
reference_run() {
    make_folder "$work/ref"
    sync
    local start end
    start=$(date +%s.%N)
    curl -s -f -o "$work/ref/package.zip" "http://www.$primary/download/$1?"
    unzip -o -q "$work/ref/package.zip" -d "$work/ref"
    end=$(date +%s.%N)
    rm "$work/ref/package.zip"
    echo "$end - $start" | bc
}

# download_runs SERVER URL PACKAGE: the updater's download (with the signature's hash, and once
# without it) against curl from one server; prints the figures.
download_runs() {
    local server="$1" url="$2" package="$3" run who line size_mib
    local dl_ours=() dl_checked=() dl_bare=() dl_curl=()
    for run in $(seq 1 "$runs"); do
        for who in $( ((run % 2)) && echo "ours bare curl" || echo "curl bare ours"); do
            case $who in
                ours)
                    line="$("$bench" download "$url" "$work/ours.zip" "$signature")"
                    dl_ours+=("$(echo "$line" | field fetch_seconds)")
                    dl_checked+=("$(echo "$line" | sed 's/.* seconds=\([0-9.]*\).*/\1/')")
                    ;;
                bare)
                    line="$("$bench" download "$url" "$work/bare.zip")"
                    dl_bare+=("$(echo "$line" | field fetch_seconds)")
                    ;;
                curl)
                    dl_curl+=("$(curl -s -o "$work/curl.zip" -w '%{time_total}' \
                        -H 'Cache-Control: no-cache' "$url?")")
                    ;;
            esac
        done
    done
    cmp -s "$work/ours.zip" "$package" && cmp -s "$work/bare.zip" "$package" &&
        cmp -s "$work/curl.zip" "$package" &&
        echo "download ($server): every copy identical to the package"
    rm -f "$work/ours.zip" "$work/bare.zip" "$work/curl.zip"
    local t_ours t_bare t_ref throughput
    t_ours=$(printf '%s\n' "${dl_ours[@]}" | best)
    t_bare=$(printf '%s\n' "${dl_bare[@]}" | best)
    t_ref=$(printf '%s\n' "${dl_curl[@]}" | best)
    size_mib=$(echo "scale=3; $(stat -c %s "$package") / 1048576" | bc)
    throughput=$(ratio "$t_ref" "$t_ours")
    echo "download ($server): updater $(echo "scale=1; $size_mib / $t_ours" | bc) MiB/s" \
         "(${t_ours}s), curl $(echo "scale=1; $size_mib / $t_ref" | bc) MiB/s (${t_ref}s)," \
         "throughput ratio $throughput (goal >= 0.95: $(verdict "$throughput >= 0.95"))"
    echo "download ($server): the signature checked $(printf '%s\n' "${dl_checked[@]}" | best)s" \
         "after the start (its hash fed while the bytes arrived); without the hash the download" \
         "took ${t_bare}s, throughput ratio $(ratio "$t_ref" "$t_bare") to curl"
}

# measure MIB: every measurement for the package of MIB MiB.
measure() {
    local mib="$1" package name bytes signature run who line
    package="$(package_of "$mib")"
    name="$(basename "$package")"
    bytes=$(stat -c %s "$package")
    # The portal serves the cached package itself (a link where the file system takes one).
    rm -f "$state/packages/"*
    ln "$package" "$state/packages/$name" 2>/dev/null || cp "$package" "$state/packages/$name"
    # Signed with the stand-in portal's demo key, which a default build trusts.
    signature="$("$build/tools/sign-package/sign-package" sign \
        "$root/tools/portal/demo-signing-key" "$package")"
    echo "== package of $((bytes >> 20)) MiB ($bytes bytes), $(unzip -Z1 "$package" | wc -l) entries"

    # Installation.
    local ours=() unzips=() start end
    for run in $(seq 1 "$runs"); do
        rm -rf "$work/a" "$work/b"
        mkdir -p "$work/a" "$work/b"
        sync
        # Alternate who goes first, so that neither always meets the other's pending writes.
        for who in $( ((run % 2)) && echo "ours unzip" || echo "unzip ours"); do
            if [[ $who == ours ]]; then
                ours+=("$("$bench" install "$package" "$work/a" "$signature" | field seconds)")
            else
                start=$(date +%s.%N)
                unzip -o -q "$package" -d "$work/b"
                end=$(date +%s.%N)
                unzips+=("$(echo "$end - $start" | bc)")
            fi
        done
    done
    diff -r "$work/a" "$work/b" >/dev/null && echo "install: both trees identical"
    local t_ours t_ref
    t_ours=$(printf '%s\n' "${ours[@]}" | best)
    t_ref=$(printf '%s\n' "${unzips[@]}" | best)
    echo "install: signature check + InstallPackage ${t_ours}s, unzip -o ${t_ref}s," \
         "ratio $(ratio "$t_ours" "$t_ref")"
    rm -rf "$work/a" "$work/b"

    # Download, from the stand-in portal (a Python server that spends a core of its own on
    # sending) and from nginx (which sends the file with sendfile, as a real server does).
    local server url
    for server in portal nginx; do
        if [[ $server == portal ]]; then
            url="http://www.$primary/download/$name"
        else
            ln -f "$package" "$nginx_root/download/$name" 2>/dev/null ||
                cp "$package" "$nginx_root/download/$name"
            url="$nginx_url/download/$name"
        fi
        download_runs "$server" "$url" "$package"
        rm -f "$nginx_root/download/$name"
    done

    # The whole update. The portal offers the package as version 1.4; the updater runs in a
    # folder of version 1.3.
    offer "$name" "$signature"
    local up_ours=() up_ref=() up_peak=()
    for run in $(seq 1 "$runs"); do
        for who in $( ((run % 2)) && echo "ours ref" || echo "ref ours"); do
            if [[ $who == ours ]]; then
                line="$(update_run)" || { echo "update: FAILED: $line"; return 1; }
                up_ours+=("$(echo "$line" | field seconds)")
                up_peak+=("$(echo "$line" | field peak_rss_kib)")
            else
                up_ref+=("$(reference_run "$name")")
            fi
        done
    done
    # (besides the package's files the updated folder holds its log, its write probe, its
    # version and the previous version's files, here none)
    rm -rf "$work/folder/logs/update.log" "$work/folder/check2.txt" "$work/folder/download"
    diff -r -x config.nxdata "$work/folder" "$work/ref" >/dev/null &&
        grep -q '"1.4"' "$work/folder/config.nxdata" &&
        echo "update: the updated folder equals the unpacked package; version 1.4 recorded"
    rm -rf "$work/folder" "$work/ref"
    t_ours=$(printf '%s\n' "${up_ours[@]}" | best)
    t_ref=$(printf '%s\n' "${up_ref[@]}" | best)
    local whole
    whole=$(ratio "$t_ours" "$t_ref")
    echo "update: updater ${t_ours}s (click to restart question), curl + unzip -o ${t_ref}s," \
         "ratio $whole (goal <= 1.05: $(verdict "$whole <= 1.05"))"
    local peak_kib
    peak_kib=$(printf '%s\n' "${up_peak[@]}" | sort -n | tail -1)
    echo "update: peak RSS of the updater $((peak_kib >> 10)) MiB" \
         "(goal < 80 MiB: $(verdict "$peak_kib < 80 * 1024"))"
    rm -f "$state/packages/$name"
}

for mib in $sizes; do
    measure "$mib"
done
