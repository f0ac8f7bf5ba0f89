#!/usr/bin/env python3
"""Peak memory with the 200,000 × 10 benchmark workbook placed: the import alone, the story editor
showing it, and the main window with it placed as a story. One process per figure (a peak never
falls), set beside the workbook's own XML."""

import argparse
import os
import subprocess
import sys
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--meter", required=True, help="the workbook_memory executable")
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    work = Path(a.work)
    work.mkdir(parents=True, exist_ok=True)
    xlsx = work / "bench.xlsx"
    if not xlsx.exists():
        print("generating the benchmark workbook …", flush=True)
        subprocess.run([sys.executable, str(HERE.parent / "import" / "generate.py"), str(work), "xlsx", "200000",
                        xlsx.name], check=True)
    with zipfile.ZipFile(xlsx) as z:
        xml = sum(i.file_size for i in z.infolist() if i.filename.endswith(".xml")) / 2**20
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    print(f"\nWorkbook {xlsx.name}: {xml:.1f} MiB of XML; peak resident memory of one process each")
    failed = False
    for mode, what in [("import", "import only"), ("editor", "story editor showing it"),
                       ("window", "main window, placed as a story")]:
        r = subprocess.run([a.meter, mode, str(xlsx)], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            print(f"  {what:<34} failed: {r.stderr.strip()}")
            failed = True
            continue
        peak = float(r.stdout.split()[-1])
        print(f"  {what:<34} {peak:8.1f} MiB  ({peak / xml:.2f}× the XML)")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
