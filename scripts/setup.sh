#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those that are missing), then configures
# and builds everything into build/. Safe to run again: a second run installs and rebuilds nothing.
#
#   bash scripts/setup.sh                  the normal build (g++) in build/
#   bash scripts/setup.sh --sanitize       the sanitizer build (clang, AddressSanitizer,
#                                          UndefinedBehaviorSanitizer, libFuzzer) in build-asan/
#   ... --target NAME                      builds only NAME (and what it needs)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
targets=()
while (($#)); do
    case "$1" in
        --sanitize) sanitize=1 ;;
        --target) targets+=(--target "$2"); shift ;;
        *) echo "setup: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if ((sanitize)); then
    build="${QL_SANITIZE_BUILD_DIR:-$root/build-asan}"
else
    build="${QL_BUILD_DIR:-$root/build}"
fi

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev libgl-dev
    rapidjson-dev libminizip-dev zlib1g-dev libcurl4-openssl-dev libsqlite3-dev libsodium-dev
    googletest libgmock-dev libgtest-dev libbenchmark-dev
    xvfb xauth x11-utils fonts-wqy-microhei
    python3 zip unzip curl imagemagick pkexec qt6-translations-l10n openssl
    # The sanitizer build: clang, its sanitizer and libFuzzer run-time libraries, and
    # llvm-symbolizer (in llvm-14) for readable reports.
    clang-14 libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [[ "$(id -u)" == 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # Another apt run on the machine (a parallel set-up) holds the lock for a while: wait for it.
    lock=(-o DPkg::Lock::Timeout=600)
    $sudo apt-get "${lock[@]}" update -qq
    $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -f "$build/build.ninja" ]]; then
    if ((sanitize)); then
        # -O1: the level the sanitizers are made for (readable stacks, a quicker build than -O2).
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
            -DQL_SANITIZE=ON
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
fi
cmake --build "$build" "${targets[@]}"
