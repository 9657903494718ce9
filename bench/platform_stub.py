#!/usr/bin/env python3
"""A stand-in for the platform for the benchmarks, on 127.0.0.1: revision 1 of the spec is the
given archive (a gzip tar of spec files), and preview validation answers ok.

    bench/platform_stub.py ARCHIVE [BODY]  prints the port once it listens, then serves until killed;
                                           with BODY, the body of the last validation asked for is
                                           kept in that file
    STUB_REVISION_2=ARCHIVE2                also serves ARCHIVE2 as revision 2 (the latest stays 1)
    STUB_LATEST=2                           the latest is revision 2 (a rebase moves to it)

  GET  /api/v1/spec/revisions/latest      {"revision": 1}
  GET  /api/v1/spec/revisions/1/archive   the archive's bytes
  GET  /api/v1/spec/revisions/2/archive   ARCHIVE2's bytes, when given
  POST /api/v1/preview/validate           {"ok": true, "checked": {...}, "diagnostics": []}
  anything else                           404
"""
import http.server
import json
import os
import sys


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 with keep-alive, and no line per request on standard error."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


def serve(handler):
    """Serves on a free port of 127.0.0.1, printing the port once it listens, until killed."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def main():
    with open(sys.argv[1], "rb") as f:
        archive = f.read()
    keep_body = sys.argv[2] if len(sys.argv) > 2 else None
    second = None
    latest = int(os.environ.get("STUB_LATEST", "1"))
    if os.environ.get("STUB_REVISION_2"):
        with open(os.environ["STUB_REVISION_2"], "rb") as f:
            second = f.read()

    class Handler(QuietHandler):
        def answer(self, status, body, content_type="application/json"):
            self.send_response(status)
            self.send_header("content-type", content_type)
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/api/v1/spec/revisions/latest":
                self.answer(200, json.dumps({"revision": latest}).encode())
            elif self.path == "/api/v1/spec/revisions/1/archive":
                self.answer(200, archive, "application/gzip")
            elif self.path == "/api/v1/spec/revisions/2/archive" and second is not None:
                self.answer(200, second, "application/gzip")
            else:
                self.answer(404, b'{"title": "not found"}')

        def do_POST(self):
            length = int(self.headers.get("content-length", "0"))
            body = bytearray()
            while len(body) < length:
                chunk = self.rfile.read(min(length - len(body), 1 << 20))
                if not chunk:
                    break
                body += chunk
            if self.path == "/api/v1/preview/validate":
                if keep_body:
                    with open(keep_body, "wb") as f:
                        f.write(body)
                checked = {"files": 0, "artifacts": 0, "agent_versions": []}
                self.answer(200, json.dumps({"ok": True, "checked": checked, "diagnostics": []}).encode())
            else:
                self.answer(404, b'{"title": "not found"}')

    serve(Handler)


if __name__ == "__main__":
    main()
