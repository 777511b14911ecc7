// node node_reads.js READER_FOLDER FILE REPEATS
// Times JSON.stringify(kestrumRead(...)) on one file in a fresh Node process, with the same two
// scripts the web page loads: the first call, then REPEATS later calls. Prints {first, later} in ms.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const [folder, file, repeats] = process.argv.slice(2);
for (const script of ['alphaTab.min.js', 'reader.js']) {
  vm.runInThisContext(fs.readFileSync(path.join(folder, script), 'utf8'), { filename: script });
}
const base64 = fs.readFileSync(file).toString('base64');
const timeOne = () => {
  const start = performance.now();
  const text = JSON.stringify(globalThis.kestrumRead(base64));
  const ms = performance.now() - start;
  if (text.startsWith('{"error"')) throw new Error(text);
  return ms;
};
const first = timeOne();
const later = Array.from({ length: Number(repeats) }, timeOne);
console.log(JSON.stringify({ first, later }));
