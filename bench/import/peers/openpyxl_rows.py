"""Peer: openpyxl in read-only mode, the first sheet's values row by row."""
import sys
import openpyxl

wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb.worksheets[0]
w = sys.stdout.write
for row in ws.iter_rows(values_only=True):
    w("\t".join("" if v is None else str(v) for v in row))
    w("\n")
