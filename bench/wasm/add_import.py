#!/usr/bin/env python3
"""Writes a copy of a module that also imports what the WebAssembly tool host does not provide,
for the compile-cost benchmark (bench/wasm_compile_bench.sh): an immutable i32 global
"env" "__memory_base", as modules built for other hosts import it. The module must define no
global of its own, so that no index of it moves.

    add_import.py INPUT OUTPUT
"""
import sys

from gen_large import name, section, uleb


def read_uleb(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def main():
    module = open(sys.argv[1], "rb").read()
    entry = name("env") + name("__memory_base") + b"\x03\x7f\x00"
    out, at, added = module[:8], 8, False
    while at < len(module):
        sid = module[at]
        size, body_at = read_uleb(module, at + 1)
        body = module[body_at:body_at + size]
        if sid == 6:
            sys.exit("the module defines globals: an imported one would move their indices")
        if sid == 2:
            count, rest = read_uleb(body, 0)
            body, added = uleb(count + 1) + body[rest:] + entry, True
        elif not added and sid not in (0, 1):
            out += section(2, uleb(1) + entry)
            added = True
        out += section(sid, body)
        at = body_at + size
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
