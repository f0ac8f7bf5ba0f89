#!/usr/bin/env python3
"""Long-token benchmark: one attribute or one text node of N bytes must cost O(N).

Builds Word documents whose body holds a single attribute value, or a single text node, of
25, 50, 100 and 200 MB (and a workbook with one inline-string cell of that size), then times
`quillstead --dump` on each (median of whole-process runs). Prints seconds, seconds per 100 MB
and the ratio of each size's time to the previous one: linear means about 2.0 per doubling.
Goals: the 100 MB cases well under 5 s, doubling the size about doubles the time.
"""

import argparse
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

MB = 1_000_000
SIZES = [25, 50, 100, 200]
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
PATTERN = "abcdefghijklmnopqrstuvwxyz0123456789"


def payload(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


def docx(path, body):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("word/document.xml", f"{DECL}<w:document {W}><w:body>{body}</w:body></w:document>")


def xlsx(path, text):
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("xl/worksheets/sheet1.xml", f'{DECL}<worksheet {ns}><sheetData><row r="1">'
                   f'<c r="A1" t="inlineStr"><is><t>{text}</t></is></c></row></sheetData></worksheet>')


CASES = {
    "attribute": lambda p, n: docx(p, f'<w:p w:rsidR="{payload(n)}"><w:r><w:t>x</w:t></w:r></w:p>'),
    "text node": lambda p, n: docx(p, f"<w:p><w:r><w:t>{payload(n)}</w:t></w:r></w:p>"),
    "sheet cell": lambda p, n: xlsx(p, payload(n)),
}


def timed(q, path, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        r = subprocess.run([q, "--dump", str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if r.returncode != 0:
            sys.exit(f"quillstead --dump {path} failed: {r.stderr.decode().strip()}")
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillstead", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    work = Path(a.work)
    work.mkdir(parents=True, exist_ok=True)
    print(f"{'case':<12} {'MB':>5} {'median s':>9} {'s / 100 MB':>11} {'× previous':>11}")
    goals = True
    for name, make in CASES.items():
        previous = None
        for size in SIZES:
            ext = "xlsx" if name == "sheet cell" else "docx"
            path = work / f"long-{name.replace(' ', '-')}-{size}.{ext}"
            if not path.exists():
                make(path, size * MB)
            t = timed(a.quillstead, path, a.runs)
            growth = f"{t / previous:11.2f}" if previous else f"{'—':>11}"
            print(f"{name:<12} {size:5d} {t:9.3f} {t / size * 100:11.3f} {growth}", flush=True)
            if size == 100 and t >= 5:
                goals = False
            previous = t
    print(f"goal: every 100 MB case under 5 s — {'met' if goals else 'MISSED'}")


if __name__ == "__main__":
    main()
