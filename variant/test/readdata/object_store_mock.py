#!/usr/bin/env python3
"""Object-store mock for the remote-channel tests; serves loopback only.

Usage: object_store_mock.py ROOT PORT_FILE LOG_FILE

Files under ROOT are served as /MODE/NAME, the mode choosing the behaviour:
  plain       HEAD with length and Last-Modified, GET with Range -> 206
  nolength    HEAD without Content-Length
  presigned   HEAD -> 403; GET needs the query "sig=ok"
  ignorerange GET answers 200 with the whole object
  badrange    206 with a Content-Range one byte off
  moved       302 to /plain/NAME
  forbidden   403 for everything
  latest      the instance-metadata service (session-token handshake,
              role "reader", credentials AKIDMETADATA, zone eu-central-1b)
  bkt         an S3 bucket (path-style): each request's AWS Signature
              Version 4 is checked with botocore against KEYS, answering 403
              SignatureDoesNotMatch when it fails; then as plain
Each request is logged as "METHOD PATH RANGE" to LOG_FILE.
"""
import email.utils
import hashlib
import hmac
import http.server
import os
import re
import socketserver
import sys
import urllib.parse

ROOT, PORT_FILE, LOG_FILE = sys.argv[1:4]

# Access key id -> (secret access key, session token or None).
KEYS = {
    "AKIDENVIRONMENT": ("environment/secret", None),
    "AKIDCREDENTIALS": ("credentials+secret", "token-from-file"),
    "AKIDCONFIG": ("config secret", None),
    "AKIDMETADATA": ("metadata-secret", "metadata-token"),
}
METADATA_TOKEN = "session-handshake-token"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()


def sigv4_accepted(handler):
    """Checks the request's SigV4 Authorization with botocore (S3 rules)."""
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
    found = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([a-z0-9-]+)/s3/aws4_request, "
                         r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})",
                         handler.headers.get("Authorization", ""))
    if not found:
        return False
    key_id, date, region, signed, signature = found.groups()
    if key_id not in KEYS:
        return False
    secret, token = KEYS[key_id]
    names = signed.split(";")
    for needed in ("host", "x-amz-date", "x-amz-content-sha256"):
        if needed not in names:
            return False
    if token is not None and "x-amz-security-token" not in names:
        return False
    headers = {name: handler.headers.get(name, "") for name in names}
    if headers["x-amz-content-sha256"] != EMPTY_SHA256 or not headers["x-amz-date"].startswith(date):
        return False
    if handler.headers.get("X-Amz-Security-Token") != token:
        return False
    request = AWSRequest(method=handler.command, url="http://%s%s" % (headers["host"], handler.path),
                         headers=headers)
    request.context["timestamp"] = headers["x-amz-date"]
    signer = S3SigV4Auth(Credentials(key_id, secret, token), "s3", region)
    expected = signer.signature(signer.string_to_sign(request, signer.canonical_request(request)), request)
    return hmac.compare_digest(expected, signature)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 20

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        with open(LOG_FILE, "a") as log:
            log.write("%s %s %s\n" % (self.command, url.path, self.headers.get("Range", "-")))
        if url.path.startswith("/latest/"):
            return self.metadata(url.path)
        parts = url.path.split("/", 2)
        if len(parts) != 3:
            return self.answer(404)
        mode, name = parts[1], urllib.parse.unquote(parts[2])
        path = os.path.join(ROOT, name)
        if mode == "bkt":
            if not sigv4_accepted(self):
                return self.answer(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
            mode = "plain"
        if mode == "forbidden":
            return self.answer(403, b"<Error>AccessDenied</Error>")
        if mode == "moved":
            return self.answer(302, headers=[("Location", "http://%s/plain/%s" % (self.headers["Host"], name))])
        if not os.path.isfile(path):
            return self.answer(404, b"<Error>NoSuchKey</Error>")
        with open(path, "rb") as f:
            data = f.read()
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        if mode == "presigned" and (self.command == "HEAD" or url.query != "sig=ok"):
            return self.answer(403, b"<Error>SignatureDoesNotMatch</Error>")
        if self.command == "HEAD":
            if mode == "nolength":
                return self.answer(200, headers=[("Last-Modified", modified)], length=False)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Last-Modified", modified)
            self.end_headers()
            return
        wanted = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if mode == "ignorerange" or not wanted:
            return self.answer(200, data, [("Last-Modified", modified)])
        first, last = int(wanted.group(1)), int(wanted.group(2))
        if first >= len(data):
            return self.answer(416, headers=[("Content-Range", "bytes */%d" % len(data))])
        last = min(last, len(data) - 1)
        shift = 1 if mode == "badrange" else 0
        return self.answer(206, data[first:last + 1], [
            ("Content-Range", "bytes %d-%d/%d" % (first + shift, last + shift, len(data))),
            ("Last-Modified", modified)])

    def metadata(self, path):
        if self.command == "PUT":
            if path == "/latest/api/token" and self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
                return self.answer(200, METADATA_TOKEN.encode())
            return self.answer(405)
        if self.headers.get("X-aws-ec2-metadata-token") != METADATA_TOKEN:
            return self.answer(401)
        base = "/latest/meta-data/iam/security-credentials/"
        if path == base:
            return self.answer(200, b"reader\n")
        if path == base + "reader":
            return self.answer(200, ('{"Code": "Success", "Expiration": "2999-01-01T00:00:00Z", '
                                     '"AccessKeyId": "AKIDMETADATA", "SecretAccessKey": "metadata-secret", '
                                     '"Token": "metadata-token", "Count": 1}').encode())
        if path == "/latest/meta-data/placement/availability-zone":
            return self.answer(200, b"eu-central-1b")
        return self.answer(404)

    do_PUT = handle_any
    do_GET = handle_any
    do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
