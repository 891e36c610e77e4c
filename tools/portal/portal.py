#!/usr/bin/env python3
"""Stand-in portal: serves the primary and the secondary site on a loopback port.

The desktop programs reach it as their HTTP proxy (http_proxy=http://127.0.0.1:PORT), so requests
arrive with an absolute URL in the request line; origin-form requests are served by their Host
header. Everything the portal knows lives in the state folder (see README.md); every request is
appended to the request log as one JSON line.

Usage: portal.py [--port N] --state DIR [--log FILE] [--primary-host H] [--secondary-host H]
                 [--signing-key FILE] [--watch-stdin]
Prints "PORT <n>" once it listens; SIGTERM or SIGINT stop it.
"""

import argparse
import base64
import gzip
import hashlib
import io
import json
import os
import re
import secrets
import select
import signal
import socket
import sys
import threading
import time
import traceback
from datetime import datetime, timezone
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

sys.dont_write_bytecode = True  # keep the source folder clean
import hostile  # noqa: E402
import pages  # noqa: E402
import signing  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_SIGNING_KEY = os.path.join(HERE, "demo-signing-key")
# The key of "other-key" signatures: a key of its own, which no build trusts.
OTHER_SIGNING_KEY = signing.SigningKey(hashlib.sha256(b"stand-in portal: another key").digest())
SIGNATURE_MODES = ("good", "bad", "missing", "other-key")

SESSION_COOKIE = "ASP.NET_SessionId"
CLIENT_COOKIE = "PC_CLIENT_UUID"
MAX_REQUEST_BODY = 1 << 20
MAX_SLOW_SECONDS = 120.0
MAX_DELAY_SECONDS = 120.0
DEFAULT_DOWNLOAD_CHUNK = 64 * 1024
HOME_PRIMARY = "/listagentinfo.html"
HOME_SECONDARY = "/daili/"

DEFAULT_MEMBERS = {
    "members": [
        {"user": "demo", "password": "demo123", "vip": True},
        {"user": "vip2", "password": "vip2123", "vip": True},
        {"user": "guest", "password": "guest123", "vip": False},
    ]
}


def default_version(primary_host):
    return {
        "state": 1,
        "data": [{
            "num": "1.3",
            "explain": "1. 优化代理信息列表的显示速度\n2. 修复绑定客户端后偶尔无法刷新的问题",
            "path": f"http://www.{primary_host}/download/QLClient-1.3.zip",
            "size": 0,
            "force": "0",
        }],
    }


def now_text():
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds")


def parse_query(query):
    """Splits a query string at "&" and each part at its first "=", so values may hold "="."""
    params = {}
    for part in query.split("&"):
        if not part:
            continue
        name, _, value = part.partition("=")
        name = unquote(name)
        if name not in params:
            params[name] = unquote(value)
    return params


UNSATISFIABLE = "unsatisfiable"
RANGE_PATTERN = re.compile(r"\s*bytes\s*=\s*([0-9]*)\s*-\s*([0-9]*)\s*", re.IGNORECASE)


def parse_range(header, total):
    """The byte range a Range header asks of a resource of total bytes, as (first, last) with
    last included; None for the whole resource (no header, a form this portal does not serve
    such as several ranges, or a malformed one: such headers are ignored, as HTTP allows);
    UNSATISFIABLE when the range starts at or past the end."""
    match = RANGE_PATTERN.fullmatch(header or "")
    if match is None:
        return None
    first_text, last_text = match.groups()
    if first_text == "":
        if last_text == "":
            return None
        suffix = int(last_text)  # "bytes=-N": the last N bytes
        if suffix == 0:
            return UNSATISFIABLE
        return (max(0, total - suffix), total - 1) if total > 0 else UNSATISFIABLE
    first = int(first_text)
    if last_text and int(last_text) < first:
        return None
    if first >= total:
        return UNSATISFIABLE
    last = int(last_text) if last_text else total - 1
    return first, min(last, total - 1)


def parse_cookies(header_values):
    """Cookie header values -> list of (name, value). A part without "=" is a nameless cookie."""
    pairs = []
    for header in header_values:
        for part in header.split(";"):
            part = part.strip()
            if not part:
                continue
            name, eq, value = part.partition("=")
            if not eq:
                name, value = "", name
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            pairs.append((name.strip(), value))
    return pairs


def as_int(value, default, low=None, high=None):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return default
    value = int(value)
    if low is not None:
        value = max(low, value)
    if high is not None:
        value = min(high, value)
    return value


class State:
    """The state folder: members, sessions, bindings, options, the version answer, packages.

    Files are read on every use so that tests may change them while the portal runs; the portal's
    own writes replace a file atomically under one lock.
    """

    def __init__(self, folder, primary_host, signing_key):
        self.folder = os.path.abspath(folder)
        self.primary_host = primary_host
        self.signing_key = signing_key
        self.lock = threading.Lock()
        self.signatures = {}  # (key, path, size, mtime) -> signature bytes

    def path(self, name):
        return os.path.join(self.folder, name)

    @property
    def packages(self):
        return self.path("packages")

    def ensure_defaults(self):
        os.makedirs(self.packages, exist_ok=True)
        defaults = {
            "members.json": DEFAULT_MEMBERS,
            "sessions.json": {"sessions": {}},
            "bindings.json": {"bindings": []},
            "options.json": {"binding": {}, "version": {}, "download": {}, "signature": {}},
            "version.json": default_version(self.primary_host),
        }
        for name, value in defaults.items():
            if not os.path.exists(self.path(name)):
                # The version answer is served as it stands: one compact line, like the service.
                self.write_json(name, value, compact=(name == "version.json"))

    def read_json(self, name, default):
        try:
            with open(self.path(name), "rb") as f:
                value = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError):
            return default
        return value if isinstance(value, type(default)) else default

    def write_json(self, name, value, compact=False):
        target = self.path(name)
        temp = f"{target}.{os.getpid()}.{threading.get_ident()}.tmp"
        with open(temp, "w", encoding="utf-8") as f:
            if compact:
                json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
            else:
                json.dump(value, f, ensure_ascii=False, indent=2)
                f.write("\n")
        os.replace(temp, target)

    # Members and sessions

    def member(self, user):
        members = self.read_json("members.json", {}).get("members", [])
        for entry in members if isinstance(members, list) else []:
            if isinstance(entry, dict) and entry.get("user") == user:
                return entry
        return None

    def check_login(self, user, password):
        entry = self.member(user)
        if entry is not None and entry.get("password") == password:
            return entry
        return None

    def create_session(self, site, user):
        sid = "".join(secrets.choice("abcdefghijklmnopqrstuvwxyz012345") for _ in range(24))
        with self.lock:
            data = self.read_json("sessions.json", {})
            sessions = data.get("sessions")
            if not isinstance(sessions, dict):
                sessions = {}
            sessions[sid] = {"member": user, "site": site, "time": now_text()}
            self.write_json("sessions.json", {"sessions": sessions})
        return sid

    def session_member(self, site, sids):
        """The member of the first session id that is a live session of this site."""
        sessions = self.read_json("sessions.json", {}).get("sessions", {})
        if not isinstance(sessions, dict):
            return None
        for sid in sids:
            entry = sessions.get(sid)
            if isinstance(entry, dict) and entry.get("site") == site:
                user = entry.get("member")
                if isinstance(user, str) and self.member(user) is not None:
                    return user
        return None

    def drop_sessions(self, site, sids):
        with self.lock:
            data = self.read_json("sessions.json", {})
            sessions = data.get("sessions")
            if not isinstance(sessions, dict):
                return
            for sid in sids:
                entry = sessions.get(sid)
                if isinstance(entry, dict) and entry.get("site") == site:
                    del sessions[sid]
            self.write_json("sessions.json", {"sessions": sessions})

    # Bindings

    def _bindings(self):
        bindings = self.read_json("bindings.json", {}).get("bindings", [])
        return [b for b in bindings if isinstance(b, dict)] if isinstance(bindings, list) else []

    def is_bound(self, user, uuid):
        return any(b.get("member") == user and b.get("uuid") == uuid for b in self._bindings())

    def bind(self, user, uuid):
        """Binds the client to the member: "SUCCESS", or "BIND" when bound to another client."""
        with self.lock:
            bindings = self._bindings()
            mine = [b for b in bindings if b.get("member") == user]
            if any(b.get("uuid") == uuid for b in mine):
                return "SUCCESS"
            if mine:
                return "BIND"
            bindings.append({"member": user, "uuid": uuid, "time": now_text()})
            self.write_json("bindings.json", {"bindings": bindings})
            return "SUCCESS"

    # Options, version answer, packages

    def options(self, section):
        value = self.read_json("options.json", {}).get(section, {})
        return value if isinstance(value, dict) else {}

    def version_bytes(self):
        try:
            with open(self.path("version.json"), "rb") as f:
                return f.read()
        except OSError:
            return None

    def signature(self, key, path):
        """The package file's signature by `key`, made once per version of the file."""
        info = os.stat(path)
        cache_key = (key.public_key, path, info.st_size, info.st_mtime_ns)
        with self.lock:
            cached = self.signatures.get(cache_key)
        if cached is None:
            cached = key.sign_file(path)
            with self.lock:
                self.signatures[cache_key] = cached
        return cached

    def signed_version_bytes(self, data):
        """The version answer as it is served: entries whose "path" names a package of this portal
        get its "signature" (unless they carry one), shaped by options.json "signature" "mode":
        "good" (the default), "bad" (one bit flipped), "missing" (none), "other-key" (made with a
        key no build trusts). The entries' "deltas" whose "path" names a file of this portal get
        theirs the same way, shaped by "delta_mode". Any other answer - not JSON, no such entry -
        is served byte for byte."""
        try:
            answer = json.loads(data.decode("utf-8"))
        except ValueError:
            return data
        entries = answer.get("data") if isinstance(answer, dict) else None
        if not isinstance(entries, list):
            return data
        options = self.options("signature")
        changed = False
        for entry in entries:
            if not isinstance(entry, dict):
                continue
            changed |= self.sign_entry(entry, options.get("mode", "good"))
            deltas = entry.get("deltas")
            for delta in deltas if isinstance(deltas, list) else ():
                if isinstance(delta, dict):
                    changed |= self.sign_entry(delta, options.get("delta_mode", "good"))
        if not changed:
            return data
        return json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")

    def sign_entry(self, entry, mode):
        """Gives `entry` the "signature" of the file its "path" names; False when it names none of
        this portal's files or carries a signature already."""
        if "signature" in entry:
            return False
        path = entry.get("path")
        parts = urlsplit(path) if isinstance(path, str) else None
        if parts is None or not parts.path.startswith("/download/"):
            return False
        package = self.package_file(unquote(parts.path[len("/download/"):]))
        if package is None:
            return False
        mode = mode if mode in SIGNATURE_MODES else "good"
        if mode == "missing":
            return True
        key = OTHER_SIGNING_KEY if mode == "other-key" else self.signing_key
        signature = bytearray(self.signature(key, package))
        if mode == "bad":
            signature[40] ^= 0x01
        entry["signature"] = base64.b64encode(bytes(signature)).decode("ascii")
        return True

    def package_file(self, name):
        if not name or "/" in name or "\\" in name or "\0" in name or name.startswith("."):
            return None
        path = os.path.join(self.packages, name)
        return path if os.path.isfile(path) else None


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock:
            try:
                with open(self.path, "a", encoding="utf-8") as f:
                    f.write(line)
                    f.flush()
            except OSError as error:
                print(f"portal: cannot write the request log: {error}", file=sys.stderr)


class Aborted(Exception):
    """The answer is given up: the connection is dropped without finishing it."""


class PortalServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, port, state, log, primary_host, secondary_host):
        self.state = state
        self.log = log
        self.stopping = threading.Event()
        self.primary = pages.SiteLook(primary_host, True)
        self.secondary = pages.SiteLook(secondary_host, False)
        self.sites = {}
        for site in (self.primary, self.secondary):
            self.sites[site.bare_host] = site
            self.sites[site.www_host] = site
        super().__init__(("127.0.0.1", port), PortalHandler)

    def other(self, site):
        return self.secondary if site is self.primary else self.primary

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, TimeoutError)):
            return
        print("portal: error while serving a request:", file=sys.stderr)
        traceback.print_exc(file=sys.stderr)


class PortalHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60
    # Requests without a version still get status lines and headers in answers.
    default_request_version = "HTTP/1.0"

    def version_string(self):
        return "Microsoft-IIS/7.5"

    def log_message(self, format, *args):
        pass

    # Every method goes through one entry point.
    def do_GET(self):
        self.serve()

    do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_CONNECT = do_GET

    def do_HEAD(self):
        self.serve()

    def send_response(self, code, message=None):
        self.response_started = True
        super().send_response(code, message)

    # Request parsing

    def resolve_target(self):
        """(host, port text, path, query) of the request, or None when it cannot be read."""
        raw = self.path
        if raw[:7].lower() == "http://":
            parts = urlsplit(raw)
            host = (parts.hostname or "").lower()
            port = parts.port  # raises ValueError on a bad port
            path = parts.path or "/"
            query = parts.query
        elif raw.startswith("/"):
            header = self.headers.get("Host", "")
            parts = urlsplit("http://" + header)
            host = (parts.hostname or "").lower()
            port = parts.port
            path, _, query = raw.partition("?")
            path = path.split("#", 1)[0]
        elif self.command == "CONNECT":
            host, _, port_text = raw.rpartition(":")
            host, port, path, query = host.lower(), None, "", ""
            return host, port_text, path, query
        else:
            return None
        return host, (str(port) if port else ""), path, query

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() not in ("", "identity"):
            raise ValueError("chunked request bodies are not accepted")
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            return b""
        length = int(length_text)
        if length < 0 or length > MAX_REQUEST_BODY:
            raise ValueError("request body too large")
        return self.rfile.read(length)

    def cookies(self, name):
        return [v for n, v in parse_cookies(self.headers.get_all("Cookie") or []) if n == name]

    # Answers

    def send_bytes(self, status, body, content_type="text/html; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_page(self, status, html, headers=()):
        self.send_bytes(status, html.encode("utf-8"), headers=headers)

    def redirect(self, location, headers=()):
        body = f"<html><body><a href=\"{location}\">{location}</a></body></html>"
        self.send_page(302, body, headers=[("Location", location), *headers])

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def wait(self, seconds):
        """Pauses; raises Aborted when the portal stops meanwhile."""
        if seconds > 0 and self.server.stopping.wait(seconds):
            raise Aborted()

    def hold_while(self, path):
        """Waits while the file `path` exists (a test holds the answer back until it is ready), at
        most MAX_DELAY_SECONDS."""
        if not isinstance(path, str) or not path:
            return
        deadline = time.monotonic() + MAX_DELAY_SECONDS
        while os.path.exists(path) and time.monotonic() < deadline:
            self.wait(0.02)

    def peer_closed(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            if readable:
                return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True
        return False

    def stream(self, status, content_type, size, read_block, options, start=0, headers=()):
        """Sends a body read piece by piece, shaped by a section of options.json:

        status, content_type, delay_ms (before the answer), hold_while (no answer while the file of
        that path exists, at most MAX_DELAY_SECONDS), chunk (bytes per write), pause_ms
        (between writes), chunked (chunked transfer coding), length (false: no Content-Length,
        the body ends when the connection closes), cut_after (drop the connection after that
        many body bytes of this answer), flip_byte_at (the byte at that offset of the whole
        resource goes out changed, as if someone on the way had changed it).

        size is the length of this answer's body; start is where that body begins in the whole
        resource (non-zero for a range answer); headers are added to the answer.
        """
        self.wait(as_int(options.get("delay_ms"), 0, 0, MAX_DELAY_SECONDS * 1000) / 1000.0)
        self.hold_while(options.get("hold_while"))
        status = as_int(options.get("status"), status, 100, 999)
        ctype = options.get("content_type")
        chunked = options.get("chunked") is True
        with_length = options.get("length") is not False and not chunked
        chunk = as_int(options.get("chunk"), DEFAULT_DOWNLOAD_CHUNK, 1, 1 << 24)
        pause = as_int(options.get("pause_ms"), 0, 0, 60000) / 1000.0
        cut_after = as_int(options.get("cut_after"), -1)
        flip_at = as_int(options.get("flip_byte_at"), -1)
        head = self.command == "HEAD"

        self.send_response(status)
        self.send_header("Content-Type", ctype if isinstance(ctype, str) else content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif with_length:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.send_header("Cache-Control", "no-cache")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if head:
            return
        sent = 0
        while True:
            want = chunk if cut_after < 0 else min(chunk, cut_after - sent)
            if want <= 0:
                self.drop_connection()
                return
            block = read_block(want)
            if not block:
                break
            if start + sent <= flip_at < start + sent + len(block):
                changed = bytearray(block)
                changed[flip_at - start - sent] ^= 0xFF
                block = bytes(changed)
            if sent > 0:
                self.wait(pause)
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            else:
                self.wfile.write(block)
            sent += len(block)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    # Dispatch

    def serve(self):
        self.response_started = False
        try:
            self.dispatch()
        except Aborted:
            self.drop_connection()
        except (ConnectionError, TimeoutError):
            self.close_connection = True
        except Exception:
            traceback.print_exc(file=sys.stderr)
            if self.response_started:
                self.drop_connection()
            else:
                self.send_page(500, pages.error_page(500, "Internal Server Error"),
                               headers=[("Connection", "close")])
                self.close_connection = True

    def dispatch(self):
        try:
            target = self.resolve_target()
            body = self.read_body()
        except ValueError:
            target, body = None, b""
            self.close_connection = True
        host, port, path, query = target if target else ("", "", self.path, "")
        url = f"http://{host}{':' + port if port else ''}{path}{'?' + query if query else ''}"
        entry = {
            "time": now_text(),
            "method": self.command,
            "url": url if target and self.command != "CONNECT" else self.path,
            "host": host,
            "path": path + ("?" + query if query else ""),
            "version": self.request_version,
            "headers": [[n, v] for n, v in self.headers.items()],
        }
        if body:
            entry["body"] = body.decode("utf-8", "replace")
        self.server.log.write(entry)

        if target is None:
            self.send_page(400, pages.error_page(400, "Bad Request"),
                           headers=[("Connection", "close")])
            return
        if self.command == "CONNECT":
            self.close_connection = True
            self.send_page(405, pages.error_page(405, "Method Not Allowed"),
                           headers=[("Allow", "GET, HEAD, POST"), ("Connection", "close")])
            return
        site = self.server.sites.get(host)
        if site is None:
            self.send_page(502, pages.bad_gateway_page(host))
            return
        self.route(site, host, path, query, body)

    def route(self, site, host, path, query, body):
        method = self.command
        if method not in ("GET", "HEAD", "POST"):
            self.send_page(405, pages.error_page(405, "Method Not Allowed"),
                           headers=[("Allow", "GET, HEAD, POST")])
            return
        other = self.server.other(site)
        if path == "/ashx/GetVersion.ashx" and host == self.server.primary.www_host:
            self.version_service()
        elif path == "/ashx/ClientHWHandler.ashx" and host == site.www_host:
            self.binding_service(site, query)
        elif path.startswith("/download/"):
            self.download(site, path[len("/download/"):])
        elif path == "/login":
            self.login(site, other, host, query, body)
        elif path == "/logout":
            self.logout(site, host)
        elif path == site.home_path:
            self.home(site, other)
        elif path in ("/", "/index.html") or (not site.primary and path == "/daili"):
            self.redirect(f"http://{host}{site.home_path}")
        elif path.startswith("/agent/") and path.endswith(".html"):
            number = path[len("/agent/"):-len(".html")]
            if number.isdigit() and 1 <= int(number) <= len(site.agents):
                self.send_page(200, pages.agent_page(site, other, self.member(site), int(number)))
            else:
                self.send_page(404, pages.not_found_page(site, path))
        elif path == "/popup.html":
            self.send_page(200, pages.popup_page(site))
        elif path == "/slow":
            self.slow(site, query)
        elif path.startswith("/hostile/"):
            self.hostile(site, path[len("/hostile/"):], query)
        else:
            self.send_page(404, pages.not_found_page(site, path))

    # Pages

    def member(self, site):
        return self.server.state.session_member(site.bare_host, self.cookies(SESSION_COOKIE))

    def logout(self, site, host):
        self.server.state.drop_sessions(site.bare_host, self.cookies(SESSION_COOKIE))
        self.redirect(f"http://{host}{site.home_path}",
                      headers=[("Set-Cookie", self.session_cookie(site, ""))])

    def session_cookie(self, site, sid):
        text = f"{SESSION_COOKIE}={sid}; Domain={site.bare_host}; Path=/; HttpOnly"
        if not sid:
            text += "; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0"
        return text

    def home(self, site, other):
        state = self.server.state
        redirect = state.options("home").get("redirect")
        if isinstance(redirect, str) and redirect:
            self.redirect(redirect)
            return
        user = self.member(site)
        visible = user is not None and any(
            state.is_bound(user, uuid) for uuid in self.cookies(CLIENT_COOKIE))
        self.send_page(200, pages.home_page(site, other, user, visible))

    def login(self, site, other, host, query, body):
        if self.command == "POST":
            form = dict(parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        else:
            form = dict(parse_qsl(query, keep_blank_values=True))
        next_path = form.get("next", "")
        if not next_path.startswith("/") or next_path.startswith("//"):
            next_path = site.home_path
        if "username" not in form:
            self.send_page(200, pages.login_page(site, other, self.member(site),
                                                 next_path=next_path))
            return
        user = form.get("username", "")
        if self.server.state.check_login(user, form.get("password", "")) is None:
            self.send_page(200, pages.login_page(site, other, self.member(site),
                                                 "用户名或密码错误", next_path))
            return
        sid = self.server.state.create_session(site.bare_host, user)
        self.redirect(f"http://{host}{next_path}",
                      headers=[("Set-Cookie", self.session_cookie(site, sid))])

    def slow(self, site, query):
        try:
            seconds = float(parse_query(query).get("s", "30"))
        except ValueError:
            seconds = 30.0
        seconds = min(max(seconds, 0.0), MAX_SLOW_SECONDS) if seconds == seconds else 30.0
        deadline = time.monotonic() + seconds
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            self.wait(min(0.1, remaining))
            if self.peer_closed():
                raise Aborted()
        self.send_page(200, pages.slow_page(site, f"{seconds:g}"))

    def hostile(self, site, name, query):
        """The hostile pages (hostile.py) and the files they hand out."""
        params = parse_query(query)

        def number(key, default):
            text = params.get(key, "")
            return int(text) if text.isdigit() else default

        if name == "file":
            size = min(number("size", 16), 1 << 20)
            body = (b"hostile file\n" * (size // 13 + 1))[:size]
            self.send_bytes(200, body, "application/octet-stream",
                            headers=hostile.file_headers(params.get("name", "file.txt")))
        elif name == "huge.bin":
            self.trickle(number("size", hostile.DEFAULT_HUGE_SIZE))
        elif name == "autodownload.html":
            self.send_page(200, hostile.auto_download_page(number("reload_ms", 300)))
        elif name == "huge.html":
            self.send_page(200, hostile.huge_page(number("size", hostile.DEFAULT_HUGE_SIZE)))
        elif name == "downloads.html":
            self.send_page(200, hostile.downloads_page())
        elif name == "popups.html":
            self.send_page(200, hostile.popups_page(min(number("n", 300), 1000)))
        elif name == "frame.html":
            self.send_page(200, hostile.frame_page(params.get("src", "http://no-such-host.invalid/")))
        elif name == "storage.html":
            self.send_page(200, hostile.storage_page(params.get("mode", "write"),
                                                     params.get("key", "")))
        elif name == "report":
            self.send_bytes(204, b"", "text/plain")
        else:
            self.send_page(404, pages.not_found_page(site, "/hostile/" + name))

    def trickle(self, size):
        """An attachment that declares `size` bytes and sends them slowly, until the client drops
        the connection or the portal stops; nobody waits for all of them."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Cache-Control", "no-cache")
        for header, value in hostile.file_headers("huge.bin"):
            self.send_header(header, value)
        self.end_headers()
        sent = 0
        while sent < size:
            block = min(hostile.TRICKLE_BLOCK, size - sent)
            self.wfile.write(b"\0" * block)
            self.wfile.flush()
            sent += block
            self.wait(hostile.TRICKLE_PAUSE_SECONDS)
            if self.peer_closed():
                raise Aborted()

    # Services

    def binding_service(self, site, query):
        """Plain-text answer of the binding service; options.json "binding" may force it:
        {"answer": "X"} for every operation, {"answers": {"HW_INFO": "X"}} per operation,
        "delay_ms" and "status"."""
        state = self.server.state
        params = parse_query(query)
        op = params.get("op", "")
        uuid = params.get("uuid", "")
        options = state.options("binding")
        self.wait(as_int(options.get("delay_ms"), 0, 0, MAX_DELAY_SECONDS * 1000) / 1000.0)
        answers = options.get("answers")
        forced = answers.get(op) if isinstance(answers, dict) else None
        if forced is None:
            forced = options.get("answer")
        if isinstance(forced, str):
            answer = forced
        else:
            answer = self.binding_answer(site, op, uuid)
        status = as_int(options.get("status"), 200, 100, 999)
        self.send_bytes(status, answer.encode("utf-8"), "text/plain; charset=utf-8")

    def binding_answer(self, site, op, uuid):
        state = self.server.state
        if op not in ("HW_STATE", "HW_INFO"):
            return "ERROR"
        user = self.member(site)
        if user is None:
            return "NOLOGIN"
        if op == "HW_STATE":
            return "OK" if uuid and state.is_bound(user, uuid) else "NO"
        if not (state.member(user) or {}).get("vip"):
            return "NOVIP"
        if not uuid:
            return "NOCLIENT"
        return state.bind(user, uuid)

    def version_service(self):
        data = self.server.state.version_bytes()
        if data is None:
            self.send_page(404, pages.not_found_page(self.server.primary, self.path))
            return
        data = self.server.state.signed_version_bytes(data)
        options = self.server.state.options("version")
        headers = []
        # Quirks of real servers: a byte-order mark before the answer, a gzip body nobody asked for.
        if options.get("bom") is True:
            data = b"\xef\xbb\xbf" + data
        if options.get("gzip") is True:
            data = gzip.compress(data, mtime=0)
            headers.append(("Content-Encoding", "gzip"))
        options.setdefault("chunk", max(1, len(data)))
        self.stream(200, "text/plain; charset=utf-8", len(data), io.BytesIO(data).read, options,
                    headers=headers)

    def download(self, site, name):
        path = self.server.state.package_file(unquote(name))
        if path is None:
            self.send_page(404, pages.not_found_page(site, "/download/" + name))
            return
        options = self.server.state.options("download")
        honour_range = options.get("ignore_range") is not True
        with open(path, "rb") as f:
            info = os.fstat(f.fileno())
            total = info.st_size
            # The validators a static server such as nginx sends: a strong ETag made of the file's
            # time and size, and its time as Last-Modified.
            etag = f'"{int(info.st_mtime):x}-{total:x}"'
            modified = formatdate(info.st_mtime, usegmt=True)
            headers = [("ETag", etag), ("Last-Modified", modified)]
            wanted = parse_range(self.headers.get("Range"), total) if honour_range else None
            if_range = self.headers.get("If-Range")
            if wanted is not None and if_range is not None and if_range not in (etag, modified):
                wanted = None  # the file changed since: the whole new file
            if honour_range:
                headers.append(("Accept-Ranges", "bytes"))
            if options.get("endless") is True:
                self.endless(f)
                return
            if wanted is not None and options.get("range_416") is True:
                wanted = UNSATISFIABLE
            if wanted == UNSATISFIABLE:
                self.send_bytes(416, b"", content_type="application/x-zip-compressed",
                                headers=[("Content-Range", f"bytes */{total}"), *headers])
                return
            first, last = wanted if wanted is not None else (0, total - 1)
            # "oversend": N sends the answer's bytes N times over, and says so in its head.
            times = as_int(options.get("oversend"), 1, 1, 1000)
            f.seek(first)
            length = (last + 1 - first) * times
            if times > 1:
                read = io.BytesIO(f.read(last + 1 - first) * times).read
            else:
                left = [length]

                def read(n):
                    block = f.read(min(n, left[0]))
                    left[0] -= len(block)
                    return block
            if wanted is None:
                self.stream(200, "application/x-zip-compressed", length, read, options,
                            headers=headers)
                return
            headers.append(("Content-Range", f"bytes {first}-{first + length - 1}/{total}"))
            self.stream(206, "application/x-zip-compressed", length, read, options,
                        start=first, headers=headers)

    def endless(self, f):
        """A 200 without a length whose body never ends: the file again and again, until the
        client drops the connection or the portal stops."""
        data = f.read() or b"\0"
        self.send_response(200)
        self.send_header("Content-Type", "application/x-zip-compressed")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        while not self.server.stopping.is_set():
            self.wfile.write(data)
            if self.peer_closed():
                raise Aborted()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Stand-in portal for the desktop programs")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 = any free)")
    parser.add_argument("--state", required=True, help="state folder (created when missing)")
    parser.add_argument("--log", help="request log file (default <state>/requests.log)")
    parser.add_argument("--primary-host", default="qalmex.com")
    parser.add_argument("--secondary-host", default="ruivin.com")
    parser.add_argument("--signing-key", default=DEMO_SIGNING_KEY,
                        help="sign-package secret key file the packages are signed with "
                             "(default: the demo key beside this script)")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="stop when standard input reaches its end (the parent went away)")
    args = parser.parse_args(argv)

    state = State(args.state, args.primary_host.lower(),
                  signing.SigningKey.from_key_file(args.signing_key))
    state.ensure_defaults()
    log = RequestLog(os.path.abspath(args.log or state.path("requests.log")))
    server = PortalServer(args.port, state, log, args.primary_host.lower(),
                          args.secondary_host.lower())

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                               daemon=True)
    serving.start()
    if args.watch_stdin:
        def watch():
            # Raw reads: a buffered reader would hold its lock while the interpreter exits.
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            stop.set()
        threading.Thread(target=watch, daemon=True).start()

    print(f"PORT {server.server_address[1]}", flush=True)
    while not stop.wait(0.5):
        pass
    server.stopping.set()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
