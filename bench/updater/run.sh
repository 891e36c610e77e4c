#!/usr/bin/env bash
# Measures the updater's package steps against the reference tools, in one run:
#   installation of a ~100 MiB package of mixed files: the signature check (VerifyPackage) and
#     InstallPackage vs "unzip -o" (goal: no slower than 1.2 x unzip)
#   download of that package from the stand-in portal: the updater's download vs curl
#     (goal: at least 0.9 x curl's throughput)
#   peak memory of the download (goal: under package size + 60 MiB)
# Usage: bench/updater/run.sh [build-dir]    (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${QL_BENCH_RUNS:-3}"
cmake --build "$build" --target updater_bench sign-package >/dev/null
bench="$build/bench/updater/updater_bench"

work="$(mktemp -d /tmp/ql_updater_bench.XXXXXX)"
portal_pid=""
cleanup() {
    [[ -n "$portal_pid" ]] && kill "$portal_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- The package: large binaries, many small text files, compressible logs -----------------
src="$work/src"
mkdir -p "$src/bin" "$src/res/skin" "$src/locales" "$src/logs"
head -c $((40 << 20)) /dev/urandom > "$src/bin/QLClient"
head -c $((25 << 20)) /dev/urandom > "$src/bin/libQt6WebEngineCore.so.6"
head -c $((10 << 20)) /dev/urandom > "$src/res/resources.pak"
for i in $(seq 1 1500); do
    head -c $((2048 + (i * 37) % 14000)) /dev/urandom | base64 > "$src/res/skin/img$i.txt"
done
for i in $(seq 1 200); do
    seq $((i * 1000)) $((i * 1000 + 9000)) | sed 's/$/ agent record with some repeated words/' \
        > "$src/locales/strings$i.txt"
done
{ yes "2024-01-01 12:00:00 INFO portal answered the version request" || true; } |
    head -c $((30 << 20)) > "$src/logs/sample.log"
chmod 755 "$src/bin/QLClient"
package="$work/QLClient-bench.zip"
(cd "$src" && zip -qr -6 "$package" .)
package_bytes=$(stat -c %s "$package")
# Signed with the stand-in portal's demo key, which a default build trusts.
signature="$("$build/tools/sign-package/sign-package" sign "$root/tools/portal/demo-signing-key" \
    "$package")"
unpacked_bytes=$(du -sb "$src" | cut -f1)
echo "package: $((package_bytes >> 20)) MiB packed, $((unpacked_bytes >> 20)) MiB unpacked," \
     "$(find "$src" -type f | wc -l) files"

best() { sort -n | head -1; }   # best of the runs: least disturbed by other work on the machine

# --- Installation ------------------------------------------------------------------------
ours=()
unzips=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/a" "$work/b"
    mkdir -p "$work/a" "$work/b"
    sync
    # Alternate who goes first, so that neither always meets the other's pending writes.
    for who in $( ((run % 2)) && echo "ours unzip" || echo "unzip ours"); do
        if [[ $who == ours ]]; then
            ours+=("$("$bench" install "$package" "$work/a" "$signature" |
                sed 's/.*seconds=\([0-9.]*\).*/\1/')")
        else
            start=$(date +%s.%N)
            unzip -o -q "$package" -d "$work/b"
            end=$(date +%s.%N)
            unzips+=("$(echo "$end - $start" | bc)")
        fi
    done
done
diff -r "$work/a" "$work/b" >/dev/null && echo "install: both trees identical"
t_ours=$(printf '%s\n' "${ours[@]}" | best)
t_unzip=$(printf '%s\n' "${unzips[@]}" | best)
echo "install: signature check + InstallPackage ${t_ours}s, unzip -o ${t_unzip}s," \
     "ratio $(echo "scale=2; $t_ours / $t_unzip" | bc) (goal <= 1.20)"
rm -rf "$work/a" "$work/b" "$src"

# --- Download from the stand-in portal ------------------------------------------------------
state="$work/portal"
mkdir -p "$state/packages"
cp "$package" "$state/packages/"
# The portal serves the hosts the programs were built with.
primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
secondary="$(sed -n 's/^QL_SECONDARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
python3 "$root/tools/portal/portal.py" --state "$state" --port 0 \
    --primary-host "$primary" --secondary-host "$secondary" > "$work/portal.out" 2>&1 &
portal_pid=$!
for _ in $(seq 1 100); do
    grep -q '^PORT ' "$work/portal.out" 2>/dev/null && break
    sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/portal.out")
url="http://www.$primary/download/QLClient-bench.zip"
export http_proxy="http://127.0.0.1:$port"
export no_proxy=""

dl_ours=()
dl_curl=()
peak=()
for run in $(seq 1 "$runs"); do
    line="$("$bench" download "$url" "$work/ours.zip")"
    dl_ours+=("$(echo "$line" | sed 's/.*seconds=\([0-9.]*\).*/\1/')")
    peak+=("$(echo "$line" | sed 's/.*peak_rss_kib=\([0-9]*\).*/\1/')")
    dl_curl+=("$(curl -s -o "$work/curl.zip" -w '%{time_total}' -H 'Cache-Control: no-cache' "$url?")")
done
cmp -s "$work/ours.zip" "$package" && cmp -s "$work/curl.zip" "$package" &&
    echo "download: both copies identical to the package"
t_ours=$(printf '%s\n' "${dl_ours[@]}" | best)
t_curl=$(printf '%s\n' "${dl_curl[@]}" | best)
mib=$(echo "scale=3; $package_bytes / 1048576" | bc)
echo "download: updater $(echo "scale=1; $mib / $t_ours" | bc) MiB/s (${t_ours}s)," \
     "curl $(echo "scale=1; $mib / $t_curl" | bc) MiB/s (${t_curl}s)," \
     "throughput ratio $(echo "scale=2; $t_curl / $t_ours" | bc) (goal >= 0.90)"
peak_kib=$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)
limit_kib=$(((package_bytes >> 10) + 60 * 1024))
echo "download: peak RSS $((peak_kib >> 10)) MiB, package $((package_bytes >> 20)) MiB," \
     "limit $((limit_kib >> 10)) MiB ($([[ $peak_kib -lt $limit_kib ]] && echo met || echo MISSED))"
