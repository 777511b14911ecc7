// node record.js READER_FOLDER FILE
// Prints the score record of one Guitar Pro file as the reader page makes it, on one line.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const [folder, file] = process.argv.slice(2);
for (const script of ['alphaTab.min.js', 'reader.js']) {
  vm.runInThisContext(fs.readFileSync(path.join(folder, script), 'utf8'), { filename: script });
}
console.log(JSON.stringify(globalThis.kestrumRead(fs.readFileSync(file).toString('base64'))));
