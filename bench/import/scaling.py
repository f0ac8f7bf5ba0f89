#!/usr/bin/env python3
"""Import scaling: `quillstead --dump` on Word documents of 250,000 to 1,000,000 paragraphs and
workbooks of 2.5 to 10 million cells (the mix of generate.py), plus a workbook one row past the
cell limit. Prints the median time of whole-process runs, the peak memory, the time per unit and
the ratio to the previous size (linear: about 2.0 per doubling), and how soon the over-limit
workbook is refused.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
DOCX = [250_000, 500_000, 1_000_000]     # paragraphs
XLSX = [249_999, 499_999, 999_999]       # rows after the header: 2.5, 5 and 10 million cells


def generate(work, kind, n):
    path = work / f"scale-{n}.{kind}"
    if not path.exists():
        print(f"generating {path.name} …", flush=True)
        subprocess.run([sys.executable, str(HERE / "generate.py"), str(work), kind, str(n), path.name], check=True)
    return path


def run(q, path, runs):
    """Median seconds and peak MB of `quillstead --dump path`, and its exit status."""
    times, peak, status = [], 0.0, 0
    for _ in range(runs):
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", q, "--dump", str(path)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        times.append(time.perf_counter() - start)
        peak = max(peak, int(r.stderr.strip().splitlines()[-1]) / 1024)
        status = r.returncode
    return statistics.median(times), peak, status


def series(q, work, kind, sizes, unit, per, runs):
    previous = None
    for n in sizes:
        path = generate(work, kind, n)
        t, peak, status = run(q, path, runs)
        if status != 0:
            sys.exit(f"quillstead --dump {path} failed")
        units = n if kind == "docx" else (n + 1) * 10
        growth = f"{t / previous[0] / (units / previous[1]):9.2f}" if previous else f"{'—':>9}"
        print(f"{kind:<5} {units:>11,} {unit:<10} {t:9.3f} {t / units * per:12.3f} {peak:9.0f} {growth}", flush=True)
        previous = (t, units)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillstead", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    work = Path(a.work)
    work.mkdir(parents=True, exist_ok=True)
    print(f"{'kind':<5} {'size':>11} {'':<10} {'median s':>9} {'s / million':>12} {'peak MB':>9} {'× linear':>9}")
    series(a.quillstead, work, "docx", DOCX, "paragraphs", 1e6, a.runs)
    series(a.quillstead, work, "xlsx", XLSX, "cells", 1e6, a.runs)
    over = generate(work, "xlsx", 1_000_001)
    t, peak, status = run(a.quillstead, over, a.runs)
    print(f"over the limit: {(1_000_002) * 10:,} cells refused (status {status}) after {t:.3f} s, peak {peak:.0f} MB")
    print("goal: time per million flat across sizes (× linear about 1.0); the over-limit workbook refused "
          f"within a second — {'met' if status == 1 and t < 1 else 'MISSED'}")


if __name__ == "__main__":
    main()
