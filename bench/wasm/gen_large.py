#!/usr/bin/env python3
"""Writes a large WASI command module for the load benchmark: many generated functions
(loops, integer and float arithmetic, memory accesses, branches, direct and indirect calls)
and a data segment, like the tool modules the platform serves. `_start` calls a share of the
functions and prints a checksum, so a run touches only part of the code, as a tool does.

    gen_large.py OUTPUT [FUNCTIONS]   (the default, 22000 functions, gives about 12 MB)
"""
import random
import struct
import sys


def uleb(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def sleb(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if (n == 0 and not b & 0x40) or (n == -1 and b & 0x40):
            out.append(b)
            return bytes(out)
        out.append(b | 0x80)


def name(s):
    return uleb(len(s)) + s.encode()


def vec(items):
    return uleb(len(items)) + b"".join(items)


def section(sid, body):
    return bytes([sid]) + uleb(len(body)) + body


I32, I64, F64 = 0x7F, 0x7E, 0x7C
FD_WRITE = 0           # the one import
STEP = 64              # _start calls every STEP-th function


def body(rng, index, nfuncs):
    # locals: 0 param i32; 1, 2, 5 i32; 3 i64; 4 f64
    code = bytearray()
    e = code.extend
    e(b"\x41" + sleb(rng.randrange(1, 1 << 20)) + b"\x21\x01")          # l1 = C
    e(b"\x41\x00\x21\x05")                                               # l5 = 0
    e(b"\x02\x40\x03\x40")                                               # block loop
    for _ in range(rng.randrange(18, 30)):
        op = rng.randrange(6)
        if op == 0:   # l1 = (l1 + p0) * C
            e(b"\x20\x01\x20\x00\x6a\x41" + sleb(rng.randrange(3, 1 << 16) | 1) + b"\x6c\x21\x01")
        elif op == 1:  # l2 ^= load(l1 & 0xfffc)
            e(b"\x20\x01\x41" + sleb(0xFFFC) + b"\x71\x28\x02" + uleb(rng.randrange(0, 4096) * 4)
              + b"\x20\x02\x73\x21\x02")
        elif op == 2:  # l3 = rotl(l3 + u64(l1), C)
            e(b"\x20\x03\x20\x01\xad\x7c\x42" + sleb(rng.randrange(1, 63)) + b"\x89\x21\x03")
        elif op == 3:  # l4 = (l4 + f64(l2)) * C
            e(b"\x20\x04\x20\x02\xb7\xa0\x44" + struct.pack("<d", rng.uniform(0.5, 1.5)) + b"\xa2\x21\x04")
        elif op == 4:  # store(l2 & 0xfffc, l1 - l2) when l1 odd
            e(b"\x20\x01\x41\x01\x71\x04\x40\x20\x02\x41" + sleb(0xFFFC) + b"\x71\x20\x01\x20\x02\x6b\x36\x02"
              + uleb(rng.randrange(0, 4096) * 4) + b"\x0b")
        else:          # l2 = select(l1 >> C, l2 + C, l1 < l2)
            e(b"\x20\x01\x41" + sleb(rng.randrange(1, 31)) + b"\x76\x20\x02\x41" + sleb(rng.randrange(1, 999))
              + b"\x6a\x20\x01\x20\x02\x49\x1b\x21\x02")
    # l5 += 1; br_if l5 < 8
    e(b"\x20\x05\x41\x01\x6a\x22\x05\x41\x08\x49\x0d\x00")
    e(b"\x0b\x0b")                                                       # end loop, end block
    if index % 16 != 0:
        leaf = index - index % 16            # a function without calls
        e(b"\x20\x01\x41\x03\x71\x04\x40")     # if l1 & 3
        e(b"\x20\x02\x10" + uleb(1 + leaf) + b"\x20\x01\x6a\x21\x01")
        e(b"\x05")
        e(b"\x20\x02\x41" + sleb(leaf) + b"\x11\x01\x00\x21\x02")     # call_indirect type 1
        e(b"\x0b")
    # result: l1 ^ l2 ^ wrap(l3) ^ trunc_sat(l4)
    e(b"\x20\x01\x20\x02\x73\x20\x03\xa7\x73\x20\x04\xfc\x02\x73")
    e(b"\x0b")
    locals_ = vec([uleb(2) + bytes([I32]), uleb(1) + bytes([I64]), uleb(1) + bytes([F64]), uleb(1) + bytes([I32])])
    full = locals_ + bytes(code)
    return uleb(len(full)) + full


def start_body(nfuncs):
    # sum = fold of f_k(k) for every STEP-th k; write it in hex to stdout.
    code = bytearray()
    e = code.extend
    for k in range(0, nfuncs, STEP):
        e(b"\x41" + sleb(k) + b"\x10" + uleb(1 + k) + b"\x20\x00\x73\x41\x05\x77\x21\x00")
    # 8 hex digits at 16..23, a newline at 24, the iovec at 0: {16, 9}
    e(b"\x41\x00\x21\x01")                                               # i = 0
    e(b"\x02\x40\x03\x40")
    e(b"\x41\x17\x20\x01\x6b")                                           # addr 23 - i
    e(b"\x20\x00\x20\x01\x41\x02\x74\x76\x41\x0f\x71\x21\x02")           # d = (sum >> 4i) & 15
    e(b"\x41\x30\x41\xd7\x00\x20\x02\x41\x0a\x49\x1b\x20\x02\x6a")      # d + (d < 10 ? 48 : 87)
    e(b"\x3a\x00\x00")                                                   # i32.store8
    e(b"\x20\x01\x41\x01\x6a\x22\x01\x41\x08\x49\x0d\x00\x0b\x0b")
    e(b"\x41\x18\x41\x0a\x3a\x00\x00")                                   # '\n'
    e(b"\x41\x00\x41\x10\x36\x02\x00\x41\x04\x41\x09\x36\x02\x00")       # iovec
    e(b"\x41\x01\x41\x00\x41\x01\x41\x08\x10" + uleb(FD_WRITE) + b"\x1a")
    e(b"\x0b")
    full = vec([uleb(3) + bytes([I32])]) + bytes(code)
    return uleb(len(full)) + full


def main():
    out = sys.argv[1]
    nfuncs = int(sys.argv[2]) if len(sys.argv) > 2 else 22000
    rng = random.Random(20261215)
    types = [
        b"\x60" + vec([bytes([I32])] * 4) + vec([bytes([I32])]),   # 0 fd_write
        b"\x60" + vec([bytes([I32])]) + vec([bytes([I32])]),       # 1 (i32) -> i32
        b"\x60" + vec([]) + vec([]),                               # 2 () -> ()
    ]
    imports = [name("wasi_snapshot_preview1") + name("fd_write") + b"\x00" + uleb(0)]
    funcs = [uleb(1)] * nfuncs + [uleb(2)]
    start_index = 1 + nfuncs
    table = [b"\x70\x00" + uleb(nfuncs)]
    memory = [b"\x00" + uleb(32)]
    exports = [name("memory") + b"\x02" + uleb(0), name("_start") + b"\x00" + uleb(start_index)]
    elems = [b"\x00\x41\x00\x0b" + vec([uleb(1 + k) for k in range(nfuncs)])]
    codes = [body(rng, k, nfuncs) for k in range(nfuncs)] + [start_body(nfuncs)]
    data_bytes = bytes(rng.getrandbits(8) for _ in range(1 << 20))
    data = [b"\x00\x41" + sleb(65536) + b"\x0b" + uleb(len(data_bytes)) + data_bytes]
    module = b"\x00asm\x01\x00\x00\x00"
    module += section(1, vec(types))
    module += section(2, vec(imports))
    module += section(3, vec(funcs))
    module += section(4, vec(table))
    module += section(5, vec(memory))
    module += section(7, vec(exports))
    module += section(9, vec(elems))
    module += section(10, vec(codes))
    module += section(11, vec(data))
    with open(out, "wb") as f:
        f.write(module)


if __name__ == "__main__":
    main()
