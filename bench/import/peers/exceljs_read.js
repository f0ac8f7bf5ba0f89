// Peer: exceljs reads the whole workbook, then the first sheet's values are written row by row.
const ExcelJS = require("exceljs");
(async () => {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.readFile(process.argv[2]);
  const out = [];
  wb.worksheets[0].eachRow((row) => out.push(row.values.slice(1).map((v) => (v && v.result !== undefined ? v.result : v)).join("\t")));
  process.stdout.write(out.join("\n"));
})();
