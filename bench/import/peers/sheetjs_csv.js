// Peer: SheetJS reads the workbook and writes the first sheet as CSV.
const XLSX = require("xlsx");
const wb = XLSX.readFile(process.argv[2]);
process.stdout.write(XLSX.utils.sheet_to_csv(wb.Sheets[wb.SheetNames[0]]));
