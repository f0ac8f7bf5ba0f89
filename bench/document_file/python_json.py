#!/usr/bin/env python3
"""Peer for the document file benchmark: Python's standard json module on the same file.

Usage: python_json.py load|dump FILE OUT RUNS
Prints the best wall time in seconds of RUNS repetitions of one operation, then the peak
resident memory of this process in KiB:
  load: json.load of FILE
  dump: json.dump (sort_keys, indent) to OUT of the object loaded once from FILE
The interpreter's start and, for dump, the initial load are not timed.
"""
import json
import sys
import time


def main():
    op, path, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    best = float("inf")
    if op == "load":
        for _ in range(runs):
            start = time.perf_counter()
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
            best = min(best, time.perf_counter() - start)
            del doc
    else:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        for _ in range(runs):
            start = time.perf_counter()
            with open(out, "w", encoding="utf-8") as f:
                json.dump(doc, f, sort_keys=True, indent=2)
            best = min(best, time.perf_counter() - start)
    peak = 0
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    print(f"{best:.6f} {peak}")


if __name__ == "__main__":
    main()
