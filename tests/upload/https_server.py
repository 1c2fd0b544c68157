#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for the upload tests.

It binds a port chosen by the system, writes that port to <dir>/port, and for every request stores what
it received: <dir>/request-<n>.head (request line and headers as sent, one per line) and
<dir>/request-<n>.body (the body, byte for byte), then answers with the configured status and body, in
which "{n}" stands for the request's number.
Both files appear whole (written under a temporary name, then renamed), the head file last.

Two modes stand for a results server that never answers: --never-answer reads and stores each request but
sends nothing back, and --stall-handshake accepts TCP connections (writing <dir>/accepted-<n> for each) but
never begins TLS. In both, when the client closes a connection the server writes <dir>/closed-<n> (n counts
the connections given up).
"""

import argparse
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


def write_whole(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--reply-file", help="reply body; the default is an empty body")
    ap.add_argument("--delay", type=float, default=0.0, help="seconds to wait before answering")
    ap.add_argument("--hang-up", action="store_true",
                    help="close the connection after the headers, without reading the body or answering")
    ap.add_argument("--never-answer", action="store_true",
                    help="store each request, then answer nothing until the client closes the connection")
    ap.add_argument("--stall-handshake", action="store_true",
                    help="accept connections but never begin TLS")
    args = ap.parse_args()

    # A test program that dies without its clean-up (a crash, a sanitizer's report) cannot stop the
    # server: it ends by itself once its parent is gone, and so lets go of the test's output.
    parent = os.getppid()

    def end_with_parent():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=end_with_parent, daemon=True).start()

    reply = b""
    if args.reply_file:
        with open(args.reply_file, "rb") as f:
            reply = f.read()

    counter = [0]
    closed = [0]
    lock = threading.Lock()

    def wait_for_close(conn):
        # Blocks until the client closes (or resets) the connection, then says so.
        try:
            while conn.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass
        with lock:
            closed[0] += 1
            n = closed[0]
        write_whole(os.path.join(args.dir, "closed-%d" % n), b"")

    if args.stall_handshake:
        accepted = [0]

        class Silent(socketserver.BaseRequestHandler):
            def handle(self):
                with lock:
                    accepted[0] += 1
                    n = accepted[0]
                write_whole(os.path.join(args.dir, "accepted-%d" % n), b"")
                wait_for_close(self.request)

        class SilentServer(socketserver.ThreadingTCPServer):
            daemon_threads = True

        silent = SilentServer(("127.0.0.1", 0), Silent)
        write_whole(os.path.join(args.dir, "port"), str(silent.server_address[1]).encode())
        try:
            silent.serve_forever()
        except KeyboardInterrupt:
            pass
        return 0

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def do_POST(self):
            if args.hang_up:
                write_whole(os.path.join(args.dir, "hung-up"), b"")
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                self.connection.close()
                return
            length = int(self.headers.get("Content-Length", "0"))
            body = b""
            while len(body) < length:
                chunk = self.rfile.read(length - len(body))
                if not chunk:
                    break
                body += chunk
            with lock:
                counter[0] += 1
                n = counter[0]
            head = self.raw_requestline.decode("latin-1").rstrip("\r\n") + "\n"
            for name, value in self.headers.raw_items():
                head += "%s: %s\n" % (name, value)
            base = os.path.join(args.dir, "request-%d" % n)
            write_whole(base + ".body", body)
            write_whole(base + ".head", head.encode("latin-1"))
            if args.never_answer:
                self.close_connection = True
                wait_for_close(self.connection)
                return
            if args.delay > 0:
                time.sleep(args.delay)
            # "{n}" in the reply stands for the request's number, so that replies can be told apart.
            answer = reply.replace(b"{n}", str(n).encode())
            try:
                self.send_response(args.status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(answer)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        # BaseHTTPRequestHandler would answer "Expect: 100-continue" on its own; a client that sends it
        # must be seen, so the request goes through unchanged.
        def handle_expect_100(self):
            return True

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # refused handshakes are expected in some tests

    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    write_whole(os.path.join(args.dir, "port"), str(server.server_address[1]).encode())
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
