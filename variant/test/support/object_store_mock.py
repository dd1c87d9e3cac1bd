#!/usr/bin/env python3
"""Object-store mock for the remote-channel tests; serves loopback only.

Usage: object_store_mock.py ROOT PORT_FILE LOG_FILE [CERT KEY]

With CERT and KEY (PEM files) it serves https instead of http.
Files under ROOT are served as /MODE/NAME, the mode choosing the behaviour
(a Host of the form MODE.s3.REGION.amazonaws.com serves /NAME the same way):
  plain       HEAD with length and Last-Modified, GET with Range -> 206
  nolength    HEAD without Content-Length
  presigned   HEAD -> 403; GET needs the query "sig=ok"
  ignorerange GET answers 200 with the whole object
  badrange    206 with a Content-Range one byte off
  moved       302 to /plain/NAME
  forbidden   403 for everything
  broken      HEAD as plain; GET -> 500 with an XML error body whose message
              names a signed URL, followed by binary bytes
  stall       HEAD as plain; GET sends its headers and the first 100 bytes of
              the range, then nothing more for 30 s
  latest      the instance-metadata services: AWS (session-token handshake,
              role "reader", credentials AKIDMETADATA, zone eu-central-1b)
              and ECS (handshake, role "ossreader", credentials OSSROLEID,
              region cn-shanghai), told apart by their headers and paths
  bkt         an S3 bucket: each request's AWS Signature Version 4 is
              checked with botocore against KEYS, answering 403
              SignatureDoesNotMatch when it fails; then as plain
  eubkt       as bkt for a bucket of region eu-west-3: a request signed for
              another region gets 301 with x-amz-bucket-region and the
              bucket's <Endpoint>
  evilbkt     as eubkt, but the answer names the endpoint "localhost" and a
              Location on it, which a client must not follow
  ossbkt      an OSS bucket (path-style): each request's OSS signature is
              checked with hmac against OSS_KEYS; then as plain
Each request is logged as "METHOD PATH RANGE" to LOG_FILE.
"""
import base64
import email.utils
import hashlib
import hmac
import http.server
import os
import re
import socketserver
import ssl
import sys
import time
import urllib.parse

ROOT, PORT_FILE, LOG_FILE = sys.argv[1:4]
TLS_FILES = sys.argv[4:6]

# Access key id -> (secret access key, session token or None).
KEYS = {
    "AKIDENVIRONMENT": ("environment/secret", None),
    "AKIDCREDENTIALS": ("credentials+secret", "token-from-file"),
    "AKIDCONFIG": ("config secret", None),
    "AKIDMETADATA": ("metadata-secret", "metadata-token"),
}
# OSS access key id -> (access key secret, security token or None).
OSS_KEYS = {
    "OSSAKID": ("oss-secret", None),
    "OSSSTSID": ("sts+secret", "sts-token"),
    "OSSROLEID": ("role-secret", "role-token"),
}
METADATA_TOKEN = "session-handshake-token"
ECS_TOKEN = "ecs-handshake-token"
VIRTUAL_HOST = re.compile(r"([a-z0-9-]+)\.s3\.([a-z0-9-]+)\.amazonaws\.com")
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
BROKEN_BODY = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
               b"<Error><Code>InternalError</Code><Message>retry https://key:secret@store/x?X-Amz-Signature=abc"
               b"</Message></Error>\n" + bytes(range(256)))


def sigv4_region(handler):
    """Checks the request's SigV4 Authorization with botocore (S3 rules);
    the region it was signed for, or None when it is refused."""
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
    found = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([a-z0-9-]+)/s3/aws4_request, "
                         r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})",
                         handler.headers.get("Authorization", ""))
    if not found:
        return None
    key_id, date, region, signed, signature = found.groups()
    if key_id not in KEYS:
        return None
    secret, token = KEYS[key_id]
    names = signed.split(";")
    for needed in ("host", "x-amz-date", "x-amz-content-sha256"):
        if needed not in names:
            return None
    if token is not None and "x-amz-security-token" not in names:
        return None
    headers = {name: handler.headers.get(name, "") for name in names}
    if headers["x-amz-content-sha256"] != EMPTY_SHA256 or not headers["x-amz-date"].startswith(date):
        return None
    if handler.headers.get("X-Amz-Security-Token") != token:
        return None
    request = AWSRequest(method=handler.command, url="http://%s%s" % (headers["host"], handler.path),
                         headers=headers)
    request.context["timestamp"] = headers["x-amz-date"]
    signer = S3SigV4Auth(Credentials(key_id, secret, token), "s3", region)
    expected = signer.signature(signer.string_to_sign(request, signer.canonical_request(request)), request)
    return region if hmac.compare_digest(expected, signature) else None


def oss_accepted(handler):
    """Checks the request's OSS header signature (path-style resource)."""
    found = re.fullmatch(r"OSS ([^:]+):([A-Za-z0-9+/=]+)", handler.headers.get("Authorization", ""))
    if not found or found.group(1) not in OSS_KEYS:
        return False
    secret, token = OSS_KEYS[found.group(1)]
    if handler.headers.get("X-OSS-Security-Token") != token:
        return False
    date = handler.headers.get("Date", "")
    try:
        if abs(email.utils.parsedate_to_datetime(date).timestamp() - time.time()) > 900:
            return False
    except (TypeError, ValueError):
        return False
    store = sorted((name.lower(), value) for name, value in handler.headers.items()
                   if name.lower().startswith("x-oss-"))
    url = urllib.parse.urlsplit(handler.path)
    resource = urllib.parse.unquote(url.path)
    if url.query:
        items = {}
        for item in url.query.split("&"):
            key, _, value = item.partition("=")
            items.setdefault(key, value)
        resource += "?" + "&".join("%s=%s" % pair for pair in sorted(items.items()))
    to_sign = "\n".join([handler.command, handler.headers.get("Content-MD5", ""),
                         handler.headers.get("Content-Type", ""), date,
                         "".join("%s:%s\n" % pair for pair in store) + resource])
    expected = base64.b64encode(hmac.new(secret.encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
    return hmac.compare_digest(expected, found.group(2))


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
        virtual = VIRTUAL_HOST.fullmatch(self.headers.get("Host", ""))
        if virtual:
            parts = ["", virtual.group(1), url.path[1:]]
        else:
            parts = url.path.split("/", 2)
        if len(parts) != 3:
            return self.answer(404)
        mode, name = parts[1], urllib.parse.unquote(parts[2])
        path = os.path.join(ROOT, name)
        if mode in ("bkt", "eubkt", "evilbkt"):
            region = sigv4_region(self)
            if region is None:
                return self.answer(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
            if mode != "bkt" and region != "eu-west-3":
                if mode == "evilbkt":
                    endpoint = "localhost"
                    moved = [("Location", "http://localhost:%d/plain/%s" % (self.server.server_address[1], name))]
                elif virtual:
                    endpoint, moved = "%s.s3.eu-west-3.amazonaws.com" % mode, []
                else:
                    endpoint, moved = self.headers["Host"].split(":")[0], []
                body = ("<Error><Code>PermanentRedirect</Code><Endpoint>%s</Endpoint></Error>" % endpoint).encode()
                return self.answer(301, body, [("x-amz-bucket-region", "eu-west-3")] + moved)
            mode = "plain"
        if mode == "ossbkt":
            if not oss_accepted(self):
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
        if mode == "broken" and self.command != "HEAD":
            return self.answer(500, BROKEN_BODY)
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
        if mode == "stall":
            self.send_response(206)
            self.send_header("Content-Length", str(last + 1 - first))
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
            self.end_headers()
            self.wfile.write(data[first:min(first + 100, last + 1)])
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
            return
        return self.answer(206, data[first:last + 1], [
            ("Content-Range", "bytes %d-%d/%d" % (first + shift, last + shift, len(data))),
            ("Last-Modified", modified)])

    def metadata(self, path):
        if self.command == "PUT":
            if path == "/latest/api/token" and self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
                return self.answer(200, METADATA_TOKEN.encode())
            if path == "/latest/api/token" and self.headers.get("X-aliyun-ecs-metadata-token-ttl-seconds"):
                return self.answer(200, ECS_TOKEN.encode())
            return self.answer(405)
        if path.startswith("/latest/meta-data/ram/") or path == "/latest/meta-data/region-id":
            return self.ecs_metadata(path)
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

    def ecs_metadata(self, path):
        if self.headers.get("X-aliyun-ecs-metadata-token") != ECS_TOKEN:
            return self.answer(401)
        base = "/latest/meta-data/ram/security-credentials/"
        if path == base:
            return self.answer(200, b"ossreader")
        if path == base + "ossreader":
            return self.answer(200, ('{"Code": "Success", "Expiration": "2999-01-01T00:00:00Z", '
                                     '"AccessKeyId": "OSSROLEID", "AccessKeySecret": "role-secret", '
                                     '"SecurityToken": "role-token"}').encode())
        if path == "/latest/meta-data/region-id":
            return self.answer(200, b"cn-shanghai")
        return self.answer(404)

    do_PUT = handle_any
    do_GET = handle_any
    do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
if TLS_FILES:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*TLS_FILES)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
