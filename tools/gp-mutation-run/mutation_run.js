#!/usr/bin/env node
// Damages copies of the Guitar Pro samples (bytes changed, cut short, inserted, swapped) and reads
// them all through the real reader page with kestrum-read, then counts the outcomes per format:
// read, refused with a message, ended by the time limit, and crashed (kestrum-read died).
// Run by hand, not in CI; it takes a while:
//   node tools/gp-mutation-run/mutation_run.js build/bin/kestrum-read ../shared/gp-samples 600 [seed]
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const [program, samples, perFormatText = '600', seedText = '18'] = process.argv.slice(2);
if (!program || !samples) {
  console.error('usage: mutation_run.js KESTRUM_READ SAMPLES_DIR [FILES_PER_FORMAT] [SEED]');
  process.exit(2);
}
const perFormat = Number(perFormatText);
const formats = ['gp3', 'gp4', 'gp5', 'gpx', 'gp'];
const kBatch = 100;
// A read this slow was ended by the reader's time limit (its floor is 10 s).
const kTimeLimitMs = 9500;

// A small seeded generator, so that a run can be repeated.
let state = Number(seedText) >>> 0 || 1;
function random() {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state / 0x100000000;
}
const below = (n) => Math.floor(random() * n);

function samplesOf(format) {
  const found = [];
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (path.extname(entry.name).slice(1).toLowerCase() === format) found.push(full);
  });
  walk(samples);
  return found;
}

const kinds = {
  changed(bytes) {
    const out = Buffer.from(bytes);
    for (let i = 1 + below(8); i > 0; i--) out[below(out.length)] = below(256);
    return out;
  },
  cut(bytes) {
    return bytes.subarray(0, below(bytes.length));
  },
  inserted(bytes) {
    const at = below(bytes.length);
    const extra = Buffer.from(Array.from({ length: 1 + below(16) }, () => below(256)));
    return Buffer.concat([bytes.subarray(0, at), extra, bytes.subarray(at)]);
  },
  swapped(bytes) {
    const out = Buffer.from(bytes);
    const size = 1 + below(Math.min(64, Math.max(1, out.length >> 2)));
    const a = below(out.length - size);
    const b = below(out.length - size);
    const first = Buffer.from(out.subarray(a, a + size));
    out.copy(out, a, b, b + size);
    first.copy(out, b);
    return out;
  },
};

// Reads files with one kestrum-read; on a crash the rest are read by a new one.
function readAll(files) {
  return new Promise((resolve) => {
    const outcomes = [];
    const next = () => {
      if (outcomes.length === files.length) return resolve(outcomes);
      const batch = files.slice(outcomes.length, outcomes.length + kBatch);
      const child = spawn(program, batch, { env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
      let pending = '';
      let last = Date.now();
      let done = 0;
      child.stdout.on('data', (chunk) => {
        pending += chunk;
        let newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
          const line = JSON.parse(pending.slice(0, newline));
          pending = pending.slice(newline + 1);
          const now = Date.now();
          const slow = now - last >= kTimeLimitMs;
          last = now;
          done += 1;
          outcomes.push(line.error ? (slow ? 'time limit' : 'refused') : 'read');
        }
      });
      child.on('close', () => {
        // A file left unanswered in the batch crashed the reader; it counts once and is skipped.
        if (done < batch.length) outcomes.push('crashed');
        next();
      });
    };
    next();
  });
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrum-mutation-'));
  const counts = {};
  try {
    for (const format of formats) {
      const sources = samplesOf(format);
      const files = [];
      const kindNames = Object.keys(kinds);
      for (let i = 0; i < perFormat; i++) {
        const source = fs.readFileSync(sources[below(sources.length)]);
        const file = path.join(work, `${format}-${i}.${format}`);
        fs.writeFileSync(file, kinds[kindNames[i % kindNames.length]](source));
        files.push(file);
      }
      const started = Date.now();
      const outcomes = await readAll(files);
      counts[format] = { files: files.length, seconds: Math.round((Date.now() - started) / 1000) };
      for (const outcome of outcomes) counts[format][outcome] = (counts[format][outcome] || 0) + 1;
      console.log(JSON.stringify({ format, ...counts[format] }));
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
})();
