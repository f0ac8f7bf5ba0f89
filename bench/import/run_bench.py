#!/usr/bin/env python3
"""Import benchmark: `quillstead --dump` side by side with other readers and with the floor.

The floor is what reading the members costs at the very least: `unzip -p` of every member the
import reads, piped into a bare expat parse that only counts start elements and character data. Times are medians of
whole-process runs (hyperfine); peak memory is the maximum resident set size from
/usr/bin/time -v. Peers that cannot be installed are listed as missing, never timed.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-docx and python3-openpyxl belong to
NPM_PEERS = ["mammoth", "xlsx", "exceljs"]
SLOW = 15.0  # seconds: one run is the measurement


def log(msg):
    print(msg, flush=True)


def install_peers(source, peers_dir):
    script = source / "scripts" / "install-deps"
    if subprocess.run([str(script), "bench"]).returncode != 0:
        log("install-deps bench failed; peers that are missing are left out")
    modules = peers_dir / "node_modules"
    if shutil.which("npm") and not all((modules / p).exists() for p in NPM_PEERS):
        peers_dir.mkdir(parents=True, exist_ok=True)
        r = subprocess.run(["npm", "install", "--no-save", "--no-package-lock", "--no-audit", "--no-fund",
                            "--prefix", str(peers_dir)] + NPM_PEERS)
        if r.returncode != 0:
            log("npm install of the peers failed; they are left out")
    return modules


def fixtures(work, source):
    generator = source / "bench" / "import" / "generate.py"
    stamp = hashlib.sha256(generator.read_bytes()).hexdigest()
    stamp_file = work / "fixtures.sha256"
    docx, xlsx = work / "bench.docx", work / "bench.xlsx"
    if not (docx.exists() and xlsx.exists() and stamp_file.exists() and stamp_file.read_text() == stamp):
        log("generating the benchmark files …")
        subprocess.run([sys.executable, str(generator), str(work)], check=True)
        stamp_file.write_text(stamp)
    return docx, xlsx


def member_sizes(path, names):
    with zipfile.ZipFile(path) as z:
        return {n: z.getinfo(n).file_size for n in names if n in z.namelist()}


def peak_and_time(command, env):
    """One run under /usr/bin/time -v: (elapsed seconds, peak RSS in MB, exit status)."""
    if not os.access("/usr/bin/time", os.X_OK):
        start = time.perf_counter()
        r = subprocess.run(["sh", "-c", command + " > /dev/null"], env=env, stderr=subprocess.PIPE, text=True)
        return time.perf_counter() - start, float("nan"), r.returncode, r.stderr
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command + " > /dev/null"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak_kb, elapsed = 0, 0.0
    for line in r.stderr.splitlines():
        line = line.strip()
        if line.startswith("Maximum resident set size"):
            peak_kb = int(line.split(":")[-1])
        elif line.startswith("Elapsed (wall clock) time"):
            t = line.split(": ", 1)[-1].split(":")
            elapsed = sum(float(x) * 60 ** i for i, x in enumerate(reversed(t)))
    return elapsed, peak_kb / 1024, r.returncode, r.stderr


def median_time(command, env, probe, work):
    if probe > SLOW:
        return probe, 1
    runs = 10 if probe < 1 else 5 if probe < 5 else 3
    if not shutil.which("hyperfine"):
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(["sh", "-c", command + " > /dev/null"], env=env, check=True)
            times.append(time.perf_counter() - start)
        return statistics.median(times), runs
    out = work / "hyperfine.json"
    subprocess.run(["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs), "--export-json", str(out),
                    command + " > /dev/null"], env=env, check=True, stdout=subprocess.DEVNULL)
    times = json.loads(out.read_text())["results"][0]["times"]
    return statistics.median(times), runs


def measure(rows, name, command, env, work, missing=None):
    if missing:
        rows.append({"name": name, "missing": missing})
        log(f"  {name}: left out ({missing})")
        return
    probe, peak, status, err = peak_and_time(command, env)
    if status != 0:
        rows.append({"name": name, "missing": f"failed with status {status}: {err.strip().splitlines()[-1:]}"})
        log(f"  {name}: failed ({status})")
        return
    t, runs = median_time(command, env, probe, work)
    rows.append({"name": name, "time": t, "runs": runs, "peak": peak})
    log(f"  {name}: {t:.3f} s (median of {runs}), peak {peak:.0f} MB")


def table(title, rows, input_mb, memory_factor):
    ours = next(r for r in rows if r["name"].startswith("quillstead"))
    floor = next(r for r in rows if r["name"].startswith("floor"))
    print(f"\n{title}")
    print(f"  {'reader':<38} {'median s':>9} {'runs':>5} {'× quillstead':>13} {'× floor':>8} {'peak MB':>8}")
    for r in rows:
        if "missing" in r:
            print(f"  {r['name']:<38} {'—':>9}   ({r['missing']})")
            continue
        print(f"  {r['name']:<38} {r['time']:9.3f} {r['runs']:5d} {r['time'] / ours['time']:13.2f} "
              f"{r['time'] / floor['time']:8.2f} {r['peak']:8.0f}")
    ratio = ours["time"] / floor["time"]
    mem_ratio = ours["peak"] / input_mb
    print(f"  goal: quillstead at most 1.15× the floor: {ratio:.2f}× — {'met' if ratio <= 1.15 else 'MISSED'}")
    print(f"  goal: peak under {memory_factor}× the uncompressed XML read ({input_mb:.1f} MB): "
          f"{mem_ratio:.2f}× — {'met' if mem_ratio < memory_factor else 'MISSED'}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillstead", required=True)
    ap.add_argument("--expat-count", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    source, work = Path(a.source), Path(a.work)
    work.mkdir(parents=True, exist_ok=True)
    peers = source / "bench" / ".peers" / "import"
    modules = install_peers(source, peers)
    docx, xlsx = fixtures(work, source)
    env = dict(os.environ, NODE_PATH=str(modules))
    node = shutil.which("node")
    node_cmd = "node --max-old-space-size=16384"
    q, count = a.quillstead, a.expat_count

    # The dump must be right before it is timed.
    dump = subprocess.run([q, "--dump", str(xlsx)], capture_output=True, check=True).stdout
    if dump.count(b"\n") != 200002 or not dump.startswith("[Table 200001×10]\n".encode()):
        sys.exit("quillstead --dump printed an unexpected workbook dump")
    dump = subprocess.run([q, "--dump", str(docx)], capture_output=True, check=True).stdout
    if dump.count(b"[Footnote ") != 2100 or dump.count(b"[Image ") != 200 or dump.count(b"[Table ") != 1000:
        sys.exit("quillstead --dump printed an unexpected document dump")

    word_xml = ["word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels", "word/footnotes.xml",
                "word/endnotes.xml"]
    word_sizes = member_sizes(docx, word_xml)
    docx_floor = " && ".join([f"unzip -p {docx} {m} | {count} >/dev/null" for m in word_xml]
                             + [f"unzip -p {docx} 'word/media/*'"])
    log(f"\n{docx.name}: document.xml {word_sizes['word/document.xml'] / 1e6:.1f} MB")
    rows = []
    measure(rows, "quillstead --dump", f"{q} --dump {docx}", env, work)
    measure(rows, "floor (unzip -p | expat count)", docx_floor, env, work)
    measure(rows, "docx2txt", f"docx2txt {docx} -", env, work, None if shutil.which("docx2txt") else "not installed")
    measure(rows, "python-docx (paragraphs, tables)", f"{SYSTEM_PYTHON} {source}/bench/import/peers/python_docx_text.py {docx}",
            env, work, None if subprocess.run([SYSTEM_PYTHON, "-c", "import docx"]).returncode == 0 else "not installed")
    measure(rows, "mammoth (raw text)", f"{node_cmd} {source}/bench/import/peers/mammoth_text.js {docx}", env, work,
            None if node and (modules / "mammoth").exists() else "not installed")
    measure(rows, "pandoc -t plain", f"pandoc -t plain {docx}", env, work, None if shutil.which("pandoc") else "not installed")
    docx_rows = rows

    sheet_xml = ["xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"]
    sheet_sizes = member_sizes(xlsx, sheet_xml)
    xlsx_floor = " && ".join(f"unzip -p {xlsx} {m} | {count} >/dev/null" for m in sheet_xml)
    log(f"\n{xlsx.name}: worksheet {sheet_sizes['xl/worksheets/sheet1.xml'] / 1e6:.1f} MB, "
        f"shared strings {sheet_sizes['xl/sharedStrings.xml'] / 1e6:.1f} MB")
    rows = []
    has = lambda m: None if node and (modules / m).exists() else "not installed"
    measure(rows, "quillstead --dump", f"{q} --dump {xlsx}", env, work)
    measure(rows, "floor (unzip -p | expat count)", xlsx_floor, env, work)
    measure(rows, "exceljs streaming reader", f"{node_cmd} {source}/bench/import/peers/exceljs_stream.js {xlsx}", env, work, has("exceljs"))
    measure(rows, "exceljs", f"{node_cmd} {source}/bench/import/peers/exceljs_read.js {xlsx}", env, work, has("exceljs"))
    measure(rows, "openpyxl (read-only)", f"{SYSTEM_PYTHON} {source}/bench/import/peers/openpyxl_rows.py {xlsx}", env, work,
            None if subprocess.run([SYSTEM_PYTHON, "-c", "import openpyxl"]).returncode == 0 else "not installed")
    measure(rows, "SheetJS (read + sheet_to_csv)", f"{node_cmd} {source}/bench/import/peers/sheetjs_csv.js {xlsx}", env, work, has("xlsx"))

    table(f"Word document ({docx.name}, {word_sizes['word/document.xml'] / 1e6:.1f} MB document.xml)", docx_rows,
          word_sizes["word/document.xml"] / 2**20, 4)
    table(f"Workbook ({xlsx.name}, 200,000 rows × 10 columns)", rows, sum(sheet_sizes.values()) / 2**20, 1.5)


if __name__ == "__main__":
    main()
