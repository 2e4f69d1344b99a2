#!/usr/bin/env python3
"""Local HTTP(S) server for the storage tests; binds 127.0.0.1 only.

Prints its port on the first line of standard output, then serves until killed.
Usage: http_test_server.py [--tls CERT KEY]

Routes (by path prefix of the request target as received):
  /missing        404, text/html body
  /gzip           200, gzip body with Content-Encoding: gzip
  /big            200, 4096 bytes
  /unavailable    503, counting the requests it got: /unavailable-count answers the count
  /redirect-file  302 to a file:// URL
  /redirect-ok    302 to /echo/after on this server
  /latest/...     an instance metadata service (IMDSv2): PUT /latest/api/token with a TTL header
                  gives a token, which the credential paths below require; every reading of the
                  role's keys gives new ones ("AKID1", "AKID2" ...)
  anything else   200, application/json echo of the request: method, target, headers, body
"""
import gzip
import itertools
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    key_numbers = itertools.count(1)
    unavailable = 0

    def metadata(self, target):
        if target == "/latest/api/token":
            if self.command != "PUT" or not self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
                return self.reply(400, b"")
            return self.reply(200, b"TOKEN-123")
        if self.headers.get("X-aws-ec2-metadata-token") != "TOKEN-123":
            return self.reply(401, b"")
        if target == "/latest/meta-data/iam/security-credentials/":
            return self.reply(200, b"test-role")
        if target == "/latest/meta-data/iam/security-credentials/test-role":
            n = next(Handler.key_numbers)
            keys = {"Code": "Success", "AccessKeyId": "AKID%d" % n, "SecretAccessKey": "SECRET%d" % n,
                    "Token": "SESSION%d" % n, "Expiration": "2100-01-01T00:00:00Z"}
            return self.reply(200, json.dumps(keys).encode(), [("Content-Type", "text/plain")])
        return self.reply(404, b"")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        sent = self.rfile.read(length) if length else b""
        target = self.path
        if target.startswith("/latest/"):
            self.metadata(target)
        elif target.startswith("/unavailable-count"):
            self.reply(200, str(Handler.unavailable).encode())
        elif target.startswith("/unavailable"):
            Handler.unavailable += 1
            self.reply(503, b"<Error><Code>SlowDown</Code></Error>", [("Content-Type", "application/xml")])
        elif target.startswith("/missing"):
            self.reply(404, b"no such thing", [("Content-Type", "text/html")])
        elif target.startswith("/gzip"):
            self.reply(200, gzip.compress(b'{"id": 7}'),
                       [("Content-Type", "application/octet-stream"), ("Content-Encoding", "gzip")])
        elif target.startswith("/big"):
            self.reply(200, b"x" * 4096, [("Content-Type", "application/octet-stream")])
        elif target.startswith("/redirect-file"):
            self.reply(302, b"", [("Location", "file:///etc/hostname")])
        elif target.startswith("/redirect-ok"):
            self.reply(302, b"", [("Location", "/echo/after")])
        else:
            echo = {
                "method": self.command,
                "target": target,
                "user_agent": self.headers.get("User-Agent", ""),
                "cache_control": self.headers.get("Cache-Control", ""),
                "content_type": self.headers.get("Content-Type", ""),
                "body": sent.decode("latin-1"),
                "headers": {name.lower(): value for name, value in self.headers.items()},
            }
            self.reply(200, json.dumps(echo).encode(), [("Content-Type", "application/json; charset=utf-8")])

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
