#!/usr/bin/python3
"""One line per build step of a finished build: the output and a digest of
everything it read (the dependency list of `ninja -t deps`), with the
source tree's and the build folder's paths taken out of file names and
texts, so a step of another tree that reads the same texts gets the same
digest. table.py takes steps of equal output and digest in both builds as
the yardstick of the machine's speed during each build.

Usage: digest.py BUILD-DIR TREE < deps.txt > digests.txt
"""
import hashlib
import os
import sys


def main():
    build, tree = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    cache = {}

    def text_digest(path):
        full = path if os.path.isabs(path) else os.path.join(build, path)
        if full not in cache:
            try:
                data = open(full, 'rb').read()
            except OSError:
                data = b'?'
            data = data.replace(tree.encode(), b'@TREE').replace(build.encode(), b'@BUILD')
            cache[full] = hashlib.sha1(data).hexdigest()
        return cache[full]

    def name(path):
        full = path if os.path.isabs(path) else os.path.join(build, path)
        full = os.path.normpath(full)
        return full.replace(tree, '@TREE').replace(build, '@BUILD')

    out = None
    deps = []

    def flush():
        if out is not None:
            h = hashlib.sha1()
            for d in sorted(deps):
                h.update(name(d).encode() + b' ' + text_digest(d).encode() + b'\n')
            print(out, h.hexdigest())

    for line in sys.stdin:
        if not line.strip():
            continue
        if not line.startswith(' '):
            flush()
            out = line.split(':')[0]
            deps = []
        else:
            deps.append(line.strip())
    flush()


if __name__ == '__main__':
    main()
