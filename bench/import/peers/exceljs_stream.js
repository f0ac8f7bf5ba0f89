// Peer: exceljs's streaming reader, first worksheet only, values written row by row.
const ExcelJS = require("exceljs");
(async () => {
  const reader = new ExcelJS.stream.xlsx.WorkbookReader(process.argv[2], { sharedStrings: "cache", worksheets: "emit", styles: "ignore", hyperlinks: "ignore" });
  for await (const ws of reader) {
    const out = [];
    for await (const row of ws) out.push(row.values.slice(1).map((v) => (v && v.result !== undefined ? v.result : v)).join("\t"));
    process.stdout.write(out.join("\n"));
    break;
  }
})();
