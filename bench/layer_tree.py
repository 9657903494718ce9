#!/usr/bin/env python3
"""The spec files of the working-copy benchmarks, made in one process (a tree of 200,000 files
in seconds, where a process per file or a git commit of the written tree took minutes).

    layer_tree.py tree ROOT FILES [PRECEDENCE]
        a working copy as a pull leaves it: FILES Layer documents in canonical form, spread
        over the kind directories and a level of team directories below them (about 300 bytes
        each), each in the working tree and in the pristine tree (.halvorn/base), and the base
        record of revision 1. The pristine files have `precedence = 10`; the working files have
        PRECEDENCE (10 unless given: the same text as the pristine file).

    layer_tree.py archive OUT FILES [PRECEDENCE]
        the working files of that tree as the platform serves a revision: a gzip tar of the
        kind directories (every file with PRECEDENCE, 10 unless given).

    layer_tree.py revisions DIR FILES NAME=STEP...
        revision 1 (every file with `precedence = 10`) and a revision 2 for each NAME: revision 1
        with every STEP-th file (from the first) given `precedence = 20`. Writes DIR/r1.tgz and
        DIR/NAME.tgz (as the platform serves them), the bare git repository DIR/r1.git (revision
        1 on the branch `main`, each NAME on a branch of that name made from it) and
        DIR/commits (lines "first SHA" and "NAME SHA"). Nothing but the archives' and the
        repository's bytes is written: no tree of files.

The texts and paths are the same in all three: the file numbered i is
KIND/teamT/f<i>.toml with KIND the (i % 15)-th of KINDS and T = (i / 15) % 40.
"""
import io
import os
import subprocess
import sys
import tarfile

KINDS = ("layers routes secrets tests monitors suites usage workloads settings placements "
         "templates targets pipelines attachments environments").split()


def path_of(i):
    return "%s/team%d/f%d.toml" % (KINDS[i % 15], (i // 15) % 40, i)


def text_of(i, precedence):
    team = "team%d" % ((i // 15) % 40)
    return ('apiVersion = "v1"\nkind = "Layer"\n\n[metadata]\nname = "web%d"\nowner = "ops"\n'
            'labels = { team = "%s" }\n\n[spec]\nprecedence = %s\n'
            'agentKind = "telegraf"\nselector = { matchLabels = { role = "web" } }\n\n[spec.tags]\n'
            'env = "prod"\nfile = "%d"\n' % (i, team, precedence, i)).encode()


def by_folder(files):
    """The file numbers grouped by kind and team directory, in the order the archive lists them."""
    folders = {}
    for i in range(files):
        folders.setdefault((i % 15, (i // 15) % 40), []).append(i)
    return sorted(folders.items())


def write_tree(root, files, precedence):
    base = os.path.join(root, ".halvorn", "base")
    for (kind, team), numbers in by_folder(files):
        rel = "%s/team%d" % (KINDS[kind], team)
        os.makedirs(os.path.join(root, rel), exist_ok=True)
        os.makedirs(os.path.join(base, rel), exist_ok=True)
        for i in numbers:
            with open(os.path.join(root, path_of(i)), "wb") as f:
                f.write(text_of(i, precedence))
            with open(os.path.join(base, path_of(i)), "wb") as f:
                f.write(text_of(i, 10))
    with open(os.path.join(root, ".halvorn", "base.json"), "w") as f:
        f.write('{\n  "revision": 1\n}\n')


def write_archive(out, files, precedence_of):
    """A gzip tar (gzip's own level, GNU format) of the kind directories, folders listed before
    what they hold; precedence_of(i) gives each file's precedence."""
    kinds_seen = set()
    with tarfile.open(out + ".part", "w:gz", format=tarfile.GNU_FORMAT, compresslevel=6) as tar:
        def folder(name):
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
        for (kind, team), numbers in by_folder(files):
            if kind not in kinds_seen:
                kinds_seen.add(kind)
                folder(KINDS[kind])
            folder("%s/team%d" % (KINDS[kind], team))
            for i in numbers:
                data = text_of(i, precedence_of(i))
                info = tarfile.TarInfo(path_of(i))
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))
    os.replace(out + ".part", out)


def fast_import_stream(files, rows):
    """git fast-import commands: revision 1 on `main` (mark 1), then each row on its own branch
    from it, holding only the files it changes. Fixed times, so the commits are the same on
    every machine."""
    out = io.BytesIO()

    def data(b):
        out.write(b"data %d\n" % len(b))
        out.write(b)
        out.write(b"\n")

    def commit(branch, message, mark=b""):
        out.write(b"commit refs/heads/%s\n%s" % (branch.encode(), mark))
        out.write(b"committer bench <bench@localhost> 1700000000 +0000\n")
        data(message.encode())

    commit("main", "r1", b"mark :1\n")
    for i in range(files):
        out.write(b"M 100644 inline %s\n" % path_of(i).encode())
        data(text_of(i, 10))
    for name, step in rows:
        commit(name, name)
        out.write(b"from :1\n")
        for i in range(0, files, step):
            out.write(b"M 100644 inline %s\n" % path_of(i).encode())
            data(text_of(i, 20))
    out.write(b"done\n")
    return out.getvalue()


def write_revisions(folder, files, rows):
    os.makedirs(folder, exist_ok=True)
    write_archive(os.path.join(folder, "r1.tgz"), files, lambda i: 10)
    for name, step in rows:
        write_archive(os.path.join(folder, name + ".tgz"), files,
                      lambda i, step=step: 20 if i % step == 0 else 10)
    repo = os.path.join(folder, "r1.git")
    git = ["git", "-C", repo]
    subprocess.run(["git", "init", "-q", "--bare", "--initial-branch=main", repo], check=True)
    subprocess.run(git + ["config", "gc.auto", "0"], check=True)
    # (glibc's heap kept from shrinking: fast-import frees and takes back a delta index per blob,
    # and each return of memory to the system cost it 10x its time.)
    env = dict(os.environ, MALLOC_TOP_PAD_="268435456", MALLOC_TRIM_THRESHOLD_="268435456")
    subprocess.run(git + ["fast-import", "--quiet", "--done"], input=fast_import_stream(files, rows),
                   env=env, check=True)
    names = ["main"] + [name for name, _ in rows]
    shas = subprocess.run(git + ["rev-parse"] + names, check=True, capture_output=True, text=True).stdout.split()
    with open(os.path.join(folder, "commits"), "w") as f:
        for name, sha in zip(["first"] + names[1:], shas):
            f.write("%s %s\n" % (name, sha))


def main(argv):
    if len(argv) >= 3 and argv[0] == "tree":
        write_tree(argv[1], int(argv[2]), argv[3] if len(argv) > 3 else "10")
    elif len(argv) >= 3 and argv[0] == "archive":
        precedence = argv[3] if len(argv) > 3 else "10"
        write_archive(argv[1], int(argv[2]), lambda i: precedence)
    elif len(argv) >= 3 and argv[0] == "revisions":
        rows = [(row.split("=")[0], int(row.split("=")[1])) for row in argv[3:]]
        write_revisions(argv[1], int(argv[2]), rows)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
