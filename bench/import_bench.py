#!/usr/bin/env python3
"""Imports generated Telegraf, Logstash, Vector and Alloy configurations of growing sizes with
the built program and prints, per importer, the processor time (user + system) of each size,
its growth per step, and the peak memory (maximum resident set) against the input's size.

   import_bench.py RUSAGE_RUN HALVORNCTL WORK RUNS SIZE...

Each run imports one configuration into a working copy from which the previous run's layer
was removed, started and measured by RUSAGE_RUN (bench/rusage_run.c); the sizes and importers
take turns run after run, so load on the machine hits all alike. Medians are printed. Exit
code 1 when an import fails.

A layer larger than a spec file may be (1 MiB) is refused once written, before it would be
loaded: at a megabyte of input every importer's layer is. Such an import has done all its
work but the load, and is measured all the same; its line says "refused".
"""
import os
import shutil
import statistics
import subprocess
import sys

HEADER_TELEGRAF = '[agent]\n  interval = "10s"\n\n[global_tags]\n  dc = "eu-1"\n\n'


def telegraf_block(i):
    # Repeated plugins without alias: keys inputs.cpu, inputs.cpu.2, ... as a host's many
    # files of one plugin give.
    return (
        f"[[inputs.cpu]]\n  percpu = true\n  totalcpu = true\n  [inputs.cpu.tags]\n    rack = \"r{i % 40}\"\n\n"
        f"[[inputs.disk]]\n  mount_points = [\"/\", \"/var/{i}\"]\n  ignore_fs = [\"tmpfs\", \"devtmpfs\"]\n\n"
        f"[[inputs.http_response]]\n  urls = [\"https://svc-{i}.example.net/health\"]\n  response_timeout = \"5s\"\n\n"
    )


def logstash_block(i):
    # Filters without ids: grok, grok-2, ... (numbered across the pipeline).
    return (
        f"  grok {{ match => {{ \"message\" => \"%{{COMBINEDAPACHELOG}} {i}\" }} }}\n"
        f"  if [type] == \"t{i % 7}\" {{\n"
        f"    mutate {{ rename => {{ \"host\" => \"hostname\" \"password\" => \"pw_{i}\" }} add_tag => [\"web\", \"n{i}\"] }}\n"
        f"  }}\n"
        f"  date {{ match => [\"timestamp\", \"dd/MMM/yyyy:HH:mm:ss Z\"] }}\n"
    )


def vector_block(i):
    return (
        f"[sources.in_{i}]\ntype = \"file\"\ninclude = [\"/var/log/app{i}/*.log\"]\nread_from = \"beginning\"\n\n"
        f"[transforms.parse_{i}]\ntype = \"remap\"\ninputs = [\"in_{i}\"]\nsource = '''\n. = parse_json!(.message)\n.n = {i}\n'''\n\n"
        f"[sinks.out_{i}]\ntype = \"console\"\ninputs = [\"parse_{i}\"]\nencoding.codec = \"json\"\n\n"
    )


def alloy_block(i):
    # Every scrape labelled alike: keys node, node_2, node_3, ...
    return (
        f"prometheus.scrape \"node\" {{\n"
        f"\ttargets = [{{\"__address__\" = \"host{i}.example.net:9100\", \"job\" = \"node\"}}]\n"
        f"\tforward_to = [prometheus.remote_write.default.receiver]\n"
        f"\tscrape_interval = \"15s\"\n"
        f"}}\n\n"
        f"discovery.relabel \"r{i}\" {{\n"
        f"\ttargets = discovery.kubernetes.pods.targets\n"
        f"\trule {{\n\t\tsource_labels = [\"__meta_kubernetes_pod_name\"]\n\t\ttarget_label = \"pod\"\n\t}}\n"
        f"}}\n\n"
    )


def generate(kind, size):
    if kind == "telegraf":
        head, block, tail = HEADER_TELEGRAF, telegraf_block, ""
    elif kind == "logstash":
        head = "input { beats { port => 5044 } }\nfilter {\n"
        block = logstash_block
        tail = "}\noutput { elasticsearch { hosts => [\"http://es:9200\"] } }\n"
    elif kind == "vector":
        head, block, tail = "data_dir = \"/var/lib/vector\"\n\n", vector_block, ""
    else:
        head = "prometheus.remote_write \"default\" {\n\tendpoint {\n\t\turl = \"http://mimir/api/v1/push\"\n\t}\n}\n\n"
        head += "discovery.kubernetes \"pods\" {\n\trole = \"pod\"\n}\n\n"
        block, tail = alloy_block, ""
    parts = [head]
    length = len(head) + len(tail)
    i = 0
    while length < size:
        b = block(i)
        parts.append(b)
        length += len(b)
        i += 1
    parts.append(tail)
    return "".join(parts)


FILES = {"telegraf": "telegraf.conf", "logstash": "pipeline.conf", "vector": "vector.toml", "alloy": "config.alloy"}


REFUSED = "more than the 1 MiB a spec file may hold"


def run(runner, binary, wc, kind, source):
    """(cpu seconds, peak kilobytes, whether the layer was refused for its size) of one import."""
    # No layer of an earlier run stays: the import would look at it as a change of the
    # working copy.
    shutil.rmtree(os.path.join(wc, "layers"), ignore_errors=True)
    errors = os.path.join(wc, "errors.txt")
    done = subprocess.run([runner, "-e", errors, binary, "import", kind, source], cwd=wc,
                          capture_output=True, text=True)
    refused = False
    if done.returncode != 0:
        with open(errors) as f:
            message = f.read()
        if REFUSED not in message:
            sys.stderr.write(f"import {kind} {source} failed: {message}")
            sys.exit(1)
        refused = True
    cpu, peak = done.stdout.split()
    return float(cpu), int(peak), refused


def main():
    runner, binary, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    sizes = [int(s) for s in sys.argv[5:]]
    kinds = ["telegraf", "logstash", "vector", "alloy"]
    wc = os.path.join(work, "wc")
    os.makedirs(os.path.join(wc, ".halvorn", "base", "layers"), exist_ok=True)
    with open(os.path.join(wc, ".halvorn", "base.json"), "w") as f:
        f.write('{\n  "revision": 1\n}\n')
    sources = {}
    for kind in kinds:
        for size in sizes:
            path = os.path.join(work, f"{kind}-{size}", FILES[kind])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(generate(kind, size))
            sources[(kind, size)] = path
        # The program's own peak, with an input too small to count.
        small = os.path.join(work, f"{kind}-small", FILES[kind])
        os.makedirs(os.path.dirname(small), exist_ok=True)
        with open(small, "w") as f:
            f.write(generate(kind, 1))
        sources[(kind, 0)] = small

    cpu = {key: [] for key in sources}
    peak = {key: [] for key in sources}
    refused = set()
    for _ in range(runs):
        for size in [0] + sizes:
            for kind in kinds:
                c, p, r = run(runner, binary, wc, kind, sources[(kind, size)])
                cpu[(kind, size)].append(c)
                peak[(kind, size)].append(p)
                if r:
                    refused.add((kind, size))

    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {runs} run(s) of each, medians")
    for kind in kinds:
        base = statistics.median(peak[(kind, 0)]) * 1024  # bytes
        print(f"{kind} (the program alone peaks at {base / 1e6:.1f} MB)")
        previous = None
        for size in sizes:
            c = statistics.median(cpu[(kind, size)])
            p = statistics.median(peak[(kind, size)]) * 1024
            growth = ""
            if previous is not None and previous[1] > 0:
                growth = f"x{c / previous[1]:.2f} for x{size / previous[0]:g} of input"
            print(f"  {size / 1e6:7.3f} MB: cpu {c * 1000:9.1f} ms  {growth:<24}"
                  f"peak {p / 1e6:7.1f} MB = {p / size:6.1f}x the input, {(p - base) / size:6.1f}x above the program alone"
                  f"{'  refused' if (kind, size) in refused else ''}")
            previous = (size, c)
    return 0


if __name__ == "__main__":
    sys.exit(main())
