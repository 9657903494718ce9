#!/usr/bin/env python3
"""Writes the inputs of the text benchmarks into a directory.

   make_inputs.py DIR [BYTES] [EDIT_EVERY]

base: a spec-like text of about BYTES bytes; ours and theirs: the base with edits
(replaced, inserted and deleted lines, some of them new texts and some repeating lines found
elsewhere, such as blank lines) every EDIT_EVERY lines, at places that never touch each
other, so the merge has no conflict. The diff benchmark compares base and ours.
"""
import os
import random
import sys

out = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
every = int(sys.argv[3]) if len(sys.argv) > 3 else 400
rng = random.Random(7)

lines = []
total = 0
i = 0
while total < size:
    if i % 12 == 0:
        line = f"[inputs.plugin_{i}]\n"
    elif i % 12 == 11:
        line = "\n"
    else:
        line = f'  option_{i % 7} = "value {i} {rng.randrange(10**9)}"\n'
    lines.append(line)
    total += len(line)
    i += 1


def edited(offset, tag):
    result = []
    for n, line in enumerate(lines):
        if n % every == offset:
            kind = (n // every) % 4
            if kind == 0:
                result.append(f"  # {tag} changed {n}\n")
            elif kind == 1:
                result.append(line)
                result.append(f"  {tag}_added_{n} = true\n")
            elif kind == 3:
                result.append(line)
                result.append("\n")
            # kind 2: deleted
        else:
            result.append(line)
    return result


os.makedirs(out, exist_ok=True)
for name, content in (("base", lines), ("ours", edited(every // 4, "ours")),
                      ("theirs", edited(3 * every // 4, "theirs"))):
    with open(os.path.join(out, name), "w") as f:
        f.write("".join(content))
