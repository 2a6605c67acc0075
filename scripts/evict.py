#!/usr/bin/env python3
"""Drops the named files' pages from the system's file cache, file by file, so that the next
reader reads them from the disk: each file's dirty pages are written first (a page still dirty
cannot be dropped), then posix_fadvise(POSIX_FADV_DONTNEED) drops the rest. Only these files
are touched, never the whole cache, since other work shares the machine. Pages that a running
process has mapped stay; fincore shows what is left."""
import os
import sys


def evict(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def main(paths):
    if not paths:
        print("usage: evict.py FILE...", file=sys.stderr)
        return 2
    for path in paths:
        evict(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
