// The reader page's kestrumRead, run in Node exactly as the page runs it: alphaTab's UMD build and
// reader.js as classic scripts on one global object. Fixtures are alphaTex exported to .gp by
// alphaTab's Gp7Exporter, so they go through the same Guitar Pro importer as real files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const repo = path.resolve(__dirname, '../..');
const pageDir = path.join(repo, 'assets/gp_reader');
const alphaTabFile = path.join(pageDir, 'node_modules/@coderline/alphatab/dist/alphaTab.min.js');
const samples = process.env.KESTRUM_GP_SAMPLES || path.resolve(repo, '../shared/gp-samples');

if (!fs.existsSync(alphaTabFile)) throw new Error(`${alphaTabFile} is missing: run scripts/setup`);
if (!fs.existsSync(samples)) throw new Error(`Guitar Pro samples not found at ${samples} (set KESTRUM_GP_SAMPLES)`);
vm.runInThisContext(fs.readFileSync(alphaTabFile, 'utf8'), { filename: alphaTabFile });
vm.runInThisContext(fs.readFileSync(path.join(pageDir, 'reader.js'), 'utf8'), { filename: 'reader.js' });

const kStandard = [64, 59, 55, 50, 45, 40];

function readBytes(bytes) {
  return globalThis.kestrumRead(Buffer.from(bytes).toString('base64'));
}

function readSample(name) {
  const record = readBytes(fs.readFileSync(path.join(samples, name)));
  assert.equal(record.error, undefined, `${name}: ${record.error}`);
  return record;
}

function gpOf(tex) {
  const settings = new alphaTab.Settings();
  const importer = new alphaTab.importer.AlphaTexImporter();
  importer.logErrors = false;
  importer.initFromString(tex, settings);
  return new alphaTab.exporter.Gp7Exporter().export(importer.readScore(), settings);
}

function readTex(tex) {
  const record = readBytes(gpOf(tex));
  assert.equal(record.error, undefined, record.error);
  return record;
}

// [timeMs, durationMs, string, fret, midi] per note.
const timeline = (track) => track.notes.map((n) => [n.timeMs, n.durationMs, n.string, n.fret, n.midi]);
const onsets = (track) => track.notes.map((n) => [n.timeMs, n.fret]);

test('numbers strings from the highest and sounds the capo, keeping frets relative to it', () => {
  const record = readTex(`\\title " Capo song " \\tempo 120
    \\track "Lead" \\capo 2 :4 0.1 3.2 5.6 12.1 {nh}
    \\track "Bass" \\tuning G2 D2 A1 E1 :4 0.1 0.4 2.4 r`);
  assert.equal(record.title, 'Capo song');
  assert.deepEqual(record.tracks.map((t) => [t.name, t.strings]), [['Lead', 6], ['Bass', 4]]);
  assert.deepEqual(timeline(record.tracks[0]), [
    [0, 500, 1, 0, 66], [500, 500, 2, 3, 64], [1000, 500, 6, 5, 47], [1500, 500, 1, 12, 78],
  ]);
  assert.deepEqual(timeline(record.tracks[1]), [[0, 500, 1, 0, 43], [500, 500, 4, 0, 28], [1000, 500, 4, 2, 30]]);

  const capo = readSample('generated/capo2.gp').tracks[0];
  assert.ok(capo.notes.length > 0);
  for (const note of capo.notes) assert.equal(note.midi, kStandard[note.string - 1] + 2 + note.fret);
});

test('takes left-hand fingers 1 to 4 and nothing else', () => {
  // alphaTex counts the thumb as finger 1.
  const notes = readTex('\\track "A" :8 1.1 1.1 {lf 1} 1.1 {lf 2} 1.1 {lf 3} 1.1 {lf 4} 1.1 {lf 5} r.4').tracks[0].notes;
  assert.deepEqual(notes.map((n) => n.finger), [undefined, undefined, 1, 2, 3, 4]);
  assert.ok(notes.every((n) => !('finger' in n) || n.finger !== undefined));

  for (const name of ['guitarpro4/fingering.gp4', 'guitarpro5/fingering.gp5', 'guitarpro6/fingering.gpx',
    'guitarpro7/fingering.gp']) {
    const fingers = new Set(readSample(`alphatab/${name}`).tracks.flatMap((t) => t.notes.map((n) => n.finger)));
    assert.deepEqual([...fingers].filter((f) => f !== undefined).sort(), [1, 2, 3, 4], name);
  }
});

test('follows tempo changes inside a bar, even when the file lists them out of order', () => {
  const record = readTex('\\tempo 120 \\track "A" :4 0.1 2.1 {tempo 60} 3.1 5.1 | 7.1.2 8.1.2');
  assert.deepEqual(onsets(record.tracks[0]), [[0, 0], [500, 2], [1500, 3], [2500, 5], [3500, 7], [5500, 8]]);
  assert.deepEqual(record.bars.map((b) => [b.startMs, b.endMs]), [[0, 3500], [3500, 7500]]);

  // Its first bar lists 120 at the start, 140 half way, then 120 at the start again.
  const wah = readSample('pyguitarpro/Wah-m.gp5');
  assert.deepEqual(wah.bars.map((b) => Math.round(b.endMs - b.startMs)), [1857, 1714, 1714]);
});

test('plays repeats and alternate endings as written out, bar after bar', () => {
  const record = readTex(`\\track "A" :2 1.1 1.1 | \\ro 2.1 2.1 | \\ae 1 \\rc 2 3.1 3.1 | \\ae 2 4.1 4.1 | 5.1.1`);
  const frets = record.tracks[0].notes.map((n) => n.fret);
  assert.deepEqual(frets, [1, 1, 2, 2, 3, 3, 2, 2, 4, 4, 5]);
  assert.deepEqual(record.tracks[0].notes.map((n) => n.timeMs), frets.map((_, i) => i * 1000));

  for (const [name, played] of [['pyguitarpro/Repeat.gp4', 21], ['alphatab/visual-tests/general/repeats.gp', 27]]) {
    const bars = readSample(name).bars;
    assert.equal(bars.length, played, name);
    bars.slice(1).forEach((bar, i) => assert.equal(bar.startMs, bars[i].endMs, `${name} bar ${i + 1}`));
  }
});

test('marks each named section on the bars where it is played, once per pass', () => {
  const named = (record) => record.markers.map((m) => [m.name, m.bar]);
  assert.deepEqual(named(readSample('alphatab/visual-tests/effects-and-annotations/markers.gp')),
    [['Intro', 0], ['Chorus', 2], ['Solo', 5], ['Outro', 8]]);
  assert.deepEqual(named(readTex(`\\track "A" \\section "Verse" \\ro :2 1.1 1.1 | \\rc 2 2.1 2.1 |
    \\section " End " 3.1 3.1`)), [['Verse', 0], ['Verse', 2], ['End', 4]]);
  // Its one marker has no name.
  assert.deepEqual(named(readSample('pyguitarpro/Unknown Chord Extension.gp5')), []);
  assert.deepEqual(named(readTex('\\track "A" :1 1.1 | 2.1')), []);
});

test('merges tied notes into the note they continue, but not into one from an earlier pass', () => {
  const chain = readTex('\\track "A" :4 5.1 -.1 -.1 (7.2 0.1) | (-.2 3.1).1');
  assert.deepEqual(timeline(chain.tracks[0]), [
    [0, 1500, 1, 5, 69], [1500, 500, 1, 0, 64], [1500, 2500, 2, 7, 66], [2000, 2000, 1, 3, 67],
  ]);

  // The tie into the repeated bar continues the note before it only on the first pass.
  const repeat = readTex('\\track "A" :2 r 5.1 | \\ro \\rc 2 -.1 r');
  assert.deepEqual(timeline(repeat.tracks[0]), [[1000, 2000, 1, 5, 69], [4000, 1000, 1, 5, 69]]);
});

test('keeps dead notes, named so, and leaves out rests, percussion and staves without strings', () => {
  const record = readTex(`\\track "Gtr" :4 x.1 0.1 r (x.2 2.3)
    \\track "Piano" \\instrument acousticgrandpiano :4 C4 D4 E4 F4
    \\track "Drums" \\instrument percussion \\articulation defaults :4 (KickHit HiHatClosed) 35 36 42`);
  assert.deepEqual(record.tracks.map((t) => t.name), ['Gtr']);
  assert.deepEqual(record.tracks[0].notes.map((n) => [n.timeMs, n.string, n.fret, n.techniques]),
    [[0, 1, 0, ['dead']], [500, 1, 0, []], [1500, 2, 0, ['dead']], [1500, 3, 2, []]]);

  const dead = readSample('alphatab/guitarpro3/dead.gp3').tracks;
  assert.ok(dead.length === 1 && dead[0].notes.length > 0);
  assert.ok(dead[0].notes.every((n) => n.techniques.includes('dead')));
  assert.deepEqual(readSample('alphatab/guitarpro5/percussion-all.gp5').tracks, []);
  const empty = readSample('alphatab/guitarpro5/bass-tuning.gp5').tracks;
  assert.deepEqual(empty.map((t) => [t.strings, t.notes.length]), [[6, 0], [6, 0], [4, 0], [6, 0]]);
});

test('merges the voices of a staff into one list in time order', () => {
  const record = readTex('\\track "A" \\voice :4 0.1 2.1 3.1 5.1 \\voice :2 3.6 5.6');
  assert.equal(record.tracks.length, 1);
  assert.deepEqual(onsets(record.tracks[0]), [[0, 0], [0, 3], [500, 2], [1000, 3], [1000, 5], [1500, 5]]);

  // Where two voices meet on one string the first voice's note sounds, and an exact repeat once.
  const voices = readSample('pyguitarpro/Voices.gp5').tracks[0];
  assert.equal(voices.notes.length, 15);
  const at = (ms) => voices.notes.filter((n) => n.timeMs === ms).map((n) => [n.string, n.fret]);
  assert.deepEqual([at(0), at(750), at(1500), at(5500)], [[[6, 1]], [[6, 6]], [[6, 4]], [[4, 5], [5, 5], [6, 3]]]);
});

test('moves the song later for grace notes before its first beat, and applies triplet feel', () => {
  const grace = readTex('\\track "A" :4 0.1 {gr} 2.1 3.1 3.1 3.1 | 5.1.1');
  assert.deepEqual(timeline(grace.tracks[0]).slice(0, 2), [[0, 62.5, 1, 0, 64], [62.5, 500, 1, 2, 66]]);
  assert.deepEqual(grace.bars.map((b) => [b.startMs, b.endMs]), [[0, 2062.5], [2062.5, 4062.5]]);

  const swing = readTex('\\tf triplet-8th \\track "A" :8 0.1 2.1 0.1 2.1 0.1 2.1 0.1 2.1');
  assert.deepEqual(onsets(swing.tracks[0]).slice(0, 3), [[0, 0], [333.333, 2], [500, 0]]);
});

test('gives the same notes for the same song in gp5, gpx and gp', () => {
  const [gp5, gpx, gp] = ['guitarpro5/serenade.gp5', 'guitarpro6/serenade.gpx', 'guitarpro7/serenade.gp']
    .map((name) => readSample(`alphatab/${name}`));
  assert.equal(gp5.title, 'Serenade to a Dream');
  assert.deepEqual(gp5.tracks.map((t) => t.name), ['Lead', 'Rhythm', 'Bass', 'Keyboard']);
  assert.ok(gp5.tracks.every((t) => t.notes.length > 0));
  // gp5 stores the late slow-down on the first beat of its bar, gpx and gp five sixths into it: the
  // times agree up to that bar and the notes all the way.
  const played = (record) => record.tracks.map((t) => t.notes.map((n) => [n.string, n.fret, n.midi, n.finger]));
  const slowDown = gp5.bars.findIndex((bar, i) => bar.endMs !== gpx.bars[i].endMs);
  const before = (record) => record.tracks.map((t) => timeline(t).filter(([timeMs]) => timeMs < gp5.bars[slowDown].startMs));
  assert.ok(slowDown > gp5.bars.length * 0.8, `${slowDown} of ${gp5.bars.length}`);
  for (const other of [gpx, gp]) {
    assert.deepEqual(played(other), played(gp5));
    assert.deepEqual(before(other), before(gp5));
    assert.deepEqual(other.bars.slice(0, slowDown), gp5.bars.slice(0, slowDown));
  }
  assert.deepEqual(gp.tracks.map(timeline), gpx.tracks.map(timeline));
});

test('reads a title stored in the Windows-1252 code page', () => {
  // Node decodes windows-1252 as Latin-1, so its dash (0x96) comes out differently from the browser's.
  assert.match(readSample('generated/cp1252-title.gp5').title, /^Für Elise [\u2013\x96] Größe$/);
});

test('answers unreadable input with an error of its own instead of throwing', () => {
  const canon = fs.readFileSync(path.join(samples, 'alphatab/guitarpro5/canon.gp5'));
  const notReadable = 'That file is damaged or is not a Guitar Pro file.';
  const cases = [
    ['text file', Buffer.from('just some words, nothing more').toString('base64'), notReadable],
    ['zip file', fs.readFileSync(path.join(samples, 'alphatab/guitarpro7/serenade.gp')).subarray(0, 3000).toString('base64'), notReadable],
    ['cut-off gp5', canon.subarray(0, 4000).toString('base64'), notReadable],
    ['no bytes', '', 'That file is empty.'],
    ['not Base64', '%%%', 'Could not read that Guitar Pro file.'],
    ['not a text', 42, 'Could not read that Guitar Pro file.'],
    ['nothing', undefined, 'Could not read that Guitar Pro file.'],
  ];
  for (const [what, input, message] of cases) {
    assert.deepEqual(globalThis.kestrumRead(input), { error: message }, what);
  }
  const byteCases = [
    ['no bytes', new Uint8Array(0), 'That file is empty.'],
    ['Base64 text', canon.toString('base64'), 'Could not read that Guitar Pro file.'],
    ['nothing', undefined, 'Could not read that Guitar Pro file.'],
  ];
  for (const [what, input, message] of byteCases) {
    assert.deepEqual(globalThis.kestrumReadBytes(input), { error: message }, what);
  }
});

test('reads bytes handed over whole as it reads their Base64 text', () => {
  for (const name of ['alphatab/guitarpro5/canon.gp5', 'alphatab/guitarpro6/serenade.gpx', 'alphatab/guitarpro7/serenade.gp']) {
    const bytes = fs.readFileSync(path.join(samples, name));
    assert.deepEqual(globalThis.kestrumReadBytes(new Uint8Array(bytes)), readBytes(bytes), name);
  }
});

// alphaTab reads alphaTex and MusicXML too, but only as text, and a large file of any kind would be
// tried as such before it is refused.
test('reads Guitar Pro files only', () => {
  const musicXml = '<?xml version="1.0"?><score-partwise version="3.1"><part-list><score-part id="P1">' +
    '<part-name>Lead</part-name></score-part></part-list><part id="P1"><measure number="1"><note><pitch>' +
    '<step>E</step><octave>4</octave></pitch><duration>4</duration></note></measure></part></score-partwise>';
  for (const [what, text] of [['alphaTex', "\\title 'Riff' . 3.3 5.3 7.3 | 5.4.2"], ['MusicXML', musicXml]]) {
    assert.deepEqual(readBytes(Buffer.from(text)), { error: 'That file is damaged or is not a Guitar Pro file.' }, what);
  }
});

// Every Guitar Pro file among the samples, with its full path.
function sampleFiles() {
  const files = [];
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (/\.(gp|gp3|gp4|gp5|gpx)$/.test(entry.name)) files.push(full);
  });
  walk(samples);
  return files;
}

test('reads every sample file into a well-formed record', () => {
  const files = sampleFiles();
  assert.ok(files.length > 300, `only ${files.length} samples`);
  for (const file of files) {
    const name = path.relative(samples, file);
    const record = readSample(name);
    assert.equal(typeof record.title, 'string', name);
    assert.ok(record.tempoBpm > 0, name);
    record.bars.forEach((bar, i) => {
      assert.ok(bar.endMs > bar.startMs && bar.beats > 0, `${name} bar ${i}`);
      if (i > 0) assert.equal(bar.startMs, record.bars[i - 1].endMs, `${name} bar ${i}`);
    });
    record.markers.forEach((marker, i) => {
      assert.ok(typeof marker.name === 'string' && marker.name.length > 0, `${name} marker ${i}`);
      assert.ok(marker.bar >= 0 && marker.bar < record.bars.length, `${name} marker ${i}`);
      if (i > 0) assert.ok(marker.bar > record.markers[i - 1].bar, `${name} marker ${i}`);
    });
    for (const track of record.tracks) {
      assert.ok(typeof track.name === 'string' && track.strings > 0, name);
      const sounding = new Set(track.notes.map((n) => `${n.timeMs}:${n.string}`));
      assert.equal(sounding.size, track.notes.length, `${name} ${track.name}: two notes on one string at once`);
      track.notes.forEach((note, i) => {
        const where = `${name} ${track.name} note ${i}`;
        assert.ok(note.string >= 1 && note.string <= track.strings, where);
        assert.ok(note.fret >= 0 && note.midi >= 0 && note.midi <= 127 && note.durationMs >= 0, where);
        assert.ok(note.timeMs >= 0 && (i === 0 || note.timeMs >= track.notes[i - 1].timeMs), where);
        assert.ok(note.finger === undefined || [1, 2, 3, 4].includes(note.finger), where);
      });
    }
  }
});

// [timeMs, durationMs, key] per band note.
const heard = (bandTrack) => bandTrack.notes.map((n) => [n.timeMs, n.durationMs, n.key]);

test('exports every track for the band, percussion included, on the parts\' timeline', () => {
  const canon = readSample('alphatab/guitarpro5/canon.gp5');
  assert.deepEqual(canon.band.map((t) => [t.name, t.percussion, t.notes.length]), [
    ['Guitar Player', false, 1481], ['Low Bassy Sound', false, 34], ['High Soundy Thing', false, 882],
    ['Second Guitar', false, 1381], ['Drums', true, 2174], ['Harmonizer', false, 650],
    ['The clean guitar', false, 1379], ['Track 8', false, 1278], ['Percussion', true, 821],
  ]);
  assert.deepEqual(canon.tracks.map((t) => t.bandTrack), [0, 1, 2, 3, 5, 6, 7]);
  for (const track of canon.band) {
    assert.ok(track.program >= 0 && track.program <= 127 && track.volume >= 0 && track.volume <= 127, track.name);
    assert.ok(track.notes.every((n, i) => n.velocity >= 1 && n.velocity <= 127 && n.durationMs > 0 &&
      (i === 0 || n.timeMs >= track.notes[i - 1].timeMs)), track.name);
  }
  assert.deepEqual(canon.band.filter((t) => t.percussion).map((t) => t.channel), [9, 9]);

  const drums = readSample('alphatab/visual-tests/special-tracks/drum-tabs.gp');
  assert.deepEqual(drums.tracks, []);
  assert.deepEqual(drums.band.map((t) => [t.name, t.percussion, t.notes.length]), [['Drumkit', true, 94]]);

  const tex = readTex(`\\track "A" :2 1.1 1.1 | \\ro 2.1 2.1 | \\ae 1 \\rc 2 3.1 3.1 | \\ae 2 4.1 4.1 | 5.1.1
    \\track "Drums" \\instrument percussion \\articulation defaults :4 (KickHit HiHatClosed) 35 36 42`);
  assert.deepEqual(tex.band.map((t) => [t.name, t.percussion]), [['A', false], ['Drums', true]]);
  // Repeats are played out exactly as for the part the player plays.
  assert.deepEqual(heard(tex.band[tex.tracks[0].bandTrack]), timeline(tex.tracks[0]).map(([t, d, , , midi]) => [t, d, midi]));
  assert.deepEqual(heard(tex.band[1]), [[0, 500, 35], [0, 500, 42], [500, 500, 35], [1000, 500, 36], [1500, 500, 42]]);
  for (const name of ['alphatab/visual-tests/general/alternate-endings.gp', 'alphatab/guitarpro5/repeat-close-alternate-endings.gp5']) {
    const record = readSample(name);
    assert.deepEqual(heard(record.band[record.tracks[0].bandTrack]).map(([t, , key]) => [t, key]),
      record.tracks[0].notes.map((n) => [n.timeMs, n.midi]), name);
  }
});

test('plays ties, grace notes, dead notes and let-ring for the band as they sound', () => {
  const record = readTex('\\tempo 120 \\track "A" :4 5.1 -.1 x.1 0.1 {gr} 2.1 | 3.1 {lr} 5.2 r r');
  assert.deepEqual(heard(record.band[0]), [
    [0, 1000, 69],       // tied over two beats: one note
    [1000, 31.25, 64],   // dead note: a short muted hit
    [1437.5, 62.5, 64],  // grace note just before its beat
    [1500, 500, 66],
    [2000, 1000, 67],    // let ring over the next beat on another string
    [2500, 500, 64],
  ]);
});

test('bends and slides turn the band track\'s pitch wheel as alphaTab plays them', () => {
  // A full-tone bend over the first beat, an unbent note on the same fret, a shift slide two frets up.
  const [track] = readTex('\\tempo 120 \\track "A" :4 3.3{b (0 4)} 3.3 5.3{sl} 7.3 r').band;
  assert.equal(track.bendRange, 16);  // semitones: 512 a semitone from the rest at 8192
  const wheelAt = (ms) => track.bends.filter((b) => b.timeMs <= ms).reduce((_, b) => b.value, 8192);
  assert.deepEqual([0, 250, 458.333, 500, 1000, 1270, 1500].map(wheelAt), [8192, 8704, 9131, 8192, 8192, 8192, 9216]);
  // Only changes, in time order.
  assert.ok(track.bends.every((b, i) => i === 0 || (b.timeMs > track.bends[i - 1].timeMs &&
    b.value !== track.bends[i - 1].value)));
  assert.ok(readSample('alphatab/guitarpro5/bends.gp5').band[0].bends.length > 0);
});

test('gives each track its tuning from string 1 and its capo, and says when the file calls it a bass', () => {
  const serenade = readSample('alphatab/guitarpro7/serenade.gp');
  assert.deepEqual(serenade.tracks.map((t) => [t.name, t.tuning, t.capo, t.bass]), [
    ['Lead', [62, 57, 53, 48, 43, 38], 0, false], ['Rhythm', [62, 57, 53, 48, 43, 38], 0, false],
    ['Bass', [41, 36, 31, 26], 0, true], ['Keyboard', [62, 57, 53, 48, 43, 38], 0, false],
  ]);
  // The B string's fret 3 sounds a whole step below standard's D4.
  const lead = serenade.tracks[0].notes.find((n) => n.string === 2 && n.fret === 3);
  assert.equal(lead.midi, 60);
  const capo = readSample('generated/capo2.gp').tracks[0];
  assert.deepEqual([capo.tuning, capo.capo], [kStandard, 2]);
  const funky = readSample('pyguitarpro/001_Funky_Guy.gp5').tracks.find((t) => t.name === 'Electric Bass');
  assert.deepEqual([funky.strings, funky.tuning, funky.bass], [5, [43, 38, 33, 28, 23], true]);
});

test('names how each note is played and sounds it as struck', () => {
  const record = readTex(`\\tempo 120 \\track "A" :4 7.3{b (0 4)} 7.3{b (4 0)} 5.3{ss} 7.3 |
    5.2{h} 7.2 7.2{h} 5.2 | 5.3{v} 5.3{pm} 12.1{nh} 5.1{ah 12} | 3.3{x} 5.3{g} 5.3{ac} 5.3{tp 8} |
    5.3{lr} 5.3{tt} 5.3{sl} 7.3{sib}`);
  const said = record.tracks[0].notes.map(({ timeMs, durationMs, finger, ...rest }) => rest);
  const plain = (string, fret, midi) => ({ string, fret, midi, techniques: [] });
  const on = (fret, technique, midi = 55 + fret) => ({ string: 3, fret, midi, techniques: [technique] });
  assert.deepEqual(said, [
    { ...on(7, 'bend'), bendPoints: [[0, 0], [60, 4]] },
    { ...on(7, 'bend', 64), bendPoints: [[0, 4], [60, 0]] },  // pre-bent a whole step: sounds bent
    { ...on(5, 'slide'), slideOut: 'shift' },
    plain(3, 7, 62),
    plain(2, 5, 64),
    { string: 2, fret: 7, midi: 66, techniques: ['hammer'] },  // named on the note hammered on
    plain(2, 7, 66),
    { string: 2, fret: 5, midi: 64, techniques: ['pull'] },
    on(5, 'vibrato'),
    on(5, 'palmMute'),
    { string: 1, fret: 12, midi: 76, techniques: ['harmonic'], harmonic: 'natural', harmonicFret: 12 },
    { string: 1, fret: 5, midi: 81, techniques: ['harmonic'], harmonic: 'artificial', harmonicFret: 12 },
    on(3, 'dead'),
    on(5, 'ghost'),
    on(5, 'accent'),
    on(5, 'tremolo'),
    on(5, 'letRing'),
    on(5, 'tap'),
    { ...on(5, 'slide'), slideOut: 'legato' },
    { ...on(7, 'slide'), slideIn: 'fromBelow' },
  ]);
});

test('joins what a tied note adds to the note it continues', () => {
  const record = readTex('\\tempo 120 \\track "A" :4 7.3{b (0 4)} -.3{b (4 0)} 5.2{v} -.2{pm} | 5.3 -.3{b (0 2)} 5.1 r');
  assert.deepEqual(record.tracks[0].notes.map(({ timeMs, durationMs, techniques, bendPoints }) =>
    [timeMs, durationMs, techniques, bendPoints]), [
    [0, 1000, ['bend'], [[0, 0], [30, 4], [30, 4], [60, 0]]],  // a bend and its release
    [1000, 1000, ['vibrato', 'palmMute'], undefined],
    [2000, 1000, ['bend'], [[0, 0], [30, 0], [30, 0], [60, 2]]],  // bent only once tied on
    [3000, 500, [], undefined],
  ]);
});

// What alphaTab's own model says of one note, in the record's words, straight from its properties.
function modelNames(note) {
  const m = alphaTab.model;
  const names = [];
  if (note.bendPoints && note.bendPoints.length > 0 && note.bendType !== m.BendType.None) names.push('bend');
  if (note.slideInType !== m.SlideInType.None || note.slideOutType !== m.SlideOutType.None) names.push('slide');
  if (note.hammerPullOrigin) names.push(note.fret < note.hammerPullOrigin.fret ? 'pull' : 'hammer');
  if (note.vibrato !== m.VibratoType.None || note.beat.vibrato !== m.VibratoType.None) names.push('vibrato');
  if (note.isPalmMute) names.push('palmMute');
  if (note.isLetRing) names.push('letRing');
  if (note.harmonicType !== m.HarmonicType.None) names.push('harmonic');
  if (note.isDead) names.push('dead');
  if (note.beat.tap || note.isLeftHandTapped) names.push('tap');
  if (note.isGhost) names.push('ghost');
  if (note.accentuated === m.AccentuationType.Normal || note.accentuated === m.AccentuationType.Heavy) names.push('accent');
  if (note.beat.isTremolo) names.push('tremolo');
  return names;
}

const kTechniqueOrder = ['bend', 'slide', 'hammer', 'pull', 'vibrato', 'palmMute', 'letRing', 'harmonic', 'dead', 'tap',
  'ghost', 'accent', 'tremolo'];

// What the model says of a note and of it joined with each further note of its tie chain, as
// signatures [fret, names, bend points, harmonic fret]. Notes tied on go on sounding the first:
// their bend, vibrato, palm mute and let ring join its names, and a bend they add reshapes its
// points ("joined" in place of the points).
function modelSays(note) {
  const names = modelNames(note);
  const bend = names.includes('bend') ? note.bendPoints.map((p) => [p.offset, p.value]) : undefined;
  const harmonic = names.includes('harmonic') ? note.harmonicValue : undefined;
  const says = [JSON.stringify([note.fret, names, bend, harmonic])];
  let joined = bend;
  for (let tied = note.tieDestination; tied; tied = tied.tieDestination) {
    const more = modelNames(tied).filter((n) => ['bend', 'vibrato', 'palmMute', 'letRing'].includes(n));
    for (const n of more) if (!names.includes(n)) names.push(n);
    names.sort((a, b) => kTechniqueOrder.indexOf(a) - kTechniqueOrder.indexOf(b));
    if (more.includes('bend')) joined = 'joined';
    says.push(JSON.stringify([note.fret, names, joined, harmonic]));
  }
  return says;
}

test('reads every sample file with the tuning, capo and techniques of alphaTab\'s own model', () => {
  const files = sampleFiles();
  let techniqueNotes = 0;
  for (const file of files) {
    const name = path.relative(samples, file);
    const record = readSample(name);
    const settings = new alphaTab.Settings();
    settings.core.logLevel = alphaTab.LogLevel.None;
    const score = alphaTab.importer.ScoreLoader.loadScoreFromBytes(fs.readFileSync(file), settings);
    // The record's tracks without notes are left out; the rest come in score order, one per stringed staff.
    const staves = score.tracks.filter((t) => !t.isPercussion)
      .flatMap((t) => t.staves.filter((s) => !s.isPercussion && s.tuning.length > 0));
    const byTrack = new Map();
    for (const staff of staves) {
      if (!byTrack.has(staff.track.index)) byTrack.set(staff.track.index, []);
      byTrack.get(staff.track.index).push(staff);
    }
    const used = new Map();
    for (const track of record.tracks) {
      const list = byTrack.get(track.bandTrack) || [];
      const staff = list[used.get(track.bandTrack) || 0];
      used.set(track.bandTrack, (used.get(track.bandTrack) || 0) + 1);
      const where = `${name} ${track.name}`;
      assert.ok(staff, where);
      assert.deepEqual([track.tuning, track.capo], [staff.tuning, staff.capo], where);
      // Every note the record has, at its string, is one the model has there; repeats and merged
      // voices change how often, never what.
      const model = new Map();
      for (const bar of staff.bars) for (const voice of bar.voices) for (const beat of voice.beats) {
        for (const note of beat.notes) {
          if (note.fret < 0) continue;
          const string = staff.tuning.length - note.string + 1;
          if (!model.has(string)) model.set(string, new Set());
          for (const says of modelSays(note)) model.get(string).add(says);
        }
      }
      for (const note of track.notes) {
        const says = JSON.stringify([note.fret, note.techniques, note.bendPoints, note.harmonicFret]);
        const joined = JSON.stringify([note.fret, note.techniques, 'joined', note.harmonicFret]);
        const known = model.get(note.string) || new Set();
        assert.ok(known.has(says) || (note.bendPoints && known.has(joined)), `${where}: ${says} on string ${note.string}`);
        if (note.techniques.length > 0) techniqueNotes++;
      }
    }
  }
  assert.ok(techniqueNotes > 1000, `${techniqueNotes} notes with techniques`);
});
