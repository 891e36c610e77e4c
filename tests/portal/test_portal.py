"""Tests of the stand-in portal: it runs as a child process on a free port and every request goes
to it the way the programs send them, as to an HTTP proxy (absolute URL in the request line)."""

import base64
import gzip
import http.client
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PORTAL = os.path.join(ROOT, "tools", "portal", "portal.py")

PRIMARY = "www.qalmex.com"
SECONDARY = "www.ruivin.com"
IDENTITY = "MAC=00-1A-2B-3C-4D-5E_00-1A-2B-3C-4D-5F|CPU=756E65476C65746E49656E69FEDA320B178BFBFF|HDD=-1408563402|VERSION=V1.1"
OTHER_IDENTITY = "MAC=|CPU=756E65476C65746E49656E69FEDA320B178BFBFF|HDD=12345|VERSION=V1.1"
# How long a test waits for the portal before it gives up: only a portal that hangs takes that long.
WAIT_SECONDS = 60


class Portal:
    """One portal process over a state folder; stop() ends it and returns its exit code."""

    def __init__(self, state, extra=()):
        self.state = state
        self.process = subprocess.Popen(
            [sys.executable, PORTAL, "--port", "0", "--state", state, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT_SECONDS)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"portal did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise
        self.process.stdin.close()
        self.process.stdout.close()
        return self.process.returncode


class PortalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="portal-test-")
        self.state = os.path.join(self.dir, "state")
        self.portal = Portal(self.state)

    def tearDown(self):
        self.portal.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    # Helpers

    def request(self, method, url, headers=None, body=None):
        """Sends one request through the portal as a proxy; returns (status, headers, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=WAIT_SECONDS)
        try:
            connection.request(method, url, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def get(self, url, headers=None):
        return self.request("GET", url, headers)

    def raw(self, data):
        """Sends raw bytes and returns everything the portal answers until it closes."""
        with socket.create_connection(("127.0.0.1", self.portal.port), WAIT_SECONDS) as s:
            s.sendall(data)
            chunks = []
            while True:
                block = s.recv(65536)
                if not block:
                    return b"".join(chunks)
                chunks.append(block)

    def write_state(self, name, content):
        path = os.path.join(self.state, name)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content if isinstance(content, (bytes, str)) else json.dumps(content))
        return path

    def set_options(self, section, options):
        self.write_state("options.json", {section: options})

    def login(self, user, password, host=PRIMARY):
        status, headers, _ = self.request(
            "POST", f"http://{host}/login",
            {"Content-Type": "application/x-www-form-urlencoded"},
            f"username={user}&password={password}")
        self.assertEqual(status, 302)
        cookie = headers["Set-Cookie"]
        return cookie.split(";")[0].split("=", 1)[1]

    def binding(self, op, sid=None, uuid=IDENTITY, host=PRIMARY):
        headers = {"Cookie": f"ASP.NET_SessionId={sid}"} if sid else {}
        url = f"http://{host}/ashx/ClientHWHandler.ashx?ran=0.4711&op={op}&uuid={uuid}"
        status, response_headers, body = self.get(url, headers)
        self.assertEqual(status, 200)
        self.assertTrue(response_headers["Content-Type"].startswith("text/plain"))
        return body.decode()

    def log_entries(self):
        if not os.path.exists(os.path.join(self.state, "requests.log")):
            return []
        with open(os.path.join(self.state, "requests.log"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]


class RoutingTest(PortalTest):
    def test_site_hosts_are_served_by_absolute_url(self):
        cases = [
            ("http://www.qalmex.com/listagentinfo.html", 200, "Qalmex"),
            ("http://qalmex.com/listagentinfo.html", 200, "Qalmex"),
            ("http://www.ruivin.com/daili/", 200, "瑞饮网"),
            ("http://ruivin.com/daili/", 200, "瑞饮网"),
            ("http://WWW.QALMEX.COM:80/listagentinfo.html", 200, "Qalmex"),
            ("http://www.qalmex.com/daili/", 404, "页面不存在"),
            ("http://www.ruivin.com/listagentinfo.html", 404, "页面不存在"),
            ("http://www.example.com/", 502, "www.example.com"),
            ("http://no-such-host.invalid/", 502, "no-such-host.invalid"),
        ]
        for url, status, text in cases:
            with self.subTest(url=url):
                got, headers, body = self.get(url)
                self.assertEqual(got, status)
                self.assertIn(text, body.decode())
                self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")

    def test_origin_form_uses_host_header(self):
        for host, status in [(PRIMARY, 200), ("www.other.org", 502)]:
            with self.subTest(host=host):
                connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=WAIT_SECONDS)
                connection.putrequest("GET", "/listagentinfo.html", skip_host=True)
                connection.putheader("Host", host)
                connection.endheaders()
                self.assertEqual(connection.getresponse().status, status)
                connection.close()

    def test_root_redirects_to_home(self):
        for url, location in [("http://www.qalmex.com/", "http://www.qalmex.com/listagentinfo.html"),
                              ("http://ruivin.com/", "http://ruivin.com/daili/"),
                              ("http://www.ruivin.com/daili", "http://www.ruivin.com/daili/")]:
            with self.subTest(url=url):
                status, headers, _ = self.get(url)
                self.assertEqual((status, headers["Location"]), (302, location))

    def test_connect_is_refused(self):
        answer = self.raw(b"CONNECT www.qalmex.com:443 HTTP/1.1\r\nHost: www.qalmex.com:443\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 405"), answer[:40])

    def test_urllib_proxy_handler(self):
        proxy = urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{self.portal.port}"})
        opener = urllib.request.build_opener(proxy)
        with opener.open("http://www.ruivin.com/daili/", timeout=WAIT_SECONDS) as response:
            self.assertEqual(response.status, 200)
            self.assertIn("瑞饮网", response.read().decode())

    def test_home_pages_carry_the_links_the_client_needs(self):
        for url, other_home in [("http://www.qalmex.com/listagentinfo.html",
                                 "http://www.ruivin.com/daili/"),
                                ("http://www.ruivin.com/daili/",
                                 "http://www.qalmex.com/listagentinfo.html")]:
            with self.subTest(url=url):
                page = self.get(url)[2].decode()
                self.assertIn('<meta charset="utf-8">', page)
                self.assertIn(f'id="link-other-site" href="{other_home}"', page)
                self.assertIn('target="_blank"', page)
                self.assertIn("'x', 'width=400,height=300'", page)
                self.assertIn('href="http://no-such-host.invalid/"', page)
                self.assertIn('/slow"', page)
                self.assertIn('id="link-login"', page)

    def test_linked_pages_exist(self):
        for url in ["http://www.qalmex.com/agent/2.html", "http://www.ruivin.com/popup.html",
                    "http://www.qalmex.com/login", "http://www.ruivin.com/agent/1.html"]:
            with self.subTest(url=url):
                self.assertEqual(self.get(url)[0], 200)
        self.assertEqual(self.get("http://www.qalmex.com/agent/99.html")[0], 404)

    def test_slow_page_answers_after_its_time(self):
        status, _, body = self.get("http://www.qalmex.com/slow?s=0.2")
        self.assertEqual(status, 200)
        self.assertIn("招商数据统计", body.decode())


class LoginTest(PortalTest):
    def test_login_cookie_domain_is_the_bare_host(self):
        for host, domain in [("www.qalmex.com", "qalmex.com"), ("qalmex.com", "qalmex.com"),
                             ("www.ruivin.com", "ruivin.com"), ("ruivin.com", "ruivin.com")]:
            with self.subTest(host=host):
                status, headers, _ = self.get(
                    f"http://{host}/login?username=demo&password=demo123")
                self.assertEqual(status, 302)
                cookie = headers["Set-Cookie"]
                parts = [p.strip() for p in cookie.split(";")]
                self.assertRegex(parts[0], r"^ASP\.NET_SessionId=[a-z0-9]{24}$")
                self.assertIn(f"Domain={domain}", parts)
                self.assertIn("Path=/", parts)
                self.assertIn("HttpOnly", parts)

    def test_post_login_redirects_to_next_page(self):
        status, headers, _ = self.request(
            "POST", "http://www.ruivin.com/login",
            {"Content-Type": "application/x-www-form-urlencoded"},
            "username=demo&password=demo123&next=%2Fagent%2F1.html")
        self.assertEqual(status, 302)
        self.assertEqual(headers["Location"], "http://www.ruivin.com/agent/1.html")

    def test_wrong_password_sets_no_cookie(self):
        for query in ["username=demo&password=wrong", "username=nobody&password=demo123",
                      "username=&password="]:
            with self.subTest(query=query):
                status, headers, body = self.get(f"http://www.qalmex.com/login?{query}")
                self.assertEqual(status, 200)
                self.assertIsNone(headers["Set-Cookie"])
                self.assertIn("用户名或密码错误", body.decode())

    def test_home_page_shows_login_state(self):
        sid = self.login("demo", "demo123")
        page = self.get("http://www.qalmex.com/listagentinfo.html",
                        {"Cookie": f"ASP.NET_SessionId={sid}"})[2].decode()
        self.assertIn("欢迎，demo", page)
        self.assertIn('id="link-logout"', page)
        page = self.get("http://www.qalmex.com/listagentinfo.html")[2].decode()
        self.assertNotIn("欢迎", page)
        self.assertIn('id="link-login"', page)

    def test_logout_clears_cookie_and_ends_session(self):
        sid = self.login("demo", "demo123")
        self.assertEqual(self.binding("HW_STATE", sid), "NO")
        status, headers, _ = self.get("http://www.qalmex.com/logout",
                                      {"Cookie": f"ASP.NET_SessionId={sid}"})
        self.assertEqual(status, 302)
        cookie = headers["Set-Cookie"]
        self.assertTrue(cookie.startswith("ASP.NET_SessionId=;"), cookie)
        self.assertIn("Domain=qalmex.com", cookie)
        self.assertIn("Max-Age=0", cookie)
        self.assertEqual(self.binding("HW_STATE", sid), "NOLOGIN")

    def test_each_site_has_its_own_session(self):
        sid = self.login("demo", "demo123", host=PRIMARY)
        self.assertEqual(self.binding("HW_STATE", sid, host=PRIMARY), "NO")
        self.assertEqual(self.binding("HW_STATE", sid, host=SECONDARY), "NOLOGIN")


class BindingTest(PortalTest):
    def test_answer_table(self):
        vip = self.login("demo", "demo123")
        guest = self.login("guest", "guest123")
        other_vip = self.login("vip2", "vip2123")
        steps = [
            # (operation, session, identity, answer)
            ("HW_STATE", None, IDENTITY, "NOLOGIN"),
            ("HW_INFO", None, IDENTITY, "NOLOGIN"),
            ("HW_STATE", "not-a-session", IDENTITY, "NOLOGIN"),
            ("HW_INFO", guest, IDENTITY, "NOVIP"),
            ("HW_STATE", guest, IDENTITY, "NO"),
            ("HW_STATE", vip, IDENTITY, "NO"),
            ("HW_INFO", vip, IDENTITY, "SUCCESS"),
            ("HW_STATE", vip, IDENTITY, "OK"),
            ("HW_INFO", vip, IDENTITY, "SUCCESS"),  # the same client again
            ("HW_STATE", vip, OTHER_IDENTITY, "NO"),
            ("HW_INFO", vip, OTHER_IDENTITY, "BIND"),  # bound to another client
            ("HW_STATE", other_vip, IDENTITY, "NO"),  # bindings belong to one member
            ("HW_INFO", other_vip, IDENTITY, "SUCCESS"),
            ("HW_INFO", vip, "", "NOCLIENT"),
            ("HW_UNKNOWN", vip, IDENTITY, "ERROR"),
        ]
        for op, sid, uuid, answer in steps:
            with self.subTest(op=op, sid=sid, uuid=uuid):
                self.assertEqual(self.binding(op, sid, uuid), answer)

    def test_identity_is_kept_whole(self):
        sid = self.login("demo", "demo123")
        self.assertEqual(self.binding("HW_INFO", sid), "SUCCESS")
        with open(os.path.join(self.state, "bindings.json"), encoding="utf-8") as f:
            bindings = json.load(f)["bindings"]
        self.assertEqual([(b["member"], b["uuid"]) for b in bindings], [("demo", IDENTITY)])
        # A percent-encoded identity names the same client.
        encoded = IDENTITY.replace("|", "%7C").replace("=", "%3D")
        self.assertEqual(self.binding("HW_STATE", sid, encoded), "OK")

    def test_answer_has_no_line_end(self):
        sid = self.login("demo", "demo123")
        url = f"http://www.qalmex.com/ashx/ClientHWHandler.ashx?ran=0.1&op=HW_STATE&uuid={IDENTITY}"
        status, headers, body = self.get(url, {"Cookie": f"ASP.NET_SessionId={sid}"})
        self.assertEqual(body, b"NO")
        self.assertEqual(headers["Content-Length"], "2")

    def test_service_lives_on_www_hosts_only(self):
        sid = self.login("demo", "demo123", host="qalmex.com")
        url = "http://qalmex.com/ashx/ClientHWHandler.ashx?ran=0.1&op=HW_STATE&uuid=x"
        self.assertEqual(self.get(url, {"Cookie": f"ASP.NET_SessionId={sid}"})[0], 404)

    def test_session_cookie_among_others(self):
        sid = self.login("demo", "demo123")
        cookie = f"PC_CLIENT_UUID={IDENTITY}; ASP.NET_SessionId=stale; ASP.NET_SessionId={sid}"
        url = f"http://{PRIMARY}/ashx/ClientHWHandler.ashx?ran=0.2&op=HW_INFO&uuid={IDENTITY}"
        self.assertEqual(self.get(url, {"Cookie": cookie})[2], b"SUCCESS")

    def test_bindings_survive_restart(self):
        sid = self.login("demo", "demo123")
        self.assertEqual(self.binding("HW_INFO", sid), "SUCCESS")
        self.assertEqual(self.portal.stop(), 0)
        self.portal = Portal(self.state)
        self.assertEqual(self.binding("HW_STATE", sid), "OK")

    def test_forced_answers(self):
        sid = self.login("demo", "demo123")
        for answer in ["DBERROR", "NOCLIENT", "ERROR", "OK ", ""]:
            with self.subTest(answer=answer):
                self.set_options("binding", {"answer": answer})
                self.assertEqual(self.binding("HW_INFO", sid), answer)
                self.assertEqual(self.binding("HW_STATE", None), answer)
        self.set_options("binding", {"answers": {"HW_INFO": "NOCLIENT"}})
        self.assertEqual(self.binding("HW_INFO", sid), "NOCLIENT")
        self.assertEqual(self.binding("HW_STATE", sid), "NO")
        # A forced answer binds nothing.
        self.set_options("binding", {})
        self.assertEqual(self.binding("HW_STATE", sid), "NO")

    def test_forced_status(self):
        self.set_options("binding", {"answer": "ERROR", "status": 500})
        url = f"http://{PRIMARY}/ashx/ClientHWHandler.ashx?ran=0.1&op=HW_STATE&uuid=x"
        status, _, body = self.get(url)
        self.assertEqual((status, body), (500, b"ERROR"))

    def test_broken_state_files_do_not_break_the_service(self):
        sid = self.login("demo", "demo123")
        self.write_state("options.json", "{ not json")
        self.write_state("bindings.json", "[1, 2")
        self.assertEqual(self.binding("HW_INFO", sid), "SUCCESS")
        self.assertEqual(self.binding("HW_STATE", sid), "OK")


class ContactsTest(PortalTest):
    PHONE = "138-6392-1107"
    NOTICE = "绑定客户端后可查看代理联系方式"

    def page(self, cookie):
        headers = {"Cookie": cookie} if cookie else {}
        return self.get("http://www.qalmex.com/listagentinfo.html", headers)[2].decode()

    def test_contacts_only_for_bound_client_of_logged_in_member(self):
        vip = self.login("demo", "demo123")
        other = self.login("vip2", "vip2123")
        self.assertEqual(self.binding("HW_INFO", vip), "SUCCESS")
        cases = [
            (None, False),
            (f"PC_CLIENT_UUID={IDENTITY}", False),  # bound client but nobody logged in
            (f"ASP.NET_SessionId={vip}", False),  # logged in but no client cookie
            (f"ASP.NET_SessionId={vip}; PC_CLIENT_UUID={OTHER_IDENTITY}", False),
            (f"ASP.NET_SessionId={other}; PC_CLIENT_UUID={IDENTITY}", False),
            (f"ASP.NET_SessionId={vip}; PC_CLIENT_UUID={IDENTITY}", True),
            (f"PC_CLIENT_UUID={IDENTITY}; ASP.NET_SessionId={vip}", True),
        ]
        for cookie, visible in cases:
            with self.subTest(cookie=cookie):
                page = self.page(cookie)
                self.assertEqual(self.PHONE in page, visible)
                self.assertEqual(self.NOTICE in page, not visible)
                self.assertIn(f'id="contacts" data-visible="{int(visible)}"', page)

    def test_secondary_site_gates_the_same_way(self):
        sid = self.login("demo", "demo123", host=SECONDARY)
        self.assertEqual(self.binding("HW_INFO", sid, host=SECONDARY), "SUCCESS")
        cookie = f"ASP.NET_SessionId={sid}; PC_CLIENT_UUID={IDENTITY}"
        page = self.get("http://www.ruivin.com/daili/", {"Cookie": cookie})[2].decode()
        self.assertIn("151-5182-3364", page)
        self.assertNotIn("151-5182-3364", self.get("http://www.ruivin.com/daili/")[2].decode())


class VersionTest(PortalTest):
    URL = "http://www.qalmex.com/ashx/GetVersion.ashx"

    def test_default_answer(self):
        status, _, body = self.get(self.URL)
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual(answer["state"], 1)
        entry = answer["data"][0]
        self.assertEqual((entry["num"], entry["force"]), ("1.3", "0"))
        self.assertEqual(entry["path"], "http://www.qalmex.com/download/QLClient-1.3.zip")

    def test_served_byte_for_byte(self):
        bodies = [b"", b"not json at all", b'{"state":1,"data":[]}\r\n', bytes(range(256)),
                  "{\"explain\":\"新版\"}".encode("gbk"), os.urandom(100_000)]
        for body in bodies:
            with self.subTest(size=len(body)):
                self.write_state("version.json", body)
                status, headers, got = self.get(self.URL)
                self.assertEqual(status, 200)
                self.assertEqual(got, body)
                self.assertEqual(headers["Content-Length"], str(len(body)))

    def test_only_on_primary_www_host(self):
        for url in ["http://qalmex.com/ashx/GetVersion.ashx",
                    "http://www.ruivin.com/ashx/GetVersion.ashx"]:
            with self.subTest(url=url):
                self.assertEqual(self.get(url)[0], 404)

    def test_missing_file_is_not_found(self):
        os.remove(os.path.join(self.state, "version.json"))
        self.assertEqual(self.get(self.URL)[0], 404)

    def test_answer_in_pieces(self):
        body = b'{"state":1,"data":[{"num":"2.0","size":12345}]}' * 50
        self.write_state("version.json", body)
        for options in [{"chunk": 7, "pause_ms": 1}, {"chunk": 100, "chunked": True},
                        {"chunk": 1000, "length": False}]:
            with self.subTest(options=options):
                self.set_options("version", options)
                status, headers, got = self.get(self.URL)
                self.assertEqual((status, got), (200, body))
                if options.get("chunked"):
                    self.assertEqual(headers["Transfer-Encoding"], "chunked")
                if "length" in options:
                    self.assertIsNone(headers["Content-Length"])

    def test_chunked_framing_on_the_wire(self):
        self.write_state("version.json", b"0123456789")
        self.set_options("version", {"chunk": 4, "chunked": True})
        answer = self.raw(f"GET {self.URL} HTTP/1.1\r\nHost: {PRIMARY}\r\n"
                          "Connection: close\r\n\r\n".encode())
        self.assertTrue(answer.endswith(b"\r\n\r\n4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n"),
                        answer)

    def test_byte_order_mark_and_unasked_gzip(self):
        body = b'{"state":1,"data":[]}'
        self.write_state("version.json", body)
        for options, encoding, expected in [
                ({"bom": True}, None, b"\xef\xbb\xbf" + body),
                ({"gzip": True}, "gzip", gzip.compress(body)),
                ({"gzip": True, "bom": True}, "gzip", gzip.compress(b"\xef\xbb\xbf" + body))]:
            with self.subTest(options=options):
                self.set_options("version", options)
                # No Accept-Encoding in the request: the server compresses all the same.
                status, headers, got = self.get(self.URL)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Encoding"], encoding)
                self.assertEqual(gzip.decompress(got) if encoding else got,
                                 gzip.decompress(expected) if encoding else expected)
                self.assertEqual(headers["Content-Length"], str(len(got)))

    def test_status_option(self):
        for status in [300, 301, 404, 500]:
            with self.subTest(status=status):
                self.set_options("version", {"status": status})
                self.assertEqual(self.get(self.URL)[0], status)


class SignatureTest(PortalTest):
    """The version answer names the portal's packages with their Ed25519 signature."""
    URL = "http://www.qalmex.com/ashx/GetVersion.ashx"
    PACKAGE_URL = "http://www.qalmex.com/download/QLClient-1.4.zip"

    def setUp(self):
        super().setUp()
        sys.path.insert(0, os.path.dirname(PORTAL))
        import signing  # the portal's own signer
        self.signing = signing
        self.key = signing.SigningKey.from_key_file(
            os.path.join(os.path.dirname(PORTAL), "demo-signing-key"))
        self.data = os.urandom(200_000)
        self.package = os.path.join(self.state, "packages", "QLClient-1.4.zip")
        with open(self.package, "wb") as f:
            f.write(self.data)

    def answer(self, entries):
        self.write_state("version.json", json.dumps({"state": 1, "data": entries}).encode())
        status, _, body = self.get(self.URL)
        self.assertEqual(status, 200)
        return json.loads(body)["data"]

    def test_rfc8032_test_vectors(self):
        # RFC 8032, section 7.1, TEST 1 (empty message) and TEST 2 (one byte).
        vectors = [
            ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", b"",
             "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
             "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
             "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
            ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", b"\x72",
             "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
             "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
             "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
        ]
        for seed, message, public, signature in vectors:
            with self.subTest(public=public[:8]):
                key = self.signing.SigningKey(bytes.fromhex(seed))
                self.assertEqual(key.public_key.hex(), public)
                path = os.path.join(self.dir, "message")
                with open(path, "wb") as f:
                    f.write(message)
                self.assertEqual(key.sign_file(path).hex(), signature)

    def test_a_named_package_gets_its_signature(self):
        entries = self.answer([{"num": "1.4", "path": self.PACKAGE_URL, "size": len(self.data)},
                               {"num": "1.3", "path": "http://www.qalmex.com/download/none.zip"}])
        self.assertEqual(base64.b64decode(entries[0]["signature"]),
                         self.key.sign_file(self.package))
        self.assertNotIn("signature", entries[1], "a package the portal does not have")
        self.assertEqual((entries[0]["num"], entries[0]["size"]), ("1.4", len(self.data)))

    def test_a_signature_given_in_the_answer_is_kept(self):
        entries = self.answer([{"num": "1.4", "path": self.PACKAGE_URL, "signature": "given"}])
        self.assertEqual(entries[0]["signature"], "given")

    def test_answers_that_name_no_package_are_served_byte_for_byte(self):
        for body in [b'{"state":1,"data":[{"num":"1.4","path":"http://x/y.zip"}]}',
                     b'{"state":1,"data":{"path":"%s"}}' % self.PACKAGE_URL.encode(),
                     ('{"state":1,"data":[{"num":"1.4","explain":"\u65b0"}], "x": 1}').encode()]:
            with self.subTest(body=body):
                self.write_state("version.json", body)
                self.assertEqual(self.get(self.URL)[2], body)

    def test_signature_modes(self):
        good = self.key.sign_file(self.package)
        for mode in ["good", "bad", "missing", "other-key"]:
            with self.subTest(mode=mode):
                self.set_options("signature", {"mode": mode})
                entry = self.answer([{"num": "1.4", "path": self.PACKAGE_URL}])[0]
                if mode == "missing":
                    self.assertNotIn("signature", entry)
                    continue
                signature = base64.b64decode(entry["signature"])
                self.assertEqual(len(signature), 64)
                self.assertEqual(signature == good, mode == "good")
                if mode == "bad":
                    self.assertEqual(sum(a != b for a, b in zip(signature, good)), 1)

    def test_a_changed_package_is_signed_anew(self):
        first = self.answer([{"num": "1.4", "path": self.PACKAGE_URL}])[0]["signature"]
        time.sleep(0.01)
        with open(self.package, "ab") as f:
            f.write(b"more")
        second = self.answer([{"num": "1.4", "path": self.PACKAGE_URL}])[0]["signature"]
        self.assertNotEqual(first, second)


class DownloadTest(PortalTest):
    def put_package(self, name, data):
        with open(os.path.join(self.state, "packages", name), "wb") as f:
            f.write(data)

    def test_package_served_whole(self):
        data = os.urandom(3 * 1024 * 1024 + 17)
        self.put_package("QLClient-1.3.zip", data)
        # The updater appends "?" to the package address.
        for url in ["http://www.qalmex.com/download/QLClient-1.3.zip",
                    "http://www.qalmex.com/download/QLClient-1.3.zip?",
                    "http://www.ruivin.com/download/QLClient-1.3.zip"]:
            with self.subTest(url=url):
                status, headers, body = self.get(url)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Length"], str(len(data)))
                self.assertEqual(body, data)

    def test_missing_or_outside_names_are_not_found(self):
        self.put_package("a.zip", b"PK")
        for name in ["missing.zip", "..%2Fmembers.json", "../members.json", "%2E%2E", ""]:
            with self.subTest(name=name):
                self.assertEqual(self.get(f"http://www.qalmex.com/download/{name}")[0], 404)

    def test_cut_after_some_bytes(self):
        data = os.urandom(300_000)
        self.put_package("cut.zip", data)
        self.set_options("download", {"cut_after": 100_000, "chunk": 8192})
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=WAIT_SECONDS)
        connection.request("GET", "http://www.qalmex.com/download/cut.zip")
        response = connection.getresponse()
        self.assertEqual(response.headers["Content-Length"], str(len(data)))
        with self.assertRaises(http.client.IncompleteRead) as caught:
            response.read()
        self.assertEqual(caught.exception.partial, data[:100_000])
        connection.close()

    def test_one_byte_changed_on_the_way(self):
        data = os.urandom(300_000)
        self.put_package("flip.zip", data)
        self.set_options("download", {"flip_byte_at": 70_000})
        status, _, body = self.get("http://www.qalmex.com/download/flip.zip")
        self.assertEqual((status, len(body)), (200, len(data)))
        self.assertEqual([i for i in range(len(data)) if body[i] != data[i]], [70_000])

    def test_held_while_a_file_exists(self):
        data = os.urandom(100_000)
        self.put_package("held.zip", data)
        hold = os.path.join(self.dir, "hold")
        open(hold, "w").close()
        self.set_options("download", {"hold_while": hold})
        answer = {}
        url = "http://www.qalmex.com/download/held.zip"
        fetch = threading.Thread(target=lambda: answer.update(got=self.get(url)))
        fetch.start()
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.log_entries() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(len(self.log_entries()), 1)
        self.assertTrue(fetch.is_alive(), "no answer while the file exists")
        os.remove(hold)
        fetch.join(WAIT_SECONDS)
        status, _, body = answer["got"]
        self.assertEqual((status, body), (200, data))

    def test_range_requests(self):
        data = os.urandom(200_000)
        size = len(data)
        self.put_package("r.zip", data)
        # (Range header, status, Content-Range, expected body)
        cases = [
            (None, 200, None, data),
            ("bytes=0-", 206, f"bytes 0-{size - 1}/{size}", data),
            ("bytes=100000-", 206, f"bytes 100000-{size - 1}/{size}", data[100_000:]),
            ("bytes=10-19", 206, f"bytes 10-19/{size}", data[10:20]),
            ("bytes=199999-199999", 206, f"bytes 199999-199999/{size}", data[-1:]),
            ("bytes=150000-999999", 206, f"bytes 150000-{size - 1}/{size}", data[150_000:]),
            ("bytes=-500", 206, f"bytes {size - 500}-{size - 1}/{size}", data[-500:]),
            ("bytes=200000-", 416, f"bytes */{size}", b""),
            ("bytes=999999-", 416, f"bytes */{size}", b""),
            # Forms not served as a range get the whole file, as HTTP allows.
            ("bytes=0-9,20-29", 200, None, data),
            ("bytes=20-10", 200, None, data),
            ("items=0-9", 200, None, data),
            ("bytes=abc-", 200, None, data),
        ]
        for header, status, content_range, body in cases:
            with self.subTest(range=header):
                got_status, headers, got_body = self.get(
                    "http://www.qalmex.com/download/r.zip", {"Range": header} if header else None)
                self.assertEqual(got_status, status)
                self.assertEqual(headers["Content-Range"], content_range)
                self.assertEqual(headers["Content-Length"], str(len(body)))
                self.assertEqual(headers["Accept-Ranges"], "bytes")
                self.assertEqual(got_body, body)

    def test_range_with_shaping_options(self):
        data = os.urandom(300_000)
        self.put_package("s.zip", data)
        url = "http://www.qalmex.com/download/s.zip"
        # flip_byte_at is an offset in the whole file: inside the range it changes the body...
        self.set_options("download", {"flip_byte_at": 150_000, "chunk": 7000, "pause_ms": 1})
        status, _, body = self.get(url, {"Range": "bytes=100000-"})
        self.assertEqual((status, len(body)), (206, 200_000))
        self.assertEqual([i for i in range(len(body)) if body[i] != data[100_000 + i]], [50_000])
        # ...and before the range it changes nothing.
        self.set_options("download", {"flip_byte_at": 50_000})
        self.assertEqual(self.get(url, {"Range": "bytes=100000-"})[2], data[100_000:])
        # cut_after counts the bytes of this answer, from the range's first byte.
        self.set_options("download", {"cut_after": 30_000, "chunk": 8192})
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=WAIT_SECONDS)
        connection.request("GET", url, headers={"Range": "bytes=100000-"})
        response = connection.getresponse()
        self.assertEqual(response.status, 206)
        self.assertEqual(response.headers["Content-Length"], "200000")
        with self.assertRaises(http.client.IncompleteRead) as caught:
            response.read()
        self.assertEqual(caught.exception.partial, data[100_000:130_000])
        connection.close()

    def test_ignore_range_serves_the_whole_file(self):
        data = os.urandom(100_000)
        self.put_package("i.zip", data)
        self.set_options("download", {"ignore_range": True})
        for header in ["bytes=50000-", "bytes=10-19", "bytes=999999-"]:
            with self.subTest(range=header):
                status, headers, body = self.get("http://www.qalmex.com/download/i.zip",
                                                 {"Range": header})
                self.assertEqual((status, headers["Content-Range"]), (200, None))
                self.assertEqual(headers["Accept-Ranges"], None)
                self.assertEqual(body, data)

    def test_if_range_continues_only_the_same_file(self):
        data = os.urandom(100_000)
        self.put_package("v.zip", data)
        url = "http://www.qalmex.com/download/v.zip"
        _, headers, _ = self.get(url)
        etag, modified = headers["ETag"], headers["Last-Modified"]
        self.assertRegex(etag, r'^"[0-9a-f]+-[0-9a-f]+"$')
        # (If-Range, status): the file's ETag or date continue it; anything else is another file.
        for if_range, status in [(etag, 206), (modified, 206), ('"0-0"', 200),
                                 ("Thu, 01 Jan 1970 00:00:00 GMT", 200)]:
            with self.subTest(if_range=if_range):
                got, _, body = self.get(url, {"Range": "bytes=60000-", "If-Range": if_range})
                self.assertEqual((got, body), (status, data if status == 200 else data[60_000:]))

    def test_hostile_answers(self):
        data = os.urandom(10_000)
        self.put_package("x.zip", data)
        url = "http://www.qalmex.com/download/x.zip"
        self.set_options("download", {"oversend": 50})
        status, headers, body = self.get(url, {"Range": "bytes=4000-"})
        self.assertEqual((status, headers["Content-Range"]), (206, "bytes 4000-303999/10000"))
        self.assertEqual(body, data[4000:] * 50)
        self.set_options("download", {"range_416": True})
        self.assertEqual(self.get(url, {"Range": "bytes=4000-"})[0], 416)
        self.assertEqual(self.get(url)[2], data, "a request without a range is served")
        # An endless body: more than 50 times the file arrives, and the portal goes on.
        self.set_options("download", {"endless": True})
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=WAIT_SECONDS)
        connection.request("GET", url)
        response = connection.getresponse()
        self.assertEqual((response.status, response.headers["Content-Length"]), (200, None))
        received = 0
        while received <= 50 * len(data):
            block = response.read(65536)
            self.assertTrue(block)
            received += len(block)
        connection.close()

    def test_head_gives_length_without_body(self):
        self.put_package("h.zip", b"x" * 1000)
        status, headers, body = self.request("HEAD", "http://www.qalmex.com/download/h.zip")
        self.assertEqual((status, headers["Content-Length"], body), (200, "1000", b""))


class LogTest(PortalTest):
    def test_every_request_is_one_json_line(self):
        sid = self.login("demo", "demo123")
        cookie = f"PC_CLIENT_UUID={IDENTITY}; ASP.NET_SessionId={sid}"
        self.get("http://www.qalmex.com/listagentinfo.html", {"User-Agent": "QLMX",
                                                              "Cookie": cookie})
        self.get("http://www.example.com/x?y=1", {"User-Agent": "update"})
        entries = self.log_entries()
        self.assertEqual([e["method"] for e in entries], ["POST", "GET", "GET"])
        login, page, foreign = entries
        self.assertEqual(login["body"], "username=demo&password=demo123")
        self.assertEqual(page["url"], "http://www.qalmex.com/listagentinfo.html")
        self.assertEqual(page["host"], "www.qalmex.com")
        headers = dict(page["headers"])
        self.assertEqual(headers["User-Agent"], "QLMX")
        self.assertEqual(headers["Cookie"], cookie)
        self.assertEqual(foreign["url"], "http://www.example.com/x?y=1")
        self.assertEqual(foreign["path"], "/x?y=1")
        self.assertIn("time", foreign)

    def test_log_option_names_the_file(self):
        self.portal.stop()
        log = os.path.join(self.dir, "other.log")
        self.portal = Portal(self.state, ["--log", log])
        self.get("http://www.qalmex.com/listagentinfo.html")
        with open(log, encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readline())["path"], "/listagentinfo.html")


class RobustnessTest(PortalTest):
    def test_bad_requests_do_not_stop_the_portal(self):
        bad = [
            b"GARBAGE\r\n\r\n",
            b"GET http://www.qalmex.com:notaport/ HTTP/1.1\r\n\r\n",
            b"GET http://www.qalmex.com/ HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
            b"GET http://www.qalmex.com/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
            b"POST http://www.qalmex.com/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
            b"GET relative/path HTTP/1.1\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n",
            b"\xff\xfe\x00 HTTP/1.1\r\n\r\n",
            b"GET http://www.qalmex.com/ HTTP/1.1\r\nCookie: \xff\xfe=;;=\r\n"
            b"Connection: close\r\n\r\n",
        ]
        for data in bad:
            with self.subTest(data=data):
                answer = self.raw(data)
                self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1."), answer[:60])
        self.assertEqual(self.get("http://www.qalmex.com/listagentinfo.html")[0], 200)

    def test_existing_state_is_kept(self):
        self.portal.stop()
        members = {"members": [{"user": "zhang", "password": "pw", "vip": True}]}
        self.write_state("members.json", members)
        self.portal = Portal(self.state)
        with open(os.path.join(self.state, "members.json")) as f:
            self.assertEqual(json.load(f), members)
        self.login("zhang", "pw")

    def test_stop_cuts_a_slow_request_short(self):
        connection = socket.create_connection(("127.0.0.1", self.portal.port), WAIT_SECONDS)
        # A request that would take longer than stop() waits.
        connection.sendall(b"GET http://www.qalmex.com/slow?s=120 HTTP/1.1\r\n"
                           b"Host: www.qalmex.com\r\n\r\n")
        deadline = time.monotonic() + WAIT_SECONDS
        while not any(e["path"] == "/slow?s=120" for e in self.log_entries()):
            self.assertLess(time.monotonic(), deadline, "the slow request never arrived")
            time.sleep(0.02)
        self.assertEqual(self.portal.stop(), 0)  # within the bounded wait of stop()
        connection.settimeout(WAIT_SECONDS)
        self.assertEqual(connection.recv(100), b"")
        connection.close()

    def test_sigint_stops_cleanly(self):
        self.assertEqual(self.portal.stop(signal.SIGINT), 0)

    def test_end_of_stdin_stops_when_watched(self):
        self.portal.stop()
        self.portal = Portal(self.state, ["--watch-stdin"])
        self.portal.process.stdin.close()
        self.assertEqual(self.portal.process.wait(WAIT_SECONDS), 0)



class HostilePagesTest(PortalTest):
    def test_an_attachment_takes_the_name_it_is_given(self):
        for name, quoted in ((".bash_aliases", ".bash_aliases"), ("名单.txt", "%E5%90%8D%E5%8D%95.txt")):
            with self.subTest(name=name):
                status, headers, body = self.get(
                    f"http://{SECONDARY}/hostile/file?name={quoted}&size=40")
                self.assertEqual(status, 200)
                self.assertIn("attachment", headers["Content-Disposition"])
                self.assertIn(f"filename*=UTF-8''{quoted}", headers["Content-Disposition"])
                self.assertEqual(len(body), 40)

    def test_a_huge_file_declares_its_size_and_trickles(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=WAIT_SECONDS)
        try:
            connection.request("GET", f"http://{SECONDARY}/hostile/huge.bin")
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            self.assertEqual(int(response.headers["Content-Length"]), 20 << 30)
            self.assertEqual(response.read(1000), b"\0" * 1000)
        finally:
            connection.close()

    def test_pages_carry_what_the_tests_look_for(self):
        pages = {
            "autodownload.html": ["location.reload", "/hostile/file?name=report.txt"],
            "huge.html?size=99": ["/hostile/huge.bin?size=99"],
            "downloads.html": ["two-downloads", "link-file", "link-dotfile"],
            "popups.html?n=7": ["openWindows(7, 'load')", "open-three"],
            "frame.html": ["broken-frame", "http://no-such-host.invalid/"],
            "storage.html?mode=read&key=k1": ["localStorage", "indexedDB", "/hostile/report?"],
        }
        for page, needles in pages.items():
            with self.subTest(page=page):
                status, _, body = self.get(f"http://{PRIMARY}/hostile/{page}")
                self.assertEqual(status, 200)
                for needle in needles:
                    self.assertIn(needle, body.decode())
        self.assertEqual(self.get(f"http://{PRIMARY}/hostile/report?x=1")[0], 204)
        self.assertEqual(self.get(f"http://{PRIMARY}/hostile/nothing")[0], 404)

    def test_home_pages_redirect_where_the_options_say(self):
        target = f"http://{SECONDARY}/hostile/frame.html"
        self.set_options("home", {"redirect": target})
        for home in (f"http://{PRIMARY}/listagentinfo.html", f"http://{SECONDARY}/daili/"):
            with self.subTest(home=home):
                status, headers, _ = self.get(home)
                self.assertEqual(status, 302)
                self.assertEqual(headers["Location"], target)
        self.set_options("home", {})
        self.assertEqual(self.get(f"http://{PRIMARY}/listagentinfo.html")[0], 200)

if __name__ == "__main__":
    unittest.main()
