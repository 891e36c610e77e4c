# shellcheck shell=bash
# Sourced by the benchmarks.

# open_work_folder NAME: makes the benchmark's temporary folder, sets work to it and, when the
# script ends, ends the portal and nginx (if started), removes the folder (QL_BENCH_KEEP=1 keeps it and says
# where) and calls the script's own bench_cleanup when it has one.
open_work_folder() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
    portal_pid=""
    trap close_work_folder EXIT
}
close_work_folder() {
    if [[ -n "$portal_pid" ]]; then kill "$portal_pid" 2>/dev/null || true; fi
    if [[ -n "${nginx_pid:-}" ]]; then kill "$nginx_pid" 2>/dev/null || true; fi
    if [[ -n "${QL_BENCH_KEEP:-}" ]]; then echo "kept: $work"; else rm -rf "$work"; fi
    if declare -F bench_cleanup >/dev/null; then bench_cleanup; fi
}

# start_portal BUILD STATE OUT starts the stand-in portal on a free port
# with the hosts that BUILD's programs were made with, its state folder STATE and its output in
# the file OUT; sets portal_pid (the caller ends it) and exports http_proxy, with an empty
# no_proxy, so that the programs reach it.
start_portal() {
    local build="$1" state="$2" out="$3" tools primary secondary port=""
    tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)"
    primary="$(sed -n 's/^QL_PRIMARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
    secondary="$(sed -n 's/^QL_SECONDARY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
    python3 "$tools/portal/portal.py" --state "$state" --port 0 \
        --primary-host "$primary" --secondary-host "$secondary" >"$out" 2>&1 &
    # shellcheck disable=SC2034 # the caller's
    portal_pid=$!
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^PORT //p' "$out" 2>/dev/null)
        [[ -z "$port" ]] || break
        sleep 0.1
    done
    [[ -n "$port" ]] || { echo "the stand-in portal did not start: $(cat "$out")" >&2; return 1; }
    export http_proxy="http://127.0.0.1:$port" no_proxy=""
}

# start_nginx DIR: Debian's nginx on a free loopback port, serving DIR/www (made here; readable
# by nginx's workers) with its files, logs and configuration in DIR; sets nginx_pid (ended with
# the work folder) and nginx_url (its address), and exports no_proxy so that the programs reach it
# directly (the portal's addresses still go through the proxy).
start_nginx() {
    local dir="$1" port
    mkdir -p "$dir/www/download" "$dir/temp"
    chmod 755 "$dir" "$dir/www" "$dir/www/download"
    chmod o+x "$(dirname "$dir")"
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $dir/temp;
    proxy_temp_path $dir/temp;
    fastcgi_temp_path $dir/temp;
    uwsgi_temp_path $dir/temp;
    scgi_temp_path $dir/temp;
    server { listen 127.0.0.1:$port; root $dir/www; }
}
CONF
    /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" &
    # shellcheck disable=SC2034 # the caller's
    nginx_pid=$!
    for _ in $(seq 1 100); do
        curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$port/" 2>/dev/null && break
        sleep 0.1
    done
    # shellcheck disable=SC2034 # the caller's
    nginx_url="http://127.0.0.1:$port"
    export no_proxy="127.0.0.1"
}
