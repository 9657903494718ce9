#!/usr/bin/env python3
"""A stand-in for the platform's user list, on 127.0.0.1, for list_memory_bench.sh.

    bench/list_stub.py HUGE_ITEMS PAGES   prints the port once it listens, then serves until killed

  GET /normal/api/v1/users?limit=1000     PAGES pages of 1,000 users each, followed by their
      [&cursor=page-N]                    cursors ("page-2", ...); the last has "next_cursor" null
  GET /ninepages/api/v1/users?limit=1000  nine pages of 3 MB, each one item holding 999,996 empty
      [&cursor=page-N]                    objects (a million JSON values a page, the most one page
                                          may hold), followed by their cursors
  GET /hosts-N/api/v1/hosts?limit=1000    N ordinary hosts (about 480 bytes each) in pages of 1,000, made
      [&cursor=page-P]                    as each page is asked for, followed by their cursors
  GET /rich-N/api/v1/hosts?limit=L        N hosts with their facts (455 packages: 1,833 JSON values
      [&cursor=at-K]                      and about 42 KB each), L of them a page from the K-th on
                                          (1,000 without a limit), followed by their cursors
  GET /mixed-N-K/api/v1/hosts?limit=L     N ordinary hosts, K of them (evenly spread, the first at
      [&cursor=at-I]                      N / K / 2) huge: 990,000 JSON values each, a page of them
                                          with others past what one page may hold; L of them a page
                                          from the I-th on (1,000 without a limit)
  GET /wide-N-M/api/v1/hosts?limit=L      N ordinary hosts, the middle one's "kind" a string of M
      [&cursor=at-I]                      million bytes (a table's one wide cell); L of them a page
                                          from the I-th on (1,000 without a limit)
  GET /placements-H-P/api/v1/placements   P placements of one group each, every group picking all
                                          of H hosts, in one answer
  GET /SHAPE/api/v1/hosts/web-1           a host with one vector agent, "a2"
  GET /SHAPE/anything else                HUGE_ITEMS empty objects in one answer, placed by SHAPE:
      huge                                as the items: {"items":[{},{},...]}
      nested                              in one item: {"items":[[{},{},...]]}
      beside                              beside the items: {"items":[],"x":[{},{},...]}
      show                                in a member of a detail view: {"x":[{},{},...]}
  anything else                           404

With LIST_STUB_LOG set, each request's target is appended to that file, a line each.
"""
import json
import os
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


HOST = ('{"address":"10.1.%d.%d","agents":[{"health":"healthy","id":"a-%08d","kind":"telegraf",'
        '"sync":"in_sync","version":"1.30.0"}],"availability":"up","created_at":"2024-01-01T00:00:00Z",'
        '"id":"h-%08d","kind":"linux","labels":{"env":"%s","region":"eu-west-1","role":"web","team":"payments"},'
        '"last_seen_at":"2024-05-01T10:20:30.123456+00:00","name":"web-%08d.eu-west-1.example.com",'
        '"os":"debian-12","owner":"payments","updated_at":"2024-05-01T10:20:30Z","zone":"dc-1"}')


def host_page(count, page):
    """Page `page` (from 1) of a list of `count` hosts, as the platform sends it."""
    first = (page - 1) * 1000
    last = min(count, first + 1000)
    items = ",".join(HOST % (n // 256 % 256, n % 256, n, n, "dev" if n % 3 == 0 else "prod", n)
                     for n in range(first, last))
    cursor = '"page-%d"' % (page + 1) if last < count else "null"
    return ('{"items":[' + items + '],"next_cursor":' + cursor + "}").encode()


# The facts of a rich host: 455 packages, the same for every host (1,822 JSON values).
PACKAGES = ",".join('{"arch":"amd64","name":"package-%03d-of-the-base-system","version":"1.%d.3-1+deb12u1"}'
                    % (p, p) for p in range(455))


def rich_host(n):
    """Host `n` with its facts: 1,833 JSON values."""
    return ('{"facts":{"arch":"x86_64","os":"debian-12","packages":[' + PACKAGES + ']},"id":"h-%08d",'
            '"kind":"linux","labels":{"rack":"%d"},"last_seen_at":"2024-05-01T10:20:30.123456+00:00",'
            '"name":"web-%08d.example.com","owner":"payments"}') % (n, n % 40, n)


def rich_page(count, limit, first):
    """`limit` of `count` rich hosts from the `first`-th on, as the platform sends them."""
    last = min(count, first + limit)
    cursor = '"at-%d"' % last if last < count else "null"
    return ('{"items":[' + ",".join(rich_host(n) for n in range(first, last)) + '],"next_cursor":' + cursor +
            "}").encode()


# The facts of a huge host: 990,000 JSON values in all.
HUGE_FACTS = "[" + ",".join(["0"] * 989_980) + "]"


def mixed_page(count, huge, limit, first):
    """`limit` of `count` hosts from the `first`-th on, `huge` of them spread evenly and huge."""
    last = min(count, first + limit)
    every = count // huge if huge else 0
    items = []
    for n in range(first, last):
        text = HOST % (n // 256 % 256, n % 256, n, n, "dev" if n % 3 == 0 else "prod", n)
        if every and n % every == every // 2:
            text = text[:-1] + ',"facts":' + HUGE_FACTS + "}"
        items.append(text)
    cursor = '"at-%d"' % last if last < count else "null"
    return ('{"items":[' + ",".join(items) + '],"next_cursor":' + cursor + "}").encode()


def wide_page(count, megabytes, limit, first):
    """`limit` of `count` hosts from the `first`-th on, the middle one of a kind `megabytes` MB long."""
    last = min(count, first + limit)
    items = []
    for n in range(first, last):
        text = HOST % (n // 256 % 256, n % 256, n, n, "dev" if n % 3 == 0 else "prod", n)
        if n == count // 2:
            text = text.replace('"kind":"linux"', '"kind":"' + "linux-" * (megabytes * 1_000_000 // 6) + '"')
        items.append(text)
    cursor = '"at-%d"' % last if last < count else "null"
    return ('{"items":[' + ",".join(items) + '],"next_cursor":' + cursor + "}").encode()


def placements(hosts, count):
    """`count` placements, each of one group that picks all `hosts` hosts."""
    names = "[" + ",".join('"web-%08d.eu-west-1.example.com"' % n for n in range(hosts)) + "]"
    items = ",".join('{"groups":[{"count":%d,"hosts":%s,"spread_value":"eu-west-1"}],"label":"region",'
                     '"name":"placement-%02d","owner":"payments"}' % (hosts, names, p) for p in range(count))
    return ('{"items":[' + items + "]}").encode()


def main():
    log = os.environ.get("LIST_STUB_LOG")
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
            if log:
                with open(log, "a") as out:
                    out.write(self.path + "\n")
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            shape = url.path.split("/")[1]
            cursor = query.get("cursor", ["page-1"])[0]
            if shape.startswith("mixed-") and url.path.endswith("/api/v1/hosts"):
                count, huge = (int(v) for v in shape[len("mixed-"):].split("-"))
                limit = int(query.get("limit", ["1000"])[0])
                first = int(cursor[len("at-"):]) if cursor.startswith("at-") else 0
                self.answer(200, mixed_page(count, huge, max(1, limit), first))
            elif shape.startswith("wide-") and url.path.endswith("/api/v1/hosts"):
                count, megabytes = (int(v) for v in shape[len("wide-"):].split("-"))
                limit = int(query.get("limit", ["1000"])[0])
                first = int(cursor[len("at-"):]) if cursor.startswith("at-") else 0
                self.answer(200, wide_page(count, megabytes, max(1, limit), first))
            elif shape.startswith("placements-") and url.path.endswith("/api/v1/placements"):
                hosts, count = (int(v) for v in shape[len("placements-"):].split("-"))
                self.answer(200, placements(hosts, count))
            elif shape.startswith("rich-") and url.path.endswith("/api/v1/hosts"):
                limit = int(query.get("limit", ["1000"])[0])
                first = int(cursor[len("at-"):]) if cursor.startswith("at-") else 0
                self.answer(200, rich_page(int(shape[len("rich-"):]), max(1, limit), first))
            elif shape.startswith("hosts-") and url.path.endswith("/api/v1/hosts"):
                count = int(shape[len("hosts-"):])
                page = int(cursor[len("page-"):]) if cursor.startswith("page-") else 0
                if 1 <= page <= max(1, (count + 999) // 1000):
                    self.answer(200, host_page(count, page))
                else:
                    self.answer(404, b'{"title": "no such page"}')
            elif shape in shapes:
                self.answer(200, host if url.path.endswith("/api/v1/hosts/web-1") else shapes[shape])
            elif url.path in ("/normal/api/v1/users", "/ninepages/api/v1/users"):
                listing = normal if shape == "normal" else nine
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
