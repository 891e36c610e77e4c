#!/usr/bin/env bash
# The installed package, end to end (CI runs it after scripts/release.sh):
#
#   bash tests/packaging/package_test.sh [PACKAGE.deb]     (default: dist/qalmex_*.deb)
#
# As root on a machine without qalmex installed: installs the .deb with apt-get, makes a test
# user with a temporary HOME, and under Xvfb, against the stand-in portal (http_proxy):
#  1. the menu entry's Exec line starts the client: the per-user folder is made and the start
#     page is loaded (the portal's log); the window's class is the entry's StartupWMClass;
#  2. the portal offers a newer version, signed with the demo key: the updater (clicked with
#     xdotool) installs it into the per-user folder as the user, never asking for root rights,
#     and starts the client again as the user;
#  3. a newer .deb (the same one with a higher version) is installed: the next start takes the
#     program files from it and keeps NXconfig.ini and Cookies/;
#  4. apt-get remove leaves the user's folder alone.
# At the end, also on failure, it ends the test user's processes, purges the package and every
# package its installation pulled in, and removes the user and the temporary files.
# Without root it only says that it is skipped.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ "$(id -u)" != 0 ]]; then
    echo "package_test: SKIPPED: needs root (apt-get install of the package, a test user)"
    exit 0
fi
bash "$root/scripts/setup.sh" --package-test
deb="${1:-}"
if [[ -z "$deb" ]]; then
    debs=("$root"/dist/qalmex_*.deb)
    deb="${debs[0]}"
fi
[[ -f "$deb" ]] || { echo "package_test: no package $deb (run scripts/release.sh)" >&2; exit 1; }
build="${QL_RELEASE_BUILD_DIR:-$root/build-release}"
# shellcheck source=/dev/null
source "$build/packaging/release.env"
if dpkg-query -W -f='${Status}' qalmex 2>/dev/null | grep -q "installed"; then
    echo "package_test: qalmex is installed already; the test needs a machine without it" >&2
    exit 1
fi

wait_seconds=180
work="$(mktemp -d /tmp/qalmex-package-test.XXXXXX)"
chmod 755 "$work"
user="qlpkg$$"
home="$work/home"
folder="$home/.local/share/qalmex"
state="$work/portal-state"
packages_before="$work/packages-before"
dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$packages_before"
portal_pid="" xvfb_pid="" user_made=0 installed=0

log() { echo "package_test: $*"; }
fail() {
    echo "package_test: FAILED: $*" >&2
    exit 1
}

# The processes of the test user, by id.
user_processes() {
    local uid
    uid="$(id -u "$user" 2>/dev/null)" || return 0
    for status in /proc/[0-9]*/status; do
        if [[ "$(awk '/^Uid:/ { print $2; exit }' "$status" 2>/dev/null)" == "$uid" ]]; then
            basename "$(dirname "$status")"
        fi
    done
}
end_user_processes() {
    local pids
    for signal in TERM KILL; do
        pids="$(user_processes)"
        [[ -n "$pids" ]] || return 0
        # shellcheck disable=SC2086
        kill -s "$signal" $pids 2>/dev/null || true
        sleep 2
    done
}

cleanup() {
    local status=$?
    set +e
    # A failure inside a waiting step exits with that step's output sent elsewhere: what is said
    # from here goes to the error output.
    exec >&2
    if ((status != 0)); then
        log "the client's and the updater's logs:"
        tail -n 30 "$folder"/logs/*.log 2>/dev/null
        log "what the programs started from the menu wrote:"
        tail -n 30 "$work/client.out" 2>/dev/null
    fi
    ((user_made)) && end_user_processes
    [[ -n "$portal_pid" ]] && kill "$portal_pid" 2>/dev/null && wait "$portal_pid" 2>/dev/null
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if ((installed)); then
        apt-get purge -y -qq qalmex >/dev/null 2>&1
    fi
    # Whatever the installation pulled in goes again.
    local added
    added="$(dpkg-query -W -f='${Package}:${Architecture}\n' | sort | comm -13 "$packages_before" -)"
    if [[ -n "$added" ]]; then
        log "removing what the package pulled in: $added"
        # shellcheck disable=SC2086
        apt-get purge -y -qq $added >/dev/null 2>&1
    fi
    ((user_made)) && userdel "$user" 2>/dev/null
    rm -rf "$work"
    if ((status == 0)); then
        log "PASSED"
    fi
    exit "$status"
}
trap cleanup EXIT

# Waits until the command succeeds, at most wait_seconds.
wait_for() {
    local what="$1"
    shift
    local deadline=$((SECONDS + wait_seconds))
    until "$@"; do
        ((SECONDS < deadline)) || fail "gave up waiting for $what"
        sleep 1
    done
}

# How many requests for the path (and its query) the portal has logged.
portal_requests() {
    python3 - "$state/requests.log" "$1" <<'EOF'
import json, sys
count = 0
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            if json.loads(line).get("path", "").split("?")[0] == sys.argv[2]:
                count += 1
except FileNotFoundError:
    pass
print(count)
EOF
}
start_page_loads() {
    echo $(($(portal_requests /listagentinfo.html) + $(portal_requests /daili/)))
}
more_than() { (($("$1" "${@:3}") > $2)); }

# What the portal's version service offers: the version of the answer file.
offer() { cp "$1" "$state/version.json"; }

# --- install -------------------------------------------------------------------------------
log "installing $(basename "$deb")"
cp "$deb" "$work/"
chmod 644 "$work/$(basename "$deb")"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    "$work/$(basename "$deb")" >/dev/null
for file in "$QL_PROGRAM_DIR/QLClient" "$QL_PROGRAM_DIR/QLClient.bin" "$QL_PROGRAM_DIR/update" \
    /usr/bin/qalmex \
    "/usr/share/applications/$QL_DESKTOP_ID.desktop" \
    "/usr/share/icons/hicolor/48x48/apps/$QL_DESKTOP_ID.png" \
    "/usr/share/metainfo/$QL_DESKTOP_ID.metainfo.xml" \
    /usr/share/polkit-1/actions/com.qalmex.update.policy /usr/share/doc/qalmex/copyright; do
    [[ -e "$file" ]] || fail "the package did not install $file"
done

# --- the test user, the display, the portal --------------------------------------------------
useradd --no-create-home --home-dir "$home" --shell /bin/sh --user-group "$user"
user_made=1
mkdir -p "$home" "$work/bin" "$work/runtime"
chown "$user:" "$home" "$work/runtime"
chmod 700 "$work/runtime"
# A pkexec that only notes that it was asked: the per-user folder must never need it.
printf '#!/bin/sh\ntouch %q\nexit 127\n' "$work/elevation-asked" >"$work/bin/pkexec"
chmod 755 "$work/bin/pkexec"

# A display of its own: Xvfb writes the number it took to file descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for "Xvfb" grep -qs . "$work/display"
DISPLAY=":$(<"$work/display")"
export DISPLAY

mkdir -p "$state/packages"
python3 "$root/tools/portal/portal.py" --port 0 --state "$state" \
    --primary-host "$QL_PRIMARY_HOST" >"$work/portal.out" 2>"$work/portal.err" </dev/null &
portal_pid=$!
wait_for "the portal" grep -qs '^PORT ' "$work/portal.out"
port="$(awk '/^PORT / { print $2 }' "$work/portal.out")"

# The version service offers the installed version first, then a newer one, both signed.
key="$root/tools/portal/demo-signing-key"
for version in "$QL_VERSION" 9.9; do
    bash "$root/scripts/update-package.sh" --build "$build" --folder "$QL_PROGRAM_DIR" \
        --version "$version" --out "$work/offer-$version" --key "$key" >/dev/null
    cp "$work/offer-$version/QLClient-$version.zip" "$state/packages/"
done
offer "$work/offer-$QL_VERSION/version-answer.json"

# Runs the menu entry's command as the test user, in the background; prints its process id.
desktop_entry="/usr/share/applications/$QL_DESKTOP_ID.desktop"
exec_line="$(sed -n 's/^Exec=//p' "$desktop_entry" | head -n 1)"
# Field codes (%U, %f, ...) expand to nothing here: no files or addresses are passed.
exec_line="$(sed -E 's/ ?%[fFuUick]//g' <<<"$exec_line")"
start_from_menu() {
    setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh \
        PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" DISPLAY="$DISPLAY" LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$work/runtime" http_proxy="http://127.0.0.1:$port" no_proxy=.invalid \
        sh -c "cd && exec $exec_line" >>"$work/client.out" 2>&1 &
    echo $!
    # The updater ends this client; that is no news for this script.
    disown $!
}
# Whether a client started from the user's folder runs as the user; prints its process id (the
# starter, QLClient, replaces itself with the client, QLClient.bin, or watches it while a new
# version is on trial).
folder_client() {
    local pid exe
    for pid in $(user_processes); do
        exe="$(readlink "/proc/$pid/exe" 2>/dev/null)"
        if [[ "$exe" == "$folder/QLClient" || "$exe" == "$folder/QLClient.bin" ]]; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# --- 1. the menu entry starts the client ----------------------------------------------------
log "1. starting '$exec_line' from the menu entry as $user"
loads="$(start_page_loads)"
client="$(start_from_menu)"
wait_for "the start page" more_than start_page_loads "$loads"
[[ -x "$folder/QLClient" ]] || fail "no per-user folder $folder"
cmp -s "$QL_PROGRAM_DIR/package-version" "$folder/package-version" ||
    fail "the per-user folder is not a copy of the installed one"
[[ "$(stat -c %U "$folder/QLClient")" == "$user" ]] || fail "the per-user folder is not the user's"
[[ "$(folder_client)" == "$client" ]] || fail "the client is not the process the menu entry started"
window_class() {
    local window
    window="$(xdotool search --onlyvisible --pid "$client" --name "版本号" 2>/dev/null | head -n 1)"
    [[ -n "$window" ]] && xprop -id "$window" WM_CLASS | sed -E 's/.*, "(.*)"$/\1/'
}
wait_for "the client's window" window_class >/dev/null
wm_class="$(window_class)"
entry_class="$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")"
[[ "$wm_class" == "$entry_class" ]] ||
    fail "the window's class is '$wm_class', the menu entry's StartupWMClass '$entry_class'"
log "   start page loaded; window class $wm_class"
end_user_processes

# --- 2. an update into the per-user folder, without root rights -----------------------------
log "2. the portal offers 9.9"
offer "$work/offer-9.9/version-answer.json"
loads="$(start_page_loads)"
start_from_menu >/dev/null
title="中国Qalmex自动升级"
updater_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1; }
wait_for "the updater's window" updater_window >/dev/null
dialog="$(updater_window)"
# "下载并安装": dialog units (111, 216, 64, 23) of the update dialog, its centre in pixels.
deadline=$((SECONDS + wait_seconds))
until (($(portal_requests "/download/QLClient-9.9.zip") > 0)); do
    ((SECONDS < deadline)) || fail "the updater did not download the package"
    xdotool mousemove --window "$dialog" 250 426 click 1 2>/dev/null || true
    sleep 2
done
# The question whether to start the client again: another window of the same title.
question() {
    xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | grep -vx "$dialog" | head -n 1
}
wait_for "the restart question" question >/dev/null
grep -q '"updata":"9.9"' "$folder/config.nxdata" || fail "the new version is not recorded"
loads_before_restart="$(start_page_loads)"
xdotool windowfocus --sync "$(question)" key Return
wait_for "the restarted client" folder_client >/dev/null
wait_for "the restarted client's start page" more_than start_page_loads "$loads_before_restart"
[[ ! -e "$work/elevation-asked" ]] || fail "the updater asked for root rights"
if grep -q "root rights" "$folder"/logs/update.log 2>/dev/null; then
    fail "the updater tried to restart with root rights"
fi
if find "$folder" ! -user "$user" | grep -q .; then
    fail "files of another owner in the per-user folder: $(find "$folder" ! -user "$user")"
fi
dpkg --verify qalmex || fail "the update changed the installed files"
log "   9.9 installed into $folder as $user; the client runs again"
end_user_processes

# --- 3. a newer .deb refreshes the program files at the next start --------------------------
newer="$QL_PACKAGE_VERSION+pkgtest1"
log "3. installing the same package as $newer"
dpkg-deb -R "$deb" "$work/newer"
sed -i "s/^Version: .*/Version: $newer/" "$work/newer/DEBIAN/control"
printf '%s\n' "$newer" >"$work/newer$QL_PROGRAM_DIR/package-version"
(cd "$work/newer" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --build --root-owner-group "$work/newer" "$work/qalmex_newer.deb" >/dev/null
chmod 644 "$work/qalmex_newer.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    "$work/qalmex_newer.deb" >/dev/null
# The user's choice of site and the browser's cookies, both to be kept (a mark file in the
# browser's storage would not do: the client clears everything there but the cookies).
# shellcheck disable=SC2016
setpriv --reuid="$user" --regid="$user" --init-groups sh -c \
    'printf "[Setting]\nurlType=1\n" >"$1/NXconfig.ini"' sh "$folder"
cp -- "$folder/Cookies/Cookies" "$work/cookies-before" || fail "the client wrote no cookie file"
offer "$work/offer-$QL_VERSION/version-answer.json"
# The primary site's start page shows that the client read the kept NXconfig.ini (without it,
# it would open the secondary site's).
primary="$(portal_requests /listagentinfo.html)"
start_from_menu >/dev/null
wait_for "the primary site's start page" more_than portal_requests "$primary" /listagentinfo.html
[[ "$(cat "$folder/package-version")" == "$newer" ]] || fail "the per-user folder was not refreshed"
for file in QLClient QLClient.bin update config.nxdata; do
    cmp -s "$QL_PROGRAM_DIR/$file" "$folder/$file" || fail "$file was not taken from the package"
done
[[ "$(cat "$folder/NXconfig.ini")" == $'[Setting]\nurlType=1' ]] || fail "NXconfig.ini was not kept"
# Every cookie of the user's folder before the refresh is still in it.
python3 - "$work/cookies-before" "$folder/Cookies/Cookies" <<'COOKIES' || fail "Cookies/ was not kept"
import sqlite3
import sys

def cookies(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return set(db.execute("SELECT host_key, name FROM cookies"))

before, after = cookies(sys.argv[1]), cookies(sys.argv[2])
sys.exit(0 if before and before <= after else 1)
COOKIES
log "   program files refreshed to $newer; NXconfig.ini and Cookies/ kept"
end_user_processes

# --- 4. removing the package leaves the user's folder ----------------------------------------
log "4. apt-get remove qalmex"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=600 qalmex >/dev/null
[[ ! -e /usr/bin/qalmex && ! -e "$QL_PROGRAM_DIR/QLClient" ]] || fail "the package's files stayed"
[[ -x "$folder/QLClient" && -e "$folder/NXconfig.ini" && -e "$folder/Cookies/Cookies" ]] ||
    fail "removing the package touched the user's folder"
log "   the user's folder stays"
