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

The instruction classes, N of each (by default about 10 MB of code), for the estimate's prices:

  trunc         i32.trunc_f32_s of an f32 local (2,500,000): a trap's out-of-line path each
  trunc-sat     i32.trunc_sat_f32_s (2,000,000)
  popcnt        i8x16.popcnt of a v128 local (2,000,000)
  trunc-sat-x4  i32x4.trunc_sat_f32x4_u (1,600,000)
  f32x4-min     f32x4.min (1,200,000)
  div           i32.div_s of two locals (1,600,000)
  try-catch     try; call; catch; catch; end (1,000,000), two tags
  nested-blocks N empty blocks nested (2,000,000), in functions of at most M (1,000,000)
  calls         calls of an empty function (5,000,000)
  adds          local.get; local.get; i32.add; local.set (2,000,000): ordinary instructions
  blocks        empty blocks one after another (2,000,000)
  memory-size   memory.size; drop (2,000,000): done by a call into the engine
  simd-add      i32x4.add of a v128 local (2,000,000): SIMD done in line
  ifs           if of a local, empty (2,000,000)
  gets          local.get (4,000,000) left on the stack, a thousand in each block, dropped by a
                branch out of it: the tier only notes each
  loops         empty loops one after another (2,000,000)
  indirect      call_indirect of type 0 (1,000,000)
  functions     N empty functions (1,000,000)
  locals        N functions (10,000) of M i32 locals each (5,000)
  engine-stack  N constants left on the stack (20,000) under M memory.size (20,000)
  loop-frames   a function of M locals (10,000) and N empty loops (100,000); with a third
                argument of 1, one of the locals an externref: each loop head records the frame
  segments      N passive data segments of one byte (131,072)
  globals       N i32 globals (1,000,000)
  customs       N empty custom sections (1,000,000)
  custom-bytes  a custom section of N bytes (64 MiB), as a build's debugging information is
  loads         i32.load; drop (1,600,000)
  stores        i32.store of constants (1,400,000)
  table-get     table.get; drop (2,000,000)
  table-set     table.set of ref.null (1,600,000)
  types         N function types (10,000) of M parameters each (1,000)
  data          a passive data segment of N bytes (64 MiB)
  exports       N exports (100,000) of "_start"'s function
  imports       N imports (20,000) of the host's own proc_exit, the one name again and again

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


def module(bodies, tables=0, elem=b"", extra_types=(), function_types=None, tags=0, exports=(), data=b"",
           globals=0):
    """A module of type () -> () (and `extra_types`), one function per body (of type 0, or of
    `function_types`), "_start" the first; `tags` tags of type 0, `exports` more names of
    "_start"'s function, `data` a data section, `globals` i32 globals of 0."""
    types = [b"\x60\x00\x00"] + list(extra_types)
    out = b"\x00asm\x01\x00\x00\x00"
    out += section(1, vec(types))
    out += section(3, vec([uleb(t) for t in (function_types or [0] * len(bodies))]))
    if tables:
        out += section(4, vec([bytes([FUNCREF, 0x00, 0x00])] * tables))
    out += section(5, vec([b"\x00\x01"]))
    if tags:
        out += section(13, vec([b"\x00\x00"] * tags))
    if globals:
        out += section(6, vec([b"\x7f\x00\x41\x00\x0b"] * globals))
    more = [name(e) + b"\x00\x00" for e in exports]
    out += section(7, vec([name("_start") + b"\x00\x00", name("memory") + b"\x02\x00"] + more))
    if elem:
        out += section(9, elem)
    out += section(10, vec(bodies))
    if data:
        out += section(11, data)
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


F32, V128 = 0x7D, 0x7B


def of_local(unit, type_):
    """A maker of `count` times `unit` among a local of `type_` (local 0)."""
    return lambda count: module(split(unit, count, ((1, type_),)))


def try_catch(count):
    # try; call 1; catch 0; catch 1; end
    return module(split(b"\x06\x40\x10\x01\x07\x00\x07\x01\x0b", count) + [function([], b"\x0b")], tags=2)


def gets(count):
    group = b"\x02\x40" + b"\x20\x00" * 1000 + b"\x0c\x00\x0b"  # block; local.get 0 ...; br 0; end
    return module(split(group, count // 1000))


def nested_blocks(count, per):
    bodies = []
    while count > 0:
        n = min(per, count)
        bodies.append(function([(1, I32)], skipped(b"\x02\x40" * n + b"\x0b" * n)))
        count -= n
    return module(bodies)


def calls(count):
    return module(split(b"\x10\x01", count) + [function([], b"\x0b")])


def types(count, params):
    many = b"\x60" + vec([bytes([I32])] * params) + b"\x00"
    return module([function([], b"\x0b")], extra_types=[many] * count)


def data(size):
    return module([function([], b"\x0b")], data=vec([b"\x01" + uleb(size) + bytes(size)]))


def exports(count):
    return module([function([], b"\x0b")], exports=[f"e{i}" for i in range(count)])


def indirect(count):
    return module(split(b"\x41\x00\x11\x00\x00", count), tables=1)


def locals_(count, each):
    return module([function([(each, I32)], b"\x0b")] * count)


def engine_stack(values, calls):
    code = b"\x41\x00" * values + b"\x3f\x00\x1a" * calls + b"\x1a" * values
    return module([function([(1, I32)], skipped(code))])


def loop_frames(loops, locals_count, ref=0):
    refs = [(1, 0x6F)] if ref else []
    return module([function([(locals_count - ref, I32)] + refs, skipped(b"\x03\x40\x0b" * loops))])


def segments(count):
    return module([function([], b"\x0b")], data=vec([b"\x01\x01\x00"] * count))


def globals_(count):
    return module([function([], b"\x0b")], globals=count)


def customs(count):
    return module([function([], b"\x0b")]) + b"\x00\x01\x00" * count


def custom_bytes(size):
    return module([function([], b"\x0b")]) + section(0, name("debug") + bytes(size))


def imports(count):
    """`count` imports of the host's proc_exit (valid WebAssembly, however often one name is
    imported), then "_start", empty."""
    entry = name("wasi_snapshot_preview1") + name("proc_exit") + b"\x00\x01"
    out = b"\x00asm\x01\x00\x00\x00"
    out += section(1, vec([b"\x60\x00\x00", b"\x60\x01" + bytes([I32]) + b"\x00"]))
    out += section(2, vec([entry] * count))
    out += section(3, vec([b"\x00"]))
    out += section(5, vec([b"\x00\x01"]))
    out += section(7, vec([name("_start") + b"\x00" + uleb(count), name("memory") + b"\x02\x00"]))
    out += section(10, vec([function([], b"\x0b")]))
    return out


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
        "trunc": (of_local(b"\x20\x00\xa8\x1a", F32), [2500000]),
        "trunc-sat": (of_local(b"\x20\x00\xfc\x00\x1a", F32), [2000000]),
        "popcnt": (of_local(b"\x20\x00\xfd\x62\x1a", V128), [2000000]),
        "trunc-sat-x4": (of_local(b"\x20\x00\xfd\xf9\x01\x1a", V128), [1600000]),
        "f32x4-min": (of_local(b"\x20\x00\x20\x00\xfd\xe8\x01\x1a", V128), [1200000]),
        "div": (of_local(b"\x20\x00\x20\x00\x6d\x1a", I32), [1600000]),
        "try-catch": (try_catch, [1000000]),
        "nested-blocks": (nested_blocks, [2000000, 1000000]),
        "calls": (calls, [5000000]),
        "adds": (of_local(b"\x20\x00\x20\x00\x6a\x21\x00", I32), [2000000]),
        "blocks": (of_local(b"\x02\x40\x0b", I32), [2000000]),
        "memory-size": (of_local(b"\x3f\x00\x1a", I32), [2000000]),
        "simd-add": (of_local(b"\x20\x00\x20\x00\xfd\xae\x01\x1a", V128), [2000000]),
        "ifs": (of_local(b"\x20\x00\x04\x40\x0b", I32), [2000000]),
        "loops": (of_local(b"\x03\x40\x0b", I32), [2000000]),
        "gets": (gets, [4000000]),
        "indirect": (indirect, [1000000]),
        "functions": (lambda n: module([function([], b"\x0b")] * n), [1000000]),
        "locals": (locals_, [10000, 5000]),
        "engine-stack": (engine_stack, [20000, 20000]),
        "loop-frames": (loop_frames, [100000, 10000]),
        "segments": (segments, [131072]),
        "globals": (globals_, [1000000]),
        "customs": (customs, [1000000]),
        "custom-bytes": (custom_bytes, [64 << 20]),
        "loads": (of_local(b"\x41\x00\x28\x02\x00\x1a", I32), [1600000]),
        "stores": (of_local(b"\x41\x00\x41\x00\x36\x02\x00", I32), [1400000]),
        "table-get": (lambda n: module(split(b"\x41\x00\x25\x00\x1a", n), tables=1), [2000000]),
        "table-set": (lambda n: module(split(b"\x41\x00\xd0\x70\x26\x00", n), tables=1), [1600000]),
        "types": (types, [10000, 1000]),
        "data": (data, [64 << 20]),
        "exports": (exports, [100000]),
        "imports": (imports, [20000]),
    }
    make, defaults = makers[shape]
    args = args + defaults[len(args):]
    with open(out, "wb") as f:
        f.write(make(*args))


if __name__ == "__main__":
    main()
