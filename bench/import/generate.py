#!/usr/bin/env python3
"""Generates the two import benchmark files, written the way office programs write them.

  bench.docx  100,000 paragraphs of mixed runs (styles, bold, italic, underline, colour,
              superscript, tabs), a 3x3 table every 100 paragraphs, a footnote reference every
              50, an endnote every 1000, and a picture paragraph every 500 (40 distinct PNGs);
              about 20 MB of word/document.xml.
  bench.xlsx  one worksheet of 200,000 rows x 10 columns: shared strings (repeating and
              nearly unique), integers, decimals, booleans, date serials, a formula with its
              cached value, and an inline string; plus a second sheet that is not read.

Deterministic (fixed seed), so every run measures the same bytes.
"""

import random
import struct
import sys
import zipfile
import zlib
from pathlib import Path

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ' \
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" ' \
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' \
    'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"'
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut "
         "labore et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris "
         "nisi aliquip ex ea commodo consequat Zürich café naïve Ærø").split()


def png(rng, size):
    raw = b"".join(b"\x00" + bytes(rng.randrange(256) for _ in range(size * 3)) for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def run(text, props=""):
    rpr = f"<w:rPr>{props}</w:rPr>" if props else ""
    space = ' xml:space="preserve"' if text[:1] == " " or text[-1:] == " " else ""
    return f"<w:r>{rpr}<w:t{space}>{text}</w:t></w:r>"


def paragraph(rng, i, notes, endnotes):
    style = "Heading1" if i % 40 == 0 else "Heading2" if i % 40 == 20 else "Quote" if i % 17 == 0 else None
    parts = ["<w:p>"]
    if style:
        parts.append(f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>')
    parts += [run(f"{i} " + words(rng, 2) + " "), run(words(rng, 1), "<w:b/>")]
    if i % 3 == 0:
        parts.append(run(" " + words(rng, 1), '<w:i/><w:color w:val="C00000"/>'))
    if i % 5 == 0:
        parts.append(f"<w:r><w:tab/></w:r>" + run(words(rng, 1), '<w:u w:val="single"/>'))
    if i % 7 == 0:
        parts.append(run("2", '<w:vertAlign w:val="superscript"/>'))
    if i % 50 == 0:
        notes.append(len(notes) + 1)
        parts.append(f'<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr>'
                     f'<w:footnoteReference w:id="{notes[-1]}"/></w:r>')
    if i % 1000 == 0:
        endnotes.append(len(endnotes) + 1)
        parts.append(f'<w:r><w:rPr><w:rStyle w:val="EndnoteReference"/></w:rPr>'
                     f'<w:endnoteReference w:id="{endnotes[-1]}"/></w:r>')
    parts.append(run(words(rng, 1) + "."))
    parts.append("</w:p>")
    return "".join(parts)


def picture_paragraph(n, rid):
    return ('<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">'
            '<wp:extent cx="914400" cy="914400"/><wp:docPr id="%d" name="Picture %d"/>'
            '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
            '<pic:pic><pic:nvPicPr><pic:cNvPr id="%d" name="image.png"/><pic:cNvPicPr/></pic:nvPicPr>'
            '<pic:blipFill><a:blip r:embed="%s"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
            '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r></w:p>') % (n, n, n, rid)


def table(rng, t):
    rows = []
    for r in range(3):
        cells = "".join(f'<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p>{run(f"t{t} r{r} c{c} " + words(rng, 2))}</w:p></w:tc>'
                        for c in range(3))
        rows.append(f"<w:tr>{cells}</w:tr>")
    return ('<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/></w:tblPr>'
            '<w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>'
            + "".join(rows) + "</w:tbl>")


def notes_part(kind, ids, rng):
    tag = kind  # "footnote" or "endnote"
    ref = "footnoteRef" if kind == "footnote" else "endnoteRef"
    out = [DECL, f'<w:{tag}s {W}>',
           f'<w:{tag} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:{tag}>',
           f'<w:{tag} w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:{tag}>']
    for i in ids:
        out.append(f'<w:{tag} w:id="{i}"><w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr>'
                   f'<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:{ref}/></w:r>'
                   f'{run(" Note " + str(i) + ": " + words(rng, 8))}</w:p></w:{tag}>')
    out.append(f"</w:{tag}s>")
    return "".join(out)


def docx(path, paragraphs=100000):
    rng = random.Random(20261218)
    pictures = [png(rng, 48 + 4 * k) for k in range(40)]
    notes, endnotes, body = [], [], []
    pictureCount = 0
    for i in range(1, paragraphs + 1):
        body.append(paragraph(rng, i, notes, endnotes))
        if i % 100 == 0:
            body.append(table(rng, i // 100))
        if i % 500 == 0:
            pictureCount += 1
            body.append(picture_paragraph(pictureCount, f"rIdImg{pictureCount % 40 + 1}"))
    document = (DECL + f"<w:document {W}><w:body>" + "".join(body)
                + '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>')
    styles = (DECL + f"<w:styles {W}>"
              + "".join(f'<w:style w:type="paragraph" w:styleId="{sid}"><w:name w:val="{name}"/></w:style>'
                        for sid, name in [("Normal", "Normal"), ("Heading1", "heading 1"), ("Heading2", "heading 2"),
                                          ("Quote", "Quote"), ("FootnoteText", "footnote text")])
              + "</w:styles>")
    rels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
            '<Relationship Id="rIdFootnotes" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>'
            '<Relationship Id="rIdEndnotes" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes" Target="endnotes.xml"/>'
            + "".join(f'<Relationship Id="rIdImg{k + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image{k + 1}.png"/>'
                      for k in range(40))
            + "</Relationships>")
    types = (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>'
             '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
             '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
             '<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>'
             '<Override PartName="/word/endnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"/>'
             '</Types>')
    root = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
            '</Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", root)
        z.writestr("word/document.xml", document)
        z.writestr("word/styles.xml", styles)
        z.writestr("word/_rels/document.xml.rels", rels)
        z.writestr("word/footnotes.xml", notes_part("footnote", notes, rng))
        z.writestr("word/endnotes.xml", notes_part("endnote", endnotes, rng))
        for k, data in enumerate(pictures):
            z.writestr(f"word/media/image{k + 1}.png", data, compress_type=zipfile.ZIP_STORED)


def column(c):
    return "ABCDEFGHIJ"[c]


def xlsx(path, row_count=200000):
    rng = random.Random(20261219)
    regions = [f"Region {w} {k}" for k, w in enumerate(WORDS)]
    strings, index = [], {}

    def shared(s):
        if s not in index:
            index[s] = len(strings)
            strings.append(s)
        return index[s]

    rows = []
    header = ["Region", "Customer", "Units", "Price", "Active", "Date", "Product", "Total", "Comment", "Code"]
    rows.append('<row r="1" spans="1:10">' + "".join(
        f'<c r="{column(c)}1" s="1" t="s"><v>{shared(h)}</v></c>' for c, h in enumerate(header)) + "</row>")
    for r in range(2, row_count + 2):
        units = rng.randrange(1, 500)
        price = round(rng.uniform(1, 999), 2)
        cells = [
            f'<c r="A{r}" t="s"><v>{shared(rng.choice(regions))}</v></c>',
            f'<c r="B{r}" t="s"><v>{shared("Customer " + str(rng.randrange(60000)))}</v></c>',
            f'<c r="C{r}"><v>{units}</v></c>',
            f'<c r="D{r}" s="2"><v>{price}</v></c>',
            f'<c r="E{r}" t="b"><v>{r % 2}</v></c>',
            f'<c r="F{r}" s="3"><v>{45000 + r % 3000}</v></c>',
            f'<c r="G{r}" t="s"><v>{shared("Product " + rng.choice(WORDS) + " " + str(rng.randrange(200)))}</v></c>',
            f'<c r="H{r}" s="2"><f>C{r}*D{r}</f><v>{round(units * price, 2)}</v></c>',
            f'<c r="I{r}" t="s"><v>{shared(words(rng, 3))}</v></c>',
            f'<c r="J{r}" t="inlineStr"><is><t>K{r:07d}</t></is></c>',
        ]
        rows.append(f'<row r="{r}" spans="1:10">' + "".join(cells) + "</row>")
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
         'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    sheet = (DECL + f'<worksheet {ns}><dimension ref="A1:J{row_count + 1}"/><sheetData>' + "".join(rows)
             + "</sheetData></worksheet>")
    sst = (DECL + f'<sst {ns[:ns.index(" xmlns:r")]} count="{(row_count + 1) * 5}" uniqueCount="{len(strings)}">'
           + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>")
    workbook = (DECL + f'<workbook {ns}><sheets><sheet name="Data" sheetId="1" r:id="rId1"/>'
                '<sheet name="Other" sheetId="2" r:id="rId2"/></sheets></workbook>')
    wbrels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
              '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
              '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>'
              '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
              '<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
              '</Relationships>')
    styles = (DECL + f'<styleSheet {ns[:ns.index(" xmlns:r")]}><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
              '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
              '<fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
              '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="4"><xf/><xf fontId="1"/><xf numFmtId="2"/><xf numFmtId="164"/></cellXfs>'
              '</styleSheet>')
    types = (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
             '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
             '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
             '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
             '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
             '</Types>')
    root = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>')
    other = DECL + f'<worksheet {ns}><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", root)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", wbrels)
        z.writestr("xl/styles.xml", styles)
        z.writestr("xl/sharedStrings.xml", sst)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/worksheets/sheet2.xml", other)


if __name__ == "__main__":
    # generate.py FOLDER                 the two benchmark files
    # generate.py FOLDER docx N NAME     a Word document of N paragraphs (same mix), or
    # generate.py FOLDER xlsx N NAME     a workbook of N rows after the header, at FOLDER/NAME
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    if len(sys.argv) == 5:
        (docx if sys.argv[2] == "docx" else xlsx)(out / sys.argv[4], int(sys.argv[3]))
    else:
        docx(out / "bench.docx")
        xlsx(out / "bench.xlsx")
