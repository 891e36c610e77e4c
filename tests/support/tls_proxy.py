#!/usr/bin/env python3
"""A proxy for tests of https: the programs reach it through https_proxy.

It answers CONNECT itself and ends the tunnel's TLS with the certificate it was given (as the
server named in CONNECT would), then passes the plain requests from inside the tunnel on to an
upstream port on 127.0.0.1 (the stand-in portal, which serves origin-form requests by their Host
header). So a program's real https path - proxy, CONNECT, TLS handshake, certificate check - is
exercised against a server whose certificate the test chose. Anything but CONNECT gets 405.

Usage: tls_proxy.py --cert PEM --key PEM --upstream-port N [--watch-stdin]
Prints "PORT <n>" once it listens.
"""

import argparse
import os
import socket
import socketserver
import ssl
import sys
import threading

MAX_HEAD = 65536


def relay(source, target):
    """Copies bytes from source to target until source ends, then ends target's sending side."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head and len(head) < MAX_HEAD:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        if not head.startswith(b"CONNECT "):
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
            return
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            tls = self.server.context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate
        with socket.create_connection(("127.0.0.1", self.server.upstream_port)) as upstream:
            back = threading.Thread(target=relay, args=(upstream, tls), daemon=True)
            back.start()
            relay(tls, upstream)
            back.join()
        try:
            tls.close()
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--watch-stdin", action="store_true")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.context = context
    server.upstream_port = args.upstream_port
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    if args.watch_stdin:
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
    else:
        threading.Event().wait()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
