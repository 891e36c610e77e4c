#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those that are missing), then configures
# and builds everything into build/. Safe to run again: a second run installs and rebuilds nothing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$root/build}"

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev libgl-dev
    rapidjson-dev libminizip-dev zlib1g-dev libcurl4-openssl-dev libsqlite3-dev
    googletest libgmock-dev libgtest-dev libbenchmark-dev
    xvfb xauth x11-utils fonts-wqy-microhei
    python3 zip unzip curl imagemagick pkexec qt6-translations-l10n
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
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"
