#!/usr/bin/env python3
"""Writes a WASI command module of one of the shapes whose compile costs the engine far more
than its size shows, for the compile-cost benchmark (bench/wasm_compile_bench.sh):

    gen_shapes.py SHAPE OUTPUT [N [M]]

  try-calls     a "_start" of M i32 locals (default 40,000) with a try of N calls (3,000)
  nested-loops  N loops nested (1,000), each branching back, around M loads (10,000)
  br-table      N blocks (880,000), each a br_table of M targets (60)
  memory-grow   N memory.grow instructions (12,000,000)
  helpers       table.init of every pair of N passive element segments (100,000) and M tables
                (4): one helper the host adds for each pair
  ref-frame     a function of M locals (10,000), one of them an externref, and N calls (400,000):
                each call records the whole frame for the collector
  stack-values  N constants left on the value stack (40,000) under M blocks (40,000): each
                block saves the stack and looks at every constant

  moved-values  N calls (40,000), one after another, of a function that takes M values (100)
                and gives them back

Every module exports "_start" and "memory"; the shape stands behind an if on the memory's first
word, which a run never takes: what is looked at is the compile's cost.
"""
import sys

from gen_large import name, section, uleb, vec


I32 = 0x7F
FUNCREF = 0x70


def function(locals_, code):
    """A code entry: `locals_` groups of (count, type), then `code` (its end included)."""
    full = vec([uleb(n) + bytes([t]) for n, t in locals_]) + code
    return uleb(len(full)) + full


def module(bodies, tables=0, elem=b"", extra_types=(), function_types=None):
    """A module of type () -> () (and `extra_types`), one function per body (of type 0, or of
    `function_types`), "_start" the first."""
    types = [b"\x60\x00\x00"] + list(extra_types)
    out = b"\x00asm\x01\x00\x00\x00"
    out += section(1, vec(types))
    out += section(3, vec([uleb(t) for t in (function_types or [0] * len(bodies))]))
    if tables:
        out += section(4, vec([bytes([FUNCREF, 0x00, 0x00])] * tables))
    out += section(5, vec([b"\x00\x01"]))
    out += section(7, vec([name("_start") + b"\x00\x00", name("memory") + b"\x02\x00"]))
    if elem:
        out += section(9, elem)
    out += section(10, vec(bodies))
    return out


def skipped(code):
    """`code` (without its function's end) behind an if of memory's first word, 0: the engine
    compiles it (no tier can tell the word), a run does none of it."""
    return b"\x41\x00\x28\x02\x00\x04\x40" + code + b"\x0b\x0b"


# The most bytes of code one function gets here; longer code is split over functions of that
# size (the engine takes bodies of up to 7,654,321 bytes).
MOST_BODY = 4 << 20


def split(unit, count, locals_=((1, I32),)):
    """`count` times `unit` of code in as many functions as the bodies' bound needs."""
    per = max(1, MOST_BODY // len(unit))
    bodies = []
    while count > 0:
        n = min(per, count)
        bodies.append(function(list(locals_), skipped(unit * n)))
        count -= n
    return bodies


def try_calls(calls, locals_):
    code = b"\x06\x40" + b"\x10\x01" * calls + b"\x0b"  # try; call 1 ...; end
    return module([function([(locals_, I32)], skipped(code)), function([], b"\x0b")])


def nested_loops(loops, loads):
    body = b"\x41\x00\x28\x02\x00\x21\x00" * loads  # local0 = load(0)
    code = b"\x03\x40" * loops + body + b"\x20\x00\x0d\x00\x0b" * loops  # each loop: br_if back
    return module([function([(1, I32)], skipped(code))])


def br_table(blocks, targets):
    one = b"\x02\x40\x20\x00\x0e" + uleb(targets) + b"\x00" * targets + b"\x00\x0b"
    return module(split(one, blocks))


def memory_grow(count):
    return module(split(b"\x41\x00\x40\x00\x1a", count))  # i32.const 0; memory.grow 0; drop


def helpers(segments, tables):
    code = bytearray()
    for s in range(segments):
        for t in range(tables):
            # table.init s t of (0, 0, local0): a length that is no constant gets a helper
            code += b"\x41\x00\x41\x00\x20\x00\xfc\x0c" + uleb(s) + uleb(t)
    elem = vec([b"\x01\x00" + vec([uleb(0)])] * segments)  # passive, function 0
    return module([function([(1, I32)], skipped(bytes(code)))], tables=tables, elem=elem)



def ref_frame(calls, locals_):
    code = b"\x10\x01" * calls
    return module([function([(locals_ - 1, I32), (1, 0x6F)], skipped(code)), function([], b"\x0b")])


def stack_values(values, blocks):
    code = b"\x02\x40" + b"\x41\x00" * values + b"\x02\x40\x0b" * blocks + b"\x1a" * values + b"\x0b"
    return module([function([(1, I32)], skipped(code))])


def moved_values(calls, values):
    many = vec([bytes([I32])] * values)
    code = b"\x41\x00" * values + b"\x10\x01" * calls + b"\x1a" * values
    callee = function([], b"".join(b"\x20" + uleb(i) for i in range(values)) + b"\x0b")
    bodies = [function([(1, I32)], skipped(code)), callee]
    return module(bodies, extra_types=[b"\x60" + many + many], function_types=[0, 1])


def main():
    shape, out = sys.argv[1], sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    makers = {
        "try-calls": (try_calls, [3000, 40000]),
        "nested-loops": (nested_loops, [1000, 10000]),
        "br-table": (br_table, [880000, 60]),
        "memory-grow": (memory_grow, [12000000]),
        "helpers": (helpers, [100000, 4]),
        "ref-frame": (ref_frame, [400000, 10000]),
        "stack-values": (stack_values, [40000, 40000]),
        "moved-values": (moved_values, [40000, 100]),
    }
    make, defaults = makers[shape]
    args = args + defaults[len(args):]
    with open(out, "wb") as f:
        f.write(make(*args))


if __name__ == "__main__":
    main()
