#!/usr/bin/env bash
# Measures the updater against the reference tools, in one run:
#   installation of a ~100 MiB package of mixed files: the signature check (VerifyPackage) and
#     InstallPackage (unpacked beside the folder, then swapped in with the journal) vs "unzip -o"
#     (goal: no slower than 1.2 x unzip)
#   download of that package from the stand-in portal: the updater's download vs curl
#     (goal: at least 0.9 x curl's throughput)
#   peak memory of the download (goal: under package size + 60 MiB)
#   the whole update by the updater program (update-autotest, which clicks "下载并安装" itself),
#     from the click to the restart question, vs curl download + "unzip -o" of the same package
#     from the same portal (goal: no slower than 1.25 x)
#   the updater program's peak resident memory during a whole update of a ~100 MiB and a ~500 MiB
#     package (goal: under 80 MiB for both)
# Usage: bench/updater/run.sh [build-dir]    (default: build)
# Needs about 3 GiB of free space in the temporary folder (TMPDIR, default /tmp).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
runs="${QL_BENCH_RUNS:-3}"
# The benchmarks are built with the tests: set-up installs what they need (curl and unzip too)
# and turns the tests on in a build that was made for running only.
QL_BUILD_DIR="$build" bash "$root/scripts/setup.sh" --target updater_bench \
    --target sign-package --target update-autotest >/dev/null
bench="$build/bench/updater/updater_bench"

work="$(mktemp -d "${TMPDIR:-/tmp}/ql_updater_bench.XXXXXX")"
portal_pid=""
cleanup() {
    [[ -n "$portal_pid" ]] && kill "$portal_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- The packages: large binaries, many small text files, compressible logs ----------------
# make_package SOURCE ZIP SCALE: a tree of about SCALE x 100 MiB in SOURCE, packed into ZIP.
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
    (cd "$src" && zip -qr -6 "$zip" .)
}
src="$work/src"
package="$work/QLClient-bench.zip"
make_package "$src" "$package" 1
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

# --- The whole update: the updater program vs curl + unzip ----------------------------------
# The portal offers the package as version 1.4 (it adds the signature to its answer); the
# updater runs in a folder of version 1.3 and is measured from its install click to its restart
# question. The reference fetches the same package from the same portal and unpacks it.
runtime="$work/runtime"
mkdir -p "$runtime"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
# offer NAME: the version answer names package NAME of the portal with its size.
offer() {
    local size
    size=$(stat -c %s "$state/packages/$1")
    printf '{"state":1,"data":[{"num":"1.4","explain":"bench","path":"http://www.%s/download/%s",' \
        "$primary" "$1" > "$state/version.json"
    printf '"size":%s,"force":"0"}]}' "$size" >> "$state/version.json"
}
# update_run NAME: one whole update of package NAME by the updater; prints time_update.py's line.
update_run() {
    rm -rf "$work/folder"
    mkdir -p "$work/folder"
    echo '{"updata":"1.3"}' > "$work/folder/config.nxdata"
    sync
    python3 "$root/bench/updater/time_update.py" "$build/tests/updater/update-autotest" \
        "$work/folder"
}
# reference_run NAME: curl download + unzip -o of package NAME; prints the seconds.
reference_run() {
    rm -rf "$work/ref"
    mkdir -p "$work/ref"
    sync
    local start end
    start=$(date +%s.%N)
    curl -s -f -o "$work/ref/package.zip" "http://www.$primary/download/$1?"
    unzip -o -q "$work/ref/package.zip" -d "$work/ref"
    end=$(date +%s.%N)
    rm "$work/ref/package.zip"
    echo "$end - $start" | bc
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

offer QLClient-bench.zip
up_ours=()
up_ref=()
up_peak=()
for run in $(seq 1 "$runs"); do
    for who in $( ((run % 2)) && echo "ours ref" || echo "ref ours"); do
        if [[ $who == ours ]]; then
            line="$(update_run)" || { echo "update: FAILED: $line"; exit 1; }
            up_ours+=("$(echo "$line" | field seconds)")
            up_peak+=("$(echo "$line" | field peak_rss_kib)")
        else
            up_ref+=("$(reference_run QLClient-bench.zip)")
        fi
    done
done
# (besides the package's files the updated folder holds its log, its write probe and its version)
rm -f "$work/folder/logs/update.log" "$work/folder/check2.txt"
diff -r -x config.nxdata "$work/folder" "$work/ref" >/dev/null &&
    grep -q '"1.4"' "$work/folder/config.nxdata" &&
    echo "update: the updated folder equals the unpacked package; version 1.4 recorded"
t_ours=$(printf '%s\n' "${up_ours[@]}" | best)
t_ref=$(printf '%s\n' "${up_ref[@]}" | best)
echo "update: updater ${t_ours}s (click to restart question), curl + unzip -o ${t_ref}s," \
     "ratio $(echo "scale=2; $t_ours / $t_ref" | bc) (goal <= 1.25)"
rm -rf "$work/folder" "$work/ref"

# --- The updater's peak memory for a ~100 MiB and a ~500 MiB package ------------------------
peak_100=$(printf '%s\n' "${up_peak[@]}" | sort -n | tail -1)
rm -f "$work/ours.zip" "$work/curl.zip" "$package"
make_package "$work/src500" "$state/packages/QLClient-bench-500.zip" 5
rm -rf "$work/src500"
offer QLClient-bench-500.zip
size_100=$(($(stat -c %s "$state/packages/QLClient-bench.zip") >> 20))
size_500=$(($(stat -c %s "$state/packages/QLClient-bench-500.zip") >> 20))
# A failed run still tells how much memory the updater took until it failed.
ok_500=1
line="$(update_run)" || ok_500=0
peak_500=$(echo "$line" | field peak_rss_kib)
rm -rf "$work/folder"
if ((ok_500)); then
    t_500=$(echo "$line" | field seconds)
    t_ref_500=$(reference_run QLClient-bench-500.zip)
    rm -rf "$work/ref"
    echo "update ${size_500} MiB: updater ${t_500}s, curl + unzip -o ${t_ref_500}s," \
         "ratio $(echo "scale=2; $t_500 / $t_ref_500" | bc)"
else
    echo "update ${size_500} MiB: FAILED: ${line#*result=}"
fi
for pair in "$size_100:$peak_100:1" "$size_500:$peak_500:$ok_500"; do
    IFS=: read -r mib kib ok <<< "$pair"
    verdict=$([[ $kib -lt $((80 << 10)) ]] && echo met || echo MISSED)
    echo "update: peak RSS of the updater $((kib >> 10)) MiB for a $mib MiB package" \
         "(goal < 80 MiB: $verdict)$( ((ok)) || echo ", until the update failed")"
done
