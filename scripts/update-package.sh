#!/usr/bin/env bash
# Makes an update package from a program folder, signs it, and writes the version service's
# answer that offers it (scripts/release.sh runs it for the release; tests run it to offer a
# newer version):
#
#   bash scripts/update-package.sh --build BUILD_DIR --folder FOLDER --version VERSION
#                                  --out OUT_DIR --key SECRET_KEY_FILE [--notes NOTES_FILE]
#                                  [--previous DIR [--deltas N]]
#
# Writes into OUT_DIR:
#   QLClient-VERSION.zip      the program files of FOLDER (QLClient, update) with their modes and
#                             times, as the updater unpacks them over a program folder, and
#                             config.nxdata {"updata":"VERSION"}: the package's own version, which
#                             the signature covers and updaters require to be the version offered
#   QLClient-VERSION.zip.sig  the package's Ed25519 signature (base64), by BUILD_DIR's sign-package
#   QLClient-OLD-VERSION.delta  with --previous: the delta from each of the N newest (default 3)
#                             earlier packages QLClient-OLD.zip in DIR (make-delta of BUILD_DIR),
#                             signed like the package
#   version-answer.json       {"state":1,"data":[{"num","explain","path","size","force","signature",
#                             "deltas":[{"from","path","size","signature"}]}]}
#                             for "/ashx/GetVersion.ashx": "path" is the package's address on the
#                             primary site the build knows, "explain" the text of NOTES_FILE or,
#                             without it, the newest release notes of the AppStream metadata
# Times in the package are SOURCE_DATE_EPOCH when it is set (the same files give the same bytes).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="" folder="" version="" out="" key="" notes="" previous="" delta_count=3
while (($#)); do
    case "$1" in
        --build) build="$2" ;;
        --folder) folder="$2" ;;
        --version) version="$2" ;;
        --out) out="$2" ;;
        --key) key="$2" ;;
        --notes) notes="$2" ;;
        --previous) previous="$2" ;;
        --deltas) delta_count="$2" ;;
        *) echo "update-package: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
fail() {
    echo "update-package: $*" >&2
    exit 1
}
[[ -n "$build" && -n "$folder" && -n "$version" && -n "$out" && -n "$key" ]] ||
    { sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
# Updaters compare versions number by number and install only a newer one.
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "the version must be dotted numbers such as 1.4"
[[ -r "$key" ]] || fail "cannot read the secret key $key"
[[ -z "$notes" || -r "$notes" ]] || fail "cannot read the release notes $notes"
[[ -z "$previous" || -d "$previous" ]] || fail "the earlier releases' folder $previous is missing"
[[ "$delta_count" =~ ^[0-9]+$ ]] || fail "--deltas takes a number"
# shellcheck source=/dev/null
source "$build/packaging/release.env"
[[ -f "$build/packaging/signing-tool" ]] ||
    fail "$build has no signing tool (CMake target sign-package)"
sign_package="$(<"$build/packaging/signing-tool")"
[[ -x "$sign_package" ]] || fail "the signing tool $sign_package is not built"

mkdir -p "$out"
name="QLClient-$version.zip"
package="$out/$name"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The package's files, exactly: the deltas are made against this folder.
files="$work/files"
mkdir "$files"

# The program files, with their modes; their times set to SOURCE_DATE_EPOCH when given. A folder
# with the starter has the client beside it as QLClient.bin.
programs=(QLClient update)
[[ ! -f "$folder/QLClient.bin" ]] || programs+=(QLClient.bin)
for program in "${programs[@]}"; do
    [[ -f "$folder/$program" ]] || fail "$folder has no $program"
    cp -p "$folder/$program" "$files/$program"
    if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
        touch -d "@$SOURCE_DATE_EPOCH" "$files/$program"
    fi
done
rm -f "$package"
# Each file with its permission bits and its time twice: as the DOS time in UTC (which updaters
# of 1.3 and before read), and exactly, in UTC, in an extended-timestamp field (which newer
# updaters read wherever they run). No owner ids and no folder entries, so that the same files
# give the same bytes on any machine.
printf '{"updata":"%s"}' "$version" >"$files/config.nxdata"
chmod 0644 "$files/config.nxdata"
touch -r "$files/update" "$files/config.nxdata"
python3 - "$package" "${programs[@]/#/$files/}" "$files/config.nxdata" <<'PACKAGE'
import os
import struct
import sys
import time
import zipfile

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for path in sys.argv[2:]:
        info = os.stat(path)
        mtime = int(info.st_mtime)
        # DOS times start in 1980.
        dos_time = max(time.gmtime(mtime)[:6], (1980, 1, 1, 0, 0, 0))
        entry = zipfile.ZipInfo(os.path.basename(path), dos_time)
        entry.create_system = 3  # Unix: the permission bits below are read
        entry.external_attr = (info.st_mode & 0xFFFF) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        # Extended timestamp (0x5455): flags 1 (the modification time follows), the time.
        entry.extra = struct.pack("<HHBI", 0x5455, 5, 1, mtime)
        with open(path, "rb") as f:
            z.writestr(entry, f.read())
PACKAGE

signature="$("$sign_package" sign "$key" "$package")" || fail "signing $package failed"
printf '%s\n' "$signature" >"$package.sig"
# The programs of this build accept only signatures of their public key: a package signed with
# another key is refused here rather than by every updater.
public_key="$(sed -n 's/^QL_UPDATE_PUBLIC_KEY:[A-Z]*=//p' "$build/CMakeCache.txt")"
[[ -n "$public_key" ]] || fail "$build has no QL_UPDATE_PUBLIC_KEY"
"$sign_package" verify "$public_key" "$package" "$signature" >/dev/null ||
    fail "the signature of $package does not verify with the build's QL_UPDATE_PUBLIC_KEY: \
$key is not the secret half of the key the programs accept"

# The deltas from the newest earlier releases: each old package unpacked with its modes, the
# delta made against the program files just packed, signed and checked like the package.
deltas_file="$work/deltas.jsonl"
: >"$deltas_file"
if [[ -n "$previous" ]]; then
    [[ -f "$build/packaging/delta-tool" ]] || fail "$build has no delta tool (CMake target make-delta)"
    make_delta="$(<"$build/packaging/delta-tool")"
    [[ -x "$make_delta" ]] || fail "the delta tool $make_delta is not built"
    mapfile -t olds < <(find "$previous" -maxdepth 1 -name 'QLClient-*.zip' -printf '%f\n' |
        sed -n 's/^QLClient-\(.*\)\.zip$/\1/p' | grep -vxF "$version" | sort -V | tail -n "$delta_count")
    trees="$(mktemp -d)"
    trap 'rm -rf "$work" "$trees"' EXIT
    for old in "${olds[@]}"; do
        python3 - "$previous/QLClient-$old.zip" "$trees/$old" <<'UNPACK'
import os
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        path = z.extract(info, sys.argv[2])
        mode = (info.external_attr >> 16) & 0o755
        if mode and not info.is_dir():
            os.chmod(path, mode)
UNPACK
        delta="$out/QLClient-$old-$version.delta"
        "$make_delta" "$old" "$trees/$old" "$version" "$files" "$delta" >/dev/null ||
            fail "making the delta from $old failed"
        delta_signature="$("$sign_package" sign "$key" "$delta")" || fail "signing $delta failed"
        printf '%s\n' "$delta_signature" >"$delta.sig"
        "$sign_package" verify "$public_key" "$delta" "$delta_signature" >/dev/null ||
            fail "the signature of $delta does not verify with the build's QL_UPDATE_PUBLIC_KEY"
        printf '{"from":"%s","path":"http://www.%s/download/%s","size":%s,"signature":"%s"}\n' \
            "$old" "$QL_PRIMARY_HOST" "$(basename "$delta")" "$(stat -c %s "$delta")" \
            "$delta_signature" >>"$deltas_file"
    done
fi

QL_DELTAS="$deltas_file" QL_NOTES="$notes" QL_METAINFO="$root/packaging/$QL_DESKTOP_ID.metainfo.xml" \
    QL_NUM="$version" QL_PATH="http://www.$QL_PRIMARY_HOST/download/$name" \
    QL_SIZE="$(stat -c %s "$package")" QL_SIGNATURE="$signature" \
    python3 - >"$out/version-answer.json" <<'EOF'
import json
import os
import sys
import xml.etree.ElementTree as ET


def newest_release_notes(path):
    """The newest release's description in the AppStream metadata, one line per paragraph or
    list item, numbered when there is more than one."""
    release = ET.parse(path).getroot().find("releases/release")
    lines = []
    if release is not None:
        for element in release.iter():
            if element.tag in ("p", "li") and element.get(
                    "{http://www.w3.org/XML/1998/namespace}lang") is None:
                lines.append(" ".join("".join(element.itertext()).split()))
    if len(lines) > 1:
        lines = [f"{n}. {line}" for n, line in enumerate(lines, 1)]
    return "\n".join(lines)


notes = os.environ["QL_NOTES"]
if notes:
    with open(notes, encoding="utf-8") as f:
        explain = f.read().rstrip("\n")
else:
    explain = newest_release_notes(os.environ["QL_METAINFO"])
entry = {
    "num": os.environ["QL_NUM"],
    "explain": explain,
    "path": os.environ["QL_PATH"],
    "size": int(os.environ["QL_SIZE"]),
    "force": "0",
    "signature": os.environ["QL_SIGNATURE"],
}
with open(os.environ["QL_DELTAS"], encoding="utf-8") as f:
    deltas = [json.loads(line) for line in f if line.strip()]
if deltas:
    entry["deltas"] = deltas
# Served byte for byte: no line end after the document.
sys.stdout.write(json.dumps({"state": 1, "data": [entry]}, ensure_ascii=False,
                            separators=(",", ":")))
EOF
echo "$package"
