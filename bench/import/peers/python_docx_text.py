"""Peer: python-docx, the text of every body paragraph and of every table cell."""
import sys
import docx

d = docx.Document(sys.argv[1])
out = [p.text for p in d.paragraphs]
for t in d.tables:
    for row in t.rows:
        out.append(" | ".join(cell.text for cell in row.cells))
sys.stdout.write("\n".join(out))
