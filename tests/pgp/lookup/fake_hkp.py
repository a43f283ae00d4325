#!/usr/bin/env python3
"""A key server that answers every request the same way, for answers a real one would not give.

fake_hkp.py PORTFILE MODE [ARG]: listens on 127.0.0.1 on a free port, writes the port to PORTFILE.
  file PATH    every lookup gets the bytes of PATH (a key block, a secret key, user IDs with controls)
  status CODE  every request gets that HTTP status
  huge MB      a key block armor whose body is MB megabytes of base64 junk
  wkd DIR CERT KEY   a Web Key Directory: the files under DIR over HTTPS on port 443 (CERT, KEY in PEM)
  once PATH    the first lookup gets the bytes of PATH; every later connection is closed unanswered,
               as by a server that stopped on the way
  silent       every request is read and never answered (the connection stays open)
  trickle SECS every request gets an answer that never ends: one byte every SECS seconds
In the modes silent and trickle, PORTFILE.seen is made when a request has been read (a test waits for
it rather than for a time).
"""
import threading
import time
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    answered = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode = sys.argv[2]
        if mode in ("silent", "trickle"):
            open(sys.argv[1] + ".seen", "w").close()
            if mode == "silent":
                threading.Event().wait()
            self.send_response(200)
            self.send_header("Content-Type", "application/pgp-keys")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"-")
                    self.wfile.flush()
                    time.sleep(float(sys.argv[3]))
            except (BrokenPipeError, ConnectionResetError):
                return
        if mode == "once":
            Handler.answered += 1
            if Handler.answered > 1:
                self.close_connection = True
                return
            mode = "file"
        if mode == "status":
            self.send_response(int(sys.argv[3]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "file":
            with open(sys.argv[3], "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/pgp-keys")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if mode == "huge":
            size = int(sys.argv[3]) * 1024 * 1024
            head = b"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"
            line = b"mQINBGN" + b"A" * 57 + b"\n"
            self.send_response(200)
            self.send_header("Content-Type", "application/pgp-keys")
            self.end_headers()
            try:
                self.wfile.write(head)
                for _ in range(size // len(line)):
                    self.wfile.write(line)
                self.wfile.write(b"-----END PGP PUBLIC KEY BLOCK-----\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        self.send_response(500)
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    if sys.argv[2] == "wkd":
        import functools
        import ssl
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=sys.argv[3])
        server = Server(("127.0.0.1", 443), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    else:
        server = Server(("127.0.0.1", 0), Handler)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
