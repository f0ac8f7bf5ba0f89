"""Peer for the export benchmark: builds the benchmark story with python-docx.

Usage: python3 peer_python_docx.py story.json out.docx (pictures are read from the working folder).
python-docx has no footnote API, so references are written as superscript marks and the notes
as paragraphs at the end: slightly less work than a real footnotes part.
"""
import json
import sys

import docx
from docx.shared import Pt, RGBColor

STYLES = {"Title": "Title", "Heading 1": "Heading 1", "Heading 2": "Heading 2", "Body": None, "Quote": "Quote"}

story = json.load(open(sys.argv[1], encoding="utf-8"))
document = docx.Document()
for block in story["blocks"]:
    if "runs" in block:
        paragraph = document.add_paragraph(style=STYLES.get(block["style"]))
        for r in block["runs"]:
            if "note" in r:
                run = paragraph.add_run("[%d]" % r["note"])
                run.font.superscript = True
                continue
            run = paragraph.add_run(r["t"])
            run.bold = bool(r.get("b"))
            run.italic = bool(r.get("i"))
            run.underline = bool(r.get("u"))
            run.font.strike = bool(r.get("s"))
            if r.get("sup"):
                run.font.superscript = True
            if "color" in r:
                run.font.color.rgb = RGBColor.from_string(r["color"])
    elif "table" in block:
        rows = block["table"]
        table = document.add_table(rows=len(rows), cols=max(len(row) for row in rows))
        table.style = "Table Grid"
        for i, row in enumerate(rows):
            for j, text in enumerate(row):
                table.cell(i, j).text = text
    elif "image" in block:
        document.add_picture(block["image"], width=Pt(block["width"] * 0.75))
for note in story["footnotes"]:
    document.add_paragraph("%d. %s" % (note["id"], note["text"]))
document.save(sys.argv[2])
