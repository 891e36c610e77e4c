#!/usr/bin/env bash
# Makes the .deb from a configured and built release tree (scripts/release.sh runs it):
#
#   bash packaging/build-deb.sh BUILD_DIR OUT_DIR
#
# 1. `cmake --install` into BUILD_DIR/package/debian/qalmex, the programs stripped as Debian's
#    packages strip them;
# 2. DEBIAN/control from packaging/control and packaging/changelog by dpkg-gencontrol, with the
#    Depends of the programs' shared libraries found by dpkg-shlibdeps (both tools work in
#    BUILD_DIR/package, laid out as a source package's debian/ folder);
# 3. DEBIAN/md5sums;
# 4. `dpkg-deb --build --root-owner-group` into OUT_DIR.
# Times inside the package are those of the newest changelog entry (SOURCE_DATE_EPOCH), so the
# same sources and build give the same bytes. Prints the path of the package.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if (($# != 2)); then
    sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
# shellcheck source=/dev/null
source "$build/packaging/release.env"

umask 022
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$here/changelog" -S Timestamp)}"

work="$build/package"
root="$work/debian/qalmex"
rm -rf "$work"
mkdir -p "$work/debian"
cp "$here/control" "$here/changelog" "$work/debian/"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
# The starter (QLClient) is linked statically: it needs no library, so dpkg-shlibdeps skips it.
programs=("$root$QL_PROGRAM_DIR/QLClient.bin" "$root$QL_PROGRAM_DIR/update")
# No symbols, no compiler notes: what dh_strip does for programs.
strip --remove-section=.comment --remove-section=.note "${programs[@]}" \
    "$root$QL_PROGRAM_DIR/QLClient"

mkdir -p "$root/DEBIAN"
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars "${programs[@]#"$work/"}")
(cd "$work" && dpkg-gencontrol -pqalmex -Tdebian/substvars -fdebian/files -Pdebian/qalmex)
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)

arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
deb="$out/qalmex_${QL_PACKAGE_VERSION}_${arch}.deb"
dpkg-deb --build --root-owner-group "$root" "$deb" >/dev/null
echo "$deb"
