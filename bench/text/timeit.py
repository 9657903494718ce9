#!/usr/bin/env python3
"""Times commands side by side: each run of each command in turn (so machine load hits all
alike), from spawn to exit, standard output and error to /dev/null. Prints the median of each and the
ratio of each median to the last command's.

   timeit.py RUNS -- NAME CMD... -- NAME CMD... [-- ...]
"""
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
groups = []
current = None
for arg in sys.argv[2:]:
    if arg == "--":
        current = []
        groups.append(current)
    else:
        current.append(arg)
times = {g[0]: [] for g in groups}
with open("/dev/null", "wb") as devnull:
    for _ in range(runs):
        for name, *cmd in groups:
            start = time.perf_counter()
            subprocess.run(cmd, stdout=devnull, stderr=devnull, check=False)
            times[name].append((time.perf_counter() - start) * 1000)
peer = groups[-1][0]
peer_median = statistics.median(times[peer])
for name, *_ in groups:
    m = statistics.median(times[name])
    print(f"{name:<20} median {m:8.2f} ms   ratio to {peer}: {m / peer_median:.2f}")
