// Peer for the export benchmark: builds the benchmark story with the npm "docx" library.
// Usage: node peer_docx.js story.json out.docx (pictures are read from the working folder).
const fs = require("fs");
const d = require("docx");

const story = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const pictures = new Map();
const picture = (name) => {
  if (!pictures.has(name)) pictures.set(name, fs.readFileSync(name));
  return pictures.get(name);
};
const headings = { Title: d.HeadingLevel.TITLE, "Heading 1": d.HeadingLevel.HEADING_1, "Heading 2": d.HeadingLevel.HEADING_2 };

const runs = (list) =>
  list.map((r) =>
    r.note !== undefined
      ? new d.FootnoteReferenceRun(r.note)
      : new d.TextRun({
          text: r.t,
          bold: !!r.b,
          italics: !!r.i,
          underline: r.u ? {} : undefined,
          strike: !!r.s,
          superScript: !!r.sup,
          color: r.color,
        })
  );

const children = [];
for (const b of story.blocks) {
  if (b.runs) {
    const options = { children: runs(b.runs) };
    if (headings[b.style]) options.heading = headings[b.style];
    else if (b.style === "Quote") options.style = "Quote";
    children.push(new d.Paragraph(options));
  } else if (b.table) {
    children.push(
      new d.Table({
        rows: b.table.map(
          (row) => new d.TableRow({ children: row.map((text) => new d.TableCell({ children: [new d.Paragraph(text)] })) })
        ),
      })
    );
  } else if (b.image) {
    children.push(
      new d.Paragraph({
        children: [new d.ImageRun({ type: "png", data: picture(b.image), transformation: { width: b.width, height: b.height } })],
      })
    );
  }
}
const footnotes = {};
for (const f of story.footnotes) footnotes[f.id] = { children: [new d.Paragraph(f.text)] };

const doc = new d.Document({ footnotes, sections: [{ children }] });
d.Packer.toBuffer(doc).then((buffer) => fs.writeFileSync(process.argv[3], buffer));
