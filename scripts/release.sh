#!/usr/bin/env bash
# Builds a release and writes it into dist/:
#
#   bash scripts/release.sh [--key SECRET_KEY_FILE] [--notes NOTES_FILE] [--previous DIR]
#
#   dist/qalmex_VERSION-REVISION_ARCH.deb   the Debian package (packaging/)
#   dist/QLClient-VERSION.zip               the update package: the program files, as the updater
#                                           unpacks them over a program folder
#   dist/QLClient-VERSION.zip.sig           its Ed25519 signature (base64)
#   dist/QLClient-OLD-VERSION.delta(.sig)   with --previous: the delta (and its signature) from each
#                                           of the 3 newest earlier packages QLClient-OLD.zip kept
#                                           in DIR (earlier releases' dist/ files), so that their
#                                           users download only what changed
#   dist/version-answer.json                what the portal's version service must serve (with the
#                                           deltas in its "deltas" list)
#
# SECRET_KEY_FILE is the secret half of the key whose public half the programs are built with
# (CMake QL_UPDATE_PUBLIC_KEY); without --key the demo key of the stand-in portal signs, and the
# script says so. NOTES_FILE (UTF-8) is the text the updater shows as the release notes; without
# it, the newest release notes of packaging/com.qalmex.Client.metainfo.xml.
#
# The release build is build-release/ (QL_RELEASE_BUILD_DIR); the package must pass lintian
# (no error, no warning that packaging/lintian-overrides does not answer for),
# desktop-file-validate and appstreamcli, or no release is written.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
demo_key="$root/tools/portal/demo-signing-key"
key="" notes="" previous=""
while (($#)); do
    case "$1" in
        --key) key="$2"; shift ;;
        --notes) notes="$2"; shift ;;
        --previous) previous="$2"; shift ;;
        *) sed -n '2,26p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$key" ]] || key="$demo_key"
for file in "$key" ${notes:+"$notes"}; do
    [[ -r "$file" ]] || { echo "release: cannot read $file" >&2; exit 1; }
done
# Paths stay valid after the changes of folder below.
key="$(realpath "$key")"
[[ -z "$notes" ]] || notes="$(realpath "$notes")"
if [[ -n "$previous" ]]; then
    [[ -d "$previous" ]] || { echo "release: no folder $previous" >&2; exit 1; }
    previous="$(realpath "$previous")"
fi

build="${QL_RELEASE_BUILD_DIR:-$root/build-release}"
dist="${QL_DIST_DIR:-$root/dist}"
# dist/ is made anew: the earlier releases must be kept elsewhere.
if [[ -n "$previous" && "$previous" == "$(realpath -m "$dist")" ]]; then
    echo "release: --previous must not be $dist, which the release replaces" >&2
    exit 1
fi
bash "$root/scripts/setup.sh" --release
# shellcheck source=/dev/null
source "$build/packaging/release.env"
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)}"

rm -rf "$dist"
mkdir -p "$dist"
deb="$(bash "$root/packaging/build-deb.sh" "$build" "$dist")"
staged="$build/package/debian/qalmex"

echo "release: checking $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb"
echo "release: lintian tags the package answers for (packaging/lintian-overrides):"
lintian --show-overrides "$deb" 2>/dev/null | grep '^O:' || true
desktop-file-validate "$staged/usr/share/applications/$QL_DESKTOP_ID.desktop"
appstreamcli validate --no-net "$staged/usr/share/metainfo/$QL_DESKTOP_ID.metainfo.xml"
# The metadata, the menu entry and the icons together, as a software centre reads them.
appstreamcli validate-tree --no-net "$staged"
xmllint --noout --nonet --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd \
    "$staged/usr/share/polkit-1/actions/"*.policy

bash "$root/scripts/update-package.sh" --build "$build" --folder "$staged$QL_PROGRAM_DIR" \
    --version "$QL_VERSION" --out "$dist" --key "$key" ${notes:+--notes "$notes"} \
    ${previous:+--previous "$previous"} >/dev/null

if [[ "$key" == "$(realpath "$demo_key")" ]]; then
    echo "release: signed with the DEMO key ($demo_key): only programs built with the demo" \
        "public key accept it; sign a real release with --key" >&2
fi
echo "release: $QL_PACKAGE_VERSION written to $dist:"
(cd "$dist" && ls -l)
