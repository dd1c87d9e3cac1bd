#!/usr/bin/env python3
"""Fault-injection HTTP server for the HTTP client tests.

Listens on two ports of 127.0.0.1 (the second serves as "another origin"),
prints "PORTS <main> <alt>" on standard output and answers until killed.
Every route writes its response bytes by hand so malformed framing can be sent.
"""
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

counts = {}
counts_lock = threading.Lock()


def bump(key):
    with counts_lock:
        counts[key] = counts.get(key, 0) + 1
        return counts[key]


class Handler(socketserver.BaseRequestHandler):
    def read_head(self, stream):
        line = stream.readline(70000)
        if not line:
            return None
        headers = []
        while True:
            h = stream.readline(70000)
            if not h or h in (b"\r\n", b"\n"):
                break
            headers.append(h.decode("latin-1").rstrip("\r\n"))
        return line.decode("latin-1").rstrip("\r\n"), headers

    def send(self, data):
        self.request.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def reply(self, status, body, extra=""):
        self.send("HTTP/1.1 %s\r\nContent-Length: %d\r\n%s\r\n" % (status, len(body), extra) + body)

    def handle(self):
        stream = self.request.makefile("rb")
        while True:
            head = self.read_head(stream)
            if head is None:
                return
            if not self.route(*head):
                return

    def route(self, line, headers):
        method, target, _ = line.split(" ", 2)
        if method == "CONNECT":
            # A proxy that only offers challenges named by the target host.
            challenges = {"digest": "Negotiate, Digest realm=x",
                          "broken": 'Basic realm="open'}
            self.reply("407 Proxy Authentication Required", "",
                       "Proxy-Authenticate: %s\r\n" % challenges.get(target.split(":")[0], "Basic realm=x"))
            return True
        url = urllib.parse.urlsplit(target)
        q = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/echo":
            body = "%s %s\n" % (method, target)
            body += "".join(h + "\n" for h in headers)
            body += "peer:%d\n" % self.client_address[1]
            self.reply("200 OK", body)
        elif path == "/chunked":
            self.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                      "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n")
        elif path == "/continuation":
            self.send("HTTP/1.1 200 OK\r\nX-Long: one\r\n  more\r\nX-Dup: a\r\nx-dup: b\r\n"
                      "Content-Length: 2\r\n\r\nok")
        elif path == "/close":
            self.send("HTTP/1.1 200 OK\r\n\r\nbody until close")
            return False
        elif path == "/dup-cl":
            self.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello")
            return False
        elif path == "/same-cl":
            self.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello")
        elif path == "/truncated":
            self.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b")
            return False
        elif path == "/truncated-chunked":
            self.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
            return False
        elif path == "/longheader":
            self.reply("200 OK", "ok", "X-Big: %s\r\n" % ("v" * int(q["n"])))
        elif path == "/204":
            self.send("HTTP/1.1 204 No Content\r\n\r\n")
        elif path == "/http10":
            self.send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
            return False
        elif path == "/stale":
            # Keep-alive in form, but the server drops the connection at once;
            # /count?key=stale says when it has.
            self.reply("200 OK", "stale")
            self.request.shutdown(socket.SHUT_RDWR)
            bump("stale")
            return False
        elif path == "/429":
            if bump("429:" + q["key"]) <= int(q["n"]):
                self.reply("429 Too Many Requests", "")
            else:
                self.reply("200 OK", "served")
        elif path == "/noloc":
            bump("noloc:" + q["key"])
            self.reply("302 Found", "")
        elif path == "/count":
            with counts_lock:
                self.reply("200 OK", str(counts.get(q["key"], 0)))
        elif path == "/redirect":
            self.reply("%s Moved" % q.get("code", "302"), "", "Location: %s\r\n" % q["to"])
        elif path == "/silent":
            time.sleep(30)
            return False
        else:
            self.reply("404 Not Found", "")
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    servers = [Server(("127.0.0.1", 0), Handler) for _ in range(2)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    sys.stdout.write("PORTS %d %d\n" % tuple(s.server_address[1] for s in servers))
    sys.stdout.flush()
    # Exit when the test closes our standard input or kills us.
    sys.stdin.read()


if __name__ == "__main__":
    main()
