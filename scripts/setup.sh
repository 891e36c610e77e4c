#!/usr/bin/env bash
# Installs the Debian packages that the command at hand needs (only those that are missing), then
# configures and builds. Safe to run again: a second run installs and rebuilds nothing.
#
#   bash scripts/setup.sh                  the normal build (g++) with the tests in build/
#                                          (scripts/test.sh)
#   bash scripts/setup.sh --run            only the two programs in build/, and what they and the
#                                          stand-in portal need to run (scripts/run.sh)
#   bash scripts/setup.sh --sanitize       the sanitizer build (clang, AddressSanitizer,
#                                          UndefinedBehaviorSanitizer, libFuzzer) with the tests
#                                          in build-asan/ (scripts/test.sh --sanitize)
#   bash scripts/setup.sh --release        the release build in build-release/ (Debian's compiler
#                                          flags, installed under /usr, no tests); builds only
#                                          what the package and the update package need, and
#                                          installs the packaging tools (scripts/release.sh)
#   bash scripts/setup.sh --package-test   only installs what the test of the installed package
#                                          needs (tests/packaging/package_test.sh); builds nothing
#   ... --target NAME                      builds only NAME (and what it needs)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
purpose="test"
targets=()
while (($#)); do
    case "$1" in
        --run) purpose=run ;;
        --sanitize) purpose=sanitize ;;
        --release) purpose=release ;;
        --package-test) purpose=package-test ;;
        --target) targets+=(--target "$2"); shift ;;
        *) echo "setup: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

# --- The packages, one list per purpose ------------------------------------------------------

# What every build compiles and links against. The fonts: the skin's CJK face, which the build
# also draws the package's icons with.
build_packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev libgl-dev
    # lrelease compiles the translations (translations/), found through Qt6LinguistTools.
    qt6-l10n-tools qt6-tools-dev
    rapidjson-dev libminizip-dev zlib1g-dev libcurl4-openssl-dev libsqlite3-dev libsodium-dev
    libzstd-dev libssl-dev
    fonts-wqy-microhei
)
# What the programs need when they run, and the stand-in portal (tools/portal, Python's standard
# library): Qt's Chinese texts; zip packs the update package that run.sh offers.
run_packages=(qt6-translations-l10n python3 zip)
# The tests and the benchmarks: GoogleTest, Google Benchmark, a display for the browser tests
# (xvfb-run needs xauth), certificates for the https tests (openssl), the validators the package
# files are checked with (package_files_test; polkitd has polkit's DTD) and ImageMagick's compare;
# the benchmarks measure against curl and unzip (bench/updater/run.sh).
test_packages=(
    googletest libgmock-dev libgtest-dev libbenchmark-dev
    xvfb xauth openssl
    desktop-file-utils appstream libxml2-utils polkitd imagemagick
    curl unzip
    # The release's deltas are applied by the zstd program too (tests/packaging).
    zstd
    # Archivers whose packages the updater's tests unpack.
    zip p7zip-full libarchive-tools
    # The browser behind a proxy that asks for a password: squid, with basic_ncsa_auth over a
    # password file made with openssl.
    squid
    # A real static web server that the updater fetches the release from.
    nginx-light
    # The accessibility tree over AT-SPI (tests/i18n/atspi_test.py): the registry, Python's
    # binding, a private D-Bus session (dbus-run-session), and xdotool to give the client's
    # window the keyboard (there is no window manager) and type on it.
    at-spi2-core python3-pyatspi dbus xdotool
)
# The sanitizer build: clang, its sanitizer and libFuzzer run-time libraries, and llvm-symbolizer
# (in llvm-14) for readable reports.
sanitize_packages=(clang-14 libclang-rt-14-dev llvm-14)
# The release: the .deb and its checks (lintian, the freedesktop validators, xmllint against
# polkit's DTD in polkitd); the update package is packed with zip and its answer written by Python.
release_packages=(
    dpkg-dev lintian desktop-file-utils appstream libxml2-utils polkitd zip python3
)
# The test of the installed package: its own X server, xdotool to click, xprop to read the window
# class, and the stand-in portal.
package_test_packages=(xvfb xdotool x11-utils python3)

case "$purpose" in
    test) packages=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}") ;;
    run) packages=("${build_packages[@]}" "${run_packages[@]}") ;;
    sanitize)
        packages=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
                  "${sanitize_packages[@]}")
        ;;
    release) packages=("${build_packages[@]}" "${release_packages[@]}") ;;
    package-test) packages=("${package_test_packages[@]}") ;;
esac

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
[[ "$purpose" != package-test ]] || exit 0

# --- The build ---------------------------------------------------------------------------------

case "$purpose" in
    test | run) build="${QL_BUILD_DIR:-$root/build}" ;;
    sanitize) build="${QL_SANITIZE_BUILD_DIR:-$root/build-asan}" ;;
    release) build="${QL_RELEASE_BUILD_DIR:-$root/build-release}" ;;
esac

if [[ ! -f "$build/build.ninja" ]]; then
    case "$purpose" in
        sanitize)
            # -O1: the level the sanitizers are made for (readable stacks, a quicker build than
            # -O2). Line tables are all the debug information their reports need (functions,
            # files and lines, inlined frames too); without the rest the objects are half the
            # size and build and link quicker.
            cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DCMAKE_CXX_COMPILER=clang++-14 \
                -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DQL_SANITIZE=ON
            ;;
        release)
            # Debian's flags (hardening, reproducible paths) and no optimisation level of CMake's
            # own on top of them, as Debian's packages build (build type "None").
            (
                cd "$root"
                export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
                CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
                LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
                export CXXFLAGS LDFLAGS
                cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
                    -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
            )
            ;;
        run)
            cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DBUILD_TESTING=OFF
            ;;
        test)
            debug=()
            if [[ "${CI:-}" == true ]]; then
                # CI never runs a debugger: line tables (for readable stacks) build a quarter
                # quicker than the full debug information.
                debug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
            fi
            cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug[@]}"
            ;;
    esac
elif [[ "$purpose" == test ]] && grep -qx 'BUILD_TESTING:BOOL=OFF' "$build/CMakeCache.txt"; then
    # A build made for running the programs only: the tests come now.
    cmake "$build" -DBUILD_TESTING=ON
fi

case "$purpose" in
    release) ((${#targets[@]})) || targets=(--target ql_release) ;;
    run) ((${#targets[@]})) || targets=(--target ql_starter --target QLClient --target update) ;;
esac
cmake --build "$build" "${targets[@]}"
