#!/usr/bin/env python3
"""A stand-in for the platform's user list, on 127.0.0.1, for list_memory_bench.sh.

    bench/list_stub.py HUGE_ITEMS PAGES   prints the port once it listens, then serves until killed

  GET /normal/api/v1/users?limit=1000     PAGES pages of 1,000 users each, followed by their
      [&cursor=page-N]                    cursors ("page-2", ...); the last has "next_cursor" null
  GET /ninepages/api/v1/users?limit=1000  nine pages of 3 MB, each one item holding 999,996 empty
      [&cursor=page-N]                    objects (a million JSON values a page, the most one page
                                          may hold), followed by their cursors
  GET /SHAPE/api/v1/hosts/web-1           a host with one vector agent, "a2"
  GET /SHAPE/anything else                HUGE_ITEMS empty objects in one answer, placed by SHAPE:
      huge                                as the items: {"items":[{},{},...]}
      nested                              in one item: {"items":[[{},{},...]]}
      beside                              beside the items: {"items":[],"x":[{},{},...]}
      show                                in a member of a detail view: {"x":[{},{},...]}
  anything else                           404
"""
import json
import sys
import urllib.parse

from platform_stub import QuietHandler, serve


def user(n):
    return {
        "created_at": "2024-01-01T00:00:00Z",
        "disabled": n % 17 == 0,
        "display_name": "User %d" % n,
        "email": "user%d@example.com" % n,
        "id": "u-%08d" % n,
        "roles": ["viewer"] if n % 3 else ["viewer", "operator"],
        "username": "user%d" % n,
    }


def main():
    huge_items = int(sys.argv[1])
    pages = int(sys.argv[2])
    objects = b"{}," * (huge_items - 1) + b"{}" if huge_items > 0 else b""
    shapes = {
        "huge": b'{"items":[' + objects + b"]}",
        "nested": b'{"items":[[' + objects + b"]]}",
        "beside": b'{"items":[],"x":[' + objects + b"]}",
        "show": b'{"x":[' + objects + b"]}",
    }
    del objects
    host = json.dumps({"agents": [{"id": "a2", "kind": "vector"}]}).encode()
    nine = []
    for p in range(9):
        cursor = b'"page-%d"' % (p + 2) if p < 8 else b"null"
        nine.append(b'{"next_cursor":' + cursor + b',"items":[[' + b"{}," * 999995 + b"{}]]}")
    normal = []
    for p in range(pages):
        page = {
            "items": [user(p * 1000 + i) for i in range(1000)],
            "next_cursor": "page-%d" % (p + 2) if p + 1 < pages else None,
        }
        normal.append(json.dumps(page).encode())

    class Handler(QuietHandler):
        def answer(self, status, body):
            self.send_response(status)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading: what the benchmark looks for

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            shape = url.path.split("/")[1]
            if shape in shapes:
                self.answer(200, host if url.path.endswith("/api/v1/hosts/web-1") else shapes[shape])
            elif url.path in ("/normal/api/v1/users", "/ninepages/api/v1/users"):
                listing = normal if shape == "normal" else nine
                cursor = query.get("cursor", ["page-1"])[0]
                index = int(cursor[len("page-"):]) - 1 if cursor.startswith("page-") else -1
                if 0 <= index < len(listing):
                    self.answer(200, listing[index])
                else:
                    self.answer(404, b'{"title": "no such page"}')
            else:
                self.answer(404, b'{"title": "not found"}')

    serve(Handler)


if __name__ == "__main__":
    main()
