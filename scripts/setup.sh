#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those that are missing), then configures
# and builds everything into build/. Safe to run again: a second run installs and rebuilds nothing.
#
#   bash scripts/setup.sh                  the normal build (g++) in build/
#   bash scripts/setup.sh --sanitize       the sanitizer build (clang, AddressSanitizer,
#                                          UndefinedBehaviorSanitizer, libFuzzer) in build-asan/
#   bash scripts/setup.sh --release        the release build in build-release/ (Debian's compiler
#                                          flags, installed under /usr); builds only what the
#                                          package and the update package need (scripts/release.sh)
#   ... --target NAME                      builds only NAME (and what it needs)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
release=0
targets=()
while (($#)); do
    case "$1" in
        --sanitize) sanitize=1 ;;
        --release) release=1 ;;
        --target) targets+=(--target "$2"); shift ;;
        *) echo "setup: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if ((sanitize)); then
    build="${QL_SANITIZE_BUILD_DIR:-$root/build-asan}"
elif ((release)); then
    build="${QL_RELEASE_BUILD_DIR:-$root/build-release}"
    ((${#targets[@]})) || targets=(--target ql_release)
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
    # The release: the .deb and its checks; the package test drives the installed programs
    # under Xvfb with xdotool.
    dpkg-dev lintian desktop-file-utils appstream libxml2-utils xdotool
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
    elif ((release)); then
        # Debian's flags (hardening, reproducible paths) and no optimisation level of CMake's
        # own on top of them, as Debian's packages build (build type "None").
        (
            cd "$root"
            export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
            CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
            LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
            export CXXFLAGS LDFLAGS
            cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
                -DCMAKE_INSTALL_PREFIX=/usr
        )
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
fi
cmake --build "$build" "${targets[@]}"
