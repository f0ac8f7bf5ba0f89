#!/usr/bin/env python3
"""Peer for the document file benchmark: Python's standard json module on the same file.

Usage: python_json.py load|dump FILE OUT
Does one operation in this fresh process and prints its wall time in seconds, then the peak
resident memory of the process in KiB:
  load: json.load of FILE
  dump: json.dump (sort_keys, indent) to OUT of the object loaded from FILE
The interpreter's start and, for dump, the load before it are not timed.
"""
import json
import sys
import time


def main():
    op, path, out = sys.argv[1], sys.argv[2], sys.argv[3]
    if op == "load":
        start = time.perf_counter()
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        took = time.perf_counter() - start
    else:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        start = time.perf_counter()
        with open(out, "w", encoding="utf-8") as f:
            json.dump(doc, f, sort_keys=True, indent=2)
        took = time.perf_counter() - start
    peak = 0
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    print(f"{took:.6f} {peak}")


if __name__ == "__main__":
    main()
