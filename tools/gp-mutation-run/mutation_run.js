#!/usr/bin/env node
// Damages copies of the Guitar Pro samples (bytes changed, cut short, inserted, swapped) and reads
// them all through the real reader page with kestrum-read, then counts the outcomes per format:
// read, refused with a message, ended by the reader (its time limit, its memory ceiling, or its
// renderer gone by itself), crashed (kestrum-read died) and hung (no answer long after the reader's
// own time limit; a watchdog ends it). It also watches the memory of kestrum-read's helper
// processes (the page's renderer among them) from their /proc status and reports the peak per file.
// Files that did not end in a plain answer, took long, or took much memory are kept for replay
// (kestrum-read FILE reads one again).
// Run by hand, not in CI; it takes a while:
//   node tools/gp-mutation-run/mutation_run.js build/bin/kestrum-read ../shared/gp-samples 600 [seed]
//        [--formats gp5,gpx] [--jobs 2] [--keep DIR] [--slow-ms 2000]
// A format's files depend only on the seed and the format, so formats can be run one at a time.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const options = { formats: 'gp3,gp4,gp5,gpx,gp', jobs: '1', keep: '', 'slow-ms': '2000' };
const positional = [];
for (let args = process.argv.slice(2); args.length > 0;) {
  const arg = args.shift();
  if (arg.startsWith('--') && arg.slice(2) in options && args.length > 0) options[arg.slice(2)] = args.shift();
  else positional.push(arg);
}
const [program, samples, perFormatText = '600', seedText = '18'] = positional;
if (!program || !samples) {
  console.error('usage: mutation_run.js KESTRUM_READ SAMPLES_DIR [FILES_PER_FORMAT] [SEED] ' +
                '[--formats gp3,gp4,gp5,gpx,gp] [--jobs N] [--keep DIR] [--slow-ms MS]');
  process.exit(2);
}
const perFormat = Number(perFormatText);
const formats = options.formats.split(',');
const jobs = Math.max(1, Number(options.jobs));
const slowMs = Number(options['slow-ms']);
const keepDir = options.keep || path.join(os.tmpdir(), `kestrum-mutation-kept-${seedText}`);
const kBatch = 100;
const kMemoryPollMs = 20;
const kMemoryGoalMb = 512;
// The reader's own limits (GuitarProReader): a page start of 20 s at most, then 10 s and 5 s per MB
// for the read. An answer this much later than those never comes.
const kStartLimitMs = 20000;
const kReadFloorMs = 10000;
const kReadPerMegabyteMs = 5000;
const kWatchdogMarginMs = 30000;

// A small seeded generator, so that a run can be repeated.
function generator(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 0x100000000;
  };
}
const seedOf = (format) => [...format].reduce((hash, c) => Math.imul(hash ^ c.charCodeAt(0), 16777619) >>> 0,
  (Number(seedText) >>> 0) ^ 2166136261);

function samplesOf(format) {
  const found = [];
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (path.extname(entry.name).slice(1).toLowerCase() === format) found.push(full);
  });
  walk(samples);
  return found.sort();
}

function damages(random) {
  const below = (n) => Math.floor(random() * n);
  return {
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
}

// The processes below pid, from the kernel's lists of each thread's children.
function descendantsOf(pid) {
  const found = [];
  const visit = (parent) => {
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${parent}/task`); } catch (e) { return; }
    for (const task of tasks) {
      let children = '';
      try { children = fs.readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8'); } catch (e) { continue; }
      for (const child of children.split(' ').filter(Boolean).map(Number)) {
        found.push(child);
        visit(child);
      }
    }
  };
  visit(pid);
  return found;
}

// Resident and peak memory of a process in MB, from its /proc status; null once it is gone.
function memoryOf(pid) {
  let status;
  try { status = fs.readFileSync(`/proc/${pid}/status`, 'utf8'); } catch (e) { return null; }
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1] || 0) / 1024;
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}

function outcomeOf(line) {
  if (!line.error) return 'read';
  if (line.ended) return line.ended;  // "time limit", "memory ceiling", "renderer ended"
  return 'refused';
}

// Reads a batch of files with one kestrum-read. Resolves with one record per file that was
// reached; a crash or hang ends the batch at the file in flight, which gets that outcome.
function readBatch(files) {
  return new Promise((resolve) => {
    const records = [];
    const child = spawn(program, files.map((file) => file.path),
      { env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
    let pending = '';
    let started = Date.now();
    let peakMb = 0;
    const hwmSeen = new Map();
    let hung = false;
    const deadline = (file) => started + kReadFloorMs + kReadPerMegabyteMs * file.bytes / (1 << 20) + kWatchdogMarginMs +
      (records.length === 0 ? kStartLimitMs : 0);

    const poll = setInterval(() => {
      for (const pid of descendantsOf(child.pid)) {
        const memory = memoryOf(pid);
        if (!memory) continue;
        peakMb = Math.max(peakMb, memory.rss);
        // A peak reached between two looks still shows in the high-water mark.
        if (memory.hwm > (hwmSeen.get(pid) || 0)) peakMb = Math.max(peakMb, memory.hwm);
        hwmSeen.set(pid, memory.hwm);
      }
      const file = files[records.length];
      if (file && Date.now() > deadline(file) && !hung) {
        hung = true;
        try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* already gone */ }
      }
    }, kMemoryPollMs);

    const finishFile = (outcome) => {
      const now = Date.now();
      records.push({ ...files[records.length], outcome, ms: now - started, peakMb: Math.round(peakMb) });
      started = now;
      peakMb = 0;
    };
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = JSON.parse(pending.slice(0, newline));
        pending = pending.slice(newline + 1);
        finishFile(outcomeOf(line));
      }
    });
    child.on('close', () => {
      clearInterval(poll);
      if (records.length < files.length) finishFile(hung ? 'hung' : 'crashed');
      // Helpers left behind by a killed kestrum-read go too.
      try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* all gone */ }
      resolve(records);
    });
  });
}

// Reads all files, jobs batches at a time; after a crash or hang the rest are read by a new one.
async function readAll(files) {
  const records = [];
  let next = 0;
  const worker = async () => {
    while (next < files.length) {
      let batch = files.slice(next, next + kBatch);
      next += batch.length;
      while (batch.length > 0) {
        const done = await readBatch(batch);
        records.push(...done);
        batch = batch.slice(done.length);
      }
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
  return records;
}

function keep(record) {
  return !['read', 'refused'].includes(record.outcome) || record.ms >= slowMs || record.peakMb > kMemoryGoalMb;
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrum-mutation-'));
  fs.mkdirSync(keepDir, { recursive: true });
  const manifest = path.join(keepDir, 'kept.jsonl');
  try {
    for (const format of formats) {
      const random = generator(seedOf(format));
      const below = (n) => Math.floor(random() * n);
      const kinds = damages(random);
      const kindNames = Object.keys(kinds);
      const sources = samplesOf(format);
      const files = [];
      for (let i = 0; i < perFormat; i++) {
        const source = sources[below(sources.length)];
        const kind = kindNames[i % kindNames.length];
        const damaged = kinds[kind](fs.readFileSync(source));
        const file = path.join(work, `${format}-${i}.${format}`);
        fs.writeFileSync(file, damaged);
        files.push({ path: file, index: i, kind, source: path.relative(samples, source), bytes: damaged.length });
      }
      const started = Date.now();
      const records = await readAll(files);
      const counts = { format, files: files.length, seconds: Math.round((Date.now() - started) / 1000) };
      for (const record of records) counts[record.outcome] = (counts[record.outcome] || 0) + 1;
      counts.slow = records.filter((record) => record.ms >= slowMs).length;
      counts.slowestMs = Math.max(...records.map((record) => record.ms));
      counts.peakMb = Math.max(...records.map((record) => record.peakMb));
      counts[`over${kMemoryGoalMb}Mb`] = records.filter((record) => record.peakMb > kMemoryGoalMb).length;
      const kept = records.filter(keep);
      for (const record of kept) {
        const name = `${format}-${seedText}-${record.index}-${record.outcome.replace(/ /g, '-')}.${format}`;
        fs.copyFileSync(record.path, path.join(keepDir, name));
        const { path: _, ...rest } = record;
        fs.appendFileSync(manifest, JSON.stringify({ file: name, format, seed: seedText, ...rest }) + '\n');
      }
      counts.kept = kept.length;
      console.log(JSON.stringify(counts));
    }
    console.log(JSON.stringify({ keptIn: keepDir }));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
})();
