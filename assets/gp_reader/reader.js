// Turns a Guitar Pro file into the score record Kestrum reads: the title, the tempo, the bars as
// played, and for every stringed staff its notes in song time, string 1 being the highest string.
// A classic script over alphaTab's UMD build; it defines the globals kestrumRead and kestrumReadBytes and never throws.
(function (global) {
  'use strict';

  const alphaTab = global.alphaTab;
  const kTicksPerQuarter = 960;
  const kNotReadable = 'That file is damaged or is not a Guitar Pro file.';
  const kEmpty = 'That file is empty.';
  const kUnreadable = 'Could not read that Guitar Pro file.';
  // gp3 to gp5 store texts in the writer's code page; most were written on Windows in Western Europe.
  const kLegacyEncoding = 'windows-1252';

  class ReaderError extends Error {}

  function bytesOf(base64Text) {
    if (typeof base64Text !== 'string') throw new ReaderError(kUnreadable);
    let binary;
    try {
      binary = atob(base64Text);
    } catch (e) {
      throw new ReaderError(kUnreadable);
    }
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Only the Guitar Pro importers: the others (MusicXML, Capella, alphaTex) read whatever they are
  // given as text, which for a large damaged or foreign file takes seconds and gigabytes to refuse.
  if (alphaTab) {
    const allImporters = alphaTab.Environment.buildImporters;
    alphaTab.Environment.buildImporters = () => allImporters().filter((importer) => importer.name.startsWith('Guitar Pro'));
  }

  function loadScore(bytes, encoding) {
    // alphaTab's warnings about odd content would only fill the console.
    alphaTab.Logger.logLevel = alphaTab.LogLevel.None;
    const settings = new alphaTab.Settings();
    settings.core.logLevel = alphaTab.LogLevel.None;
    if (encoding) settings.importer.encoding = encoding;
    try {
      return { score: alphaTab.importer.ScoreLoader.loadScoreFromBytes(bytes, settings), settings };
    } catch (e) {
      // alphaTab's own messages ("No compatible importer found for file") mean nothing to a player, and
      // a cut-off file and a file of another kind fail alike: both run out of data.
      throw new ReaderError(kNotReadable);
    }
  }

  function hasBrokenText(score) {
    const broken = (text) => typeof text === 'string' && text.indexOf('\uFFFD') >= 0;
    return broken(score.title) || score.tracks.some((track) => broken(track.name));
  }

  // Collects what song time needs from the MIDI generator and ignores the rest.
  function tempoCollector() {
    const collector = { tempos: [], tickShift: 0 };
    const ignore = () => {};
    for (const name of ['addTimeSignature', 'addRest', 'addNote', 'addControlChange', 'addProgramChange',
      'addNoteBend', 'addBend', 'finishTrack']) {
      collector[name] = ignore;
    }
    collector.addTempo = (tick, bpm) => collector.tempos.push({ tick, bpm });
    collector.addTickShift = (shift) => { collector.tickShift = shift; };
    return collector;
  }

  // Converts score ticks to ms through the tempo map. gp3 to gp5 list a bar's tempo changes out of
  // order, so the events are stably sorted by tick and the last one at a tick wins. Grace notes before
  // the first beat have negative ticks; the tick shift moves the whole song after them.
  function songClock(tempos, tickShift, firstBpm) {
    const sorted = tempos.map((event, order) => ({ tick: event.tick + tickShift, bpm: event.bpm, order }))
      .sort((a, b) => a.tick - b.tick || a.order - b.order);
    const steps = [];
    for (const event of sorted) {
      if (!(event.bpm > 0)) continue;
      const last = steps[steps.length - 1];
      if (last && last.tick === event.tick) last.bpm = event.bpm;
      else steps.push({ tick: event.tick, bpm: event.bpm });
    }
    // The opening tempo holds from the very start, grace notes before the first beat included.
    if (steps.length > 0 && steps[0].tick <= tickShift) steps[0].tick = 0;
    else steps.unshift({ tick: 0, bpm: firstBpm > 0 ? firstBpm : 120 });
    let ms = 0;
    for (let i = 0; i < steps.length; i++) {
      steps[i].ms = ms;
      if (i + 1 < steps.length) ms += msOfTicks(steps[i + 1].tick - steps[i].tick, steps[i].bpm);
    }
    return (scoreTick) => {
      const tick = scoreTick + tickShift;
      let lo = 0;
      let hi = steps.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (steps[mid].tick <= tick) lo = mid;
        else hi = mid - 1;
      }
      const step = steps[lo];
      return step.ms + msOfTicks(tick - step.tick, step.bpm);
    };
  }

  function msOfTicks(ticks, bpm) {
    return (ticks * 60000) / (bpm * kTicksPerQuarter);
  }

  // The bar whose beats sound in this bar: simile marks repeat the bar or two bars before.
  function playbackBar(bar) {
    const SimileMark = alphaTab.model.SimileMark;
    if (bar.simileMark === SimileMark.Simple && bar.previousBar) return playbackBar(bar.previousBar);
    if ((bar.simileMark === SimileMark.FirstOfDouble || bar.simileMark === SimileMark.SecondOfDouble) &&
        bar.previousBar && bar.previousBar.previousBar) {
      return playbackBar(bar.previousBar.previousBar);
    }
    return bar;
  }

  function playableStaves(score) {
    const staves = [];
    for (const track of score.tracks) {
      const stringed = track.staves.filter((staff) => !staff.isPercussion && staff.tuning.length > 0);
      if (track.isPercussion) continue;
      stringed.forEach((staff, i) => {
        const name = stringed.length > 1 ? `${track.name.trim()} ${i + 1}`.trim() : track.name.trim();
        staves.push({ staff, name });
      });
    }
    return staves;
  }

  // The order in which a note's techniques are listed.
  const kTechniqueOrder = ['bend', 'slide', 'hammer', 'pull', 'vibrato', 'palmMute', 'letRing', 'harmonic', 'dead',
    'tap', 'ghost', 'accent', 'tremolo'];
  // What the record calls each of alphaTab's slide, harmonic and bend kinds.
  const kSlideIn = { 1: 'fromBelow', 2: 'fromAbove' };
  const kSlideOut = { 1: 'shift', 2: 'legato', 3: 'outUp', 4: 'outDown', 5: 'pickSlideDown', 6: 'pickSlideUp' };
  const kHarmonic = { 1: 'natural', 2: 'artificial', 3: 'pinch', 4: 'tap', 5: 'semi', 6: 'feedback' };

  // How the note is played, in the record's words; a plain note gives an empty list and no other key.
  // A hammer-on or pull-off is named on the note it sounds, from the fret of the note it leaves.
  function techniquesOf(note) {
    const beat = note.beat;
    const names = [];
    const details = {};
    if (note.hasBend && note.bendPoints && note.bendPoints.length > 0) {
      names.push('bend');
      details.bendPoints = note.bendPoints.map((p) => [p.offset, p.value]);
    }
    if (kSlideIn[note.slideInType] || kSlideOut[note.slideOutType]) {
      names.push('slide');
      if (kSlideIn[note.slideInType]) details.slideIn = kSlideIn[note.slideInType];
      if (kSlideOut[note.slideOutType]) details.slideOut = kSlideOut[note.slideOutType];
    }
    const origin = note.isHammerPullDestination ? note.hammerPullOrigin : null;
    if (origin) names.push(note.fret < origin.fret ? 'pull' : 'hammer');
    if (note.vibrato !== alphaTab.model.VibratoType.None || beat.vibrato !== alphaTab.model.VibratoType.None) {
      names.push('vibrato');
    }
    if (note.isPalmMute) names.push('palmMute');
    if (note.isLetRing) names.push('letRing');
    if (kHarmonic[note.harmonicType]) {
      names.push('harmonic');
      details.harmonic = kHarmonic[note.harmonicType];
      details.harmonicFret = note.harmonicValue;
    }
    if (note.isDead) names.push('dead');
    if (beat.tap || note.isLeftHandTapped) names.push('tap');
    if (note.isGhost) names.push('ghost');
    if (note.accentuated === alphaTab.model.AccentuationType.Normal ||
        note.accentuated === alphaTab.model.AccentuationType.Heavy) {
      names.push('accent');
    }
    if (beat.isTremolo) names.push('tremolo');
    return { names, details };
  }

  // A tied note goes on playing the note it continues: what it adds (a release or hold of the bend,
  // vibrato, palm mute, let ring) joins that note, its bend points placed on the joined length.
  function continueTechniques(entry, tied, endTick) {
    const own = entry.techniques;
    for (const name of tied.names) {
      if (['bend', 'vibrato', 'palmMute', 'letRing'].includes(name) && !own.names.includes(name)) own.names.push(name);
    }
    own.names.sort((a, b) => kTechniqueOrder.indexOf(a) - kTechniqueOrder.indexOf(b));
    if (!tied.details.bendPoints) return;
    const before = entry.endTick - entry.startTick;
    const total = endTick - entry.startTick;
    if (!(total > 0)) return;
    const at = (ticks) => Math.round((ticks / total) * 60);
    const points = (own.details.bendPoints || [[0, tied.details.bendPoints[0][1]], [60, tied.details.bendPoints[0][1]]])
      .map(([position, value]) => [at((position / 60) * before), value]);
    for (const [position, value] of tied.details.bendPoints) {
      points.push([at(before + (position / 60) * (total - before)), value]);
    }
    own.details.bendPoints = points;
  }

  // The pitch that sounds when the note is struck: a harmonic at its harmonic, a pre-bent string
  // bent (quarter tones to the nearest semitone).
  function attackMidi(note) {
    const preBend = note.hasBend && note.bendPoints && note.bendPoints.length > 0 ? note.bendPoints[0].value : 0;
    return note.calculateRealValue(false, true) + Math.round(preBend / 2);
  }

  function fingerOf(note) {
    const finger = note.leftHandFinger;
    return finger >= 1 && finger <= 4 ? finger : undefined;
  }

  // Every note of one staff as played, voices merged; tied notes grow the note they continue.
  function staffNotes(staff, playedBars, lookup, clock) {
    const strings = staff.tuning.length;
    const notes = [];
    const latestOf = new Map(); // alphaTab note -> the note it sounds in, for ties
    for (const played of playedBars) {
      const index = played.masterBar.index;
      if (index >= staff.bars.length) continue;
      const bar = playbackBar(staff.bars[index]);
      for (const voice of bar.voices) {
        for (const beat of voice.beats) {
          if (beat.isRest || beat.notes.length === 0) continue;
          const range = lookup.getRelativeBeatPlaybackRange(beat);
          if (!range) continue;
          const startTick = played.start + range.startTick;
          const endTick = played.start + range.endTick;
          for (const note of beat.notes) {
            // Numbered notation can write pitches below the open string: no fret plays those.
            if (note.fret < 0) continue;
            const origin = note.isTieDestination && note.tieOrigin ? latestOf.get(note.tieOrigin) : undefined;
            // A tie only continues the note that has just sounded, not one from an earlier pass.
            if (origin && origin.endTick <= startTick + 1 && origin.endTick >= startTick - kTicksPerQuarter / 4) {
              continueTechniques(origin, techniquesOf(note), Math.max(origin.endTick, endTick));
              origin.endTick = Math.max(origin.endTick, endTick);
              latestOf.set(note, origin);
              continue;
            }
            const entry = {
              startTick,
              endTick,
              string: strings - note.string + 1,
              fret: note.fret,
              midi: attackMidi(note),
              finger: fingerOf(note),
              techniques: techniquesOf(note),
            };
            notes.push(entry);
            latestOf.set(note, entry);
          }
        }
      }
    }
    notes.sort((a, b) => a.startTick - b.startTick || a.string - b.string);
    return oneNotePerString(notes).map((entry) => {
      const timeMs = clock(entry.startTick);
      const note = {
        timeMs: roundMs(timeMs),
        durationMs: roundMs(clock(entry.endTick) - timeMs),
        string: entry.string,
        fret: entry.fret,
        midi: entry.midi,
      };
      if (entry.finger !== undefined) note.finger = entry.finger;
      note.techniques = entry.techniques.names;
      Object.assign(note, entry.techniques.details);
      return note;
    });
  }

  // A string sounds one note at a time: where voices meet on a string, the first voice's note stays.
  // The sort is stable and voices are walked in order, so that note comes first.
  function oneNotePerString(sorted) {
    return sorted.filter((entry, i) => i === 0 || entry.startTick !== sorted[i - 1].startTick ||
      entry.string !== sorted[i - 1].string);
  }

  // Every sounding note of every track as alphaTab's MIDI generator plays it (ties joined, grace
  // notes placed, dead notes cut short, let-ring held), with the track's first program and volume.
  function listenForTheBand(collector) {
    const heard = new Map();
    const trackOf = (index) => {
      if (!heard.has(index)) heard.set(index, { notes: [], bends: [] });
      return heard.get(index);
    };
    collector.addNote = (track, start, length, key, velocity) => {
      trackOf(track).notes.push({ start, length, key, velocity });
    };
    collector.addProgramChange = (track, tick, channel, program) => {
      if (trackOf(track).program === undefined) trackOf(track).program = program;
    };
    collector.addControlChange = (track, tick, channel, controller, value) => {
      if (controller === alphaTab.midi.ControllerType.VolumeCoarse && trackOf(track).volume === undefined) {
        trackOf(track).volume = value;
      }
      // The generator sets only one registered parameter: the pitch wheel's range in semitones.
      if (controller === alphaTab.midi.ControllerType.DataEntryCoarse && trackOf(track).bendRange === undefined) {
        trackOf(track).bendRange = value;
      }
    };
    // Bends, slides and vibrato. alphaTab bends each note on its own and sets every note's start; a
    // General MIDI channel has one pitch wheel, so the track's events become the channel's.
    collector.addNoteBend = (track, tick, channel, key, value) => trackOf(track).bends.push({ tick, value });
    collector.addBend = (track, tick, channel, value) => trackOf(track).bends.push({ tick, value });
    return heard;
  }

  // The pitch wheel's changes in time order. Of the events at one tick the last one generated wins:
  // a note that starts where a bend ends sets its own.
  function wheelChanges(bends, clock) {
    const kRest = 8192;
    const byTick = new Map();
    for (const b of bends) byTick.set(b.tick, Math.max(0, Math.min(16383, Math.round(b.value))));
    const changes = [];
    let last = kRest;
    for (const tick of [...byTick.keys()].sort((a, b) => a - b)) {
      const value = byTick.get(tick);
      if (value === last) continue;
      changes.push({ timeMs: roundMs(clock(tick)), value });
      last = value;
    }
    return changes;
  }

  // One entry per track of the score, in score order, so a playable part can name its own.
  function bandTracks(score, heard, clock) {
    return score.tracks.map((track) => {
      const sound = heard.get(track.index) || { notes: [], bends: [] };
      const notes = sound.notes.map((n) => {
        const timeMs = clock(n.start);
        return {
          timeMs: roundMs(timeMs),
          durationMs: roundMs(clock(n.start + n.length) - timeMs),
          key: n.key,
          velocity: Math.max(1, Math.min(127, n.velocity)),
        };
      }).filter((n) => n.key >= 0 && n.key <= 127 && n.durationMs > 0);
      notes.sort((a, b) => a.timeMs - b.timeMs || a.key - b.key);
      const channel = track.playbackInfo.primaryChannel;
      return {
        name: track.name.trim(),
        program: sound.program !== undefined ? sound.program : track.playbackInfo.program,
        channel,
        percussion: track.isPercussion || channel === 9,
        volume: sound.volume !== undefined ? Math.max(0, Math.min(127, sound.volume)) : 100,
        notes,
        bendRange: sound.bendRange !== undefined ? sound.bendRange : 2,
        bends: wheelChanges(sound.bends, clock),
      };
    });
  }

  function roundMs(ms) {
    return Math.round(ms * 1000) / 1000;
  }

  // The file's section markers ("Intro", "Chorus") on the bars as played: a repeated section is
  // marked on each of its passes. A marker without a name marks nothing the player could pick.
  function sectionMarkers(playedBars) {
    const markers = [];
    playedBars.forEach((played, bar) => {
      const section = played.masterBar.section;
      const name = section ? String(section.text || section.marker || '').trim() : '';
      if (name) markers.push({ name, bar });
    });
    return markers;
  }

  function scoreRecord(score, settings) {
    const collector = tempoCollector();
    const heard = listenForTheBand(collector);
    const generator = new alphaTab.midi.MidiFileGenerator(score, settings, collector);
    generator.generate();
    const lookup = generator.tickLookup;
    const clock = songClock(collector.tempos, collector.tickShift, score.tempo);
    const playedBars = lookup.masterBars;
    const bars = playedBars.map((played, i) => ({
      // The first bar also holds the grace notes that sound before its first beat.
      startMs: i === 0 ? 0 : roundMs(clock(played.start)),
      endMs: roundMs(clock(played.end)),
      beats: played.masterBar.timeSignatureNumerator,
    }));
    const tracks = playableStaves(score).map(({ staff, name }) => ({
      name,
      strings: staff.tuning.length,
      // Open strings from the highest, as alphaTab lists the tablature's lines; frets count from the capo.
      tuning: staff.tuning.slice(),
      capo: staff.capo,
      // A General MIDI bass sound (programs 32 to 39) is the file's word that the part is a bass.
      bass: staff.track.playbackInfo.program >= 32 && staff.track.playbackInfo.program <= 39,
      notes: staffNotes(staff, playedBars, lookup, clock),
      bandTrack: staff.track.index,
    }));
    const band = bandTracks(score, heard, clock);
    return { title: (score.title || '').trim(), tempoBpm: score.tempo, bars, markers: sectionMarkers(playedBars), tracks, band };
  }

  function read(bytes) {
    if (!(bytes instanceof Uint8Array)) throw new ReaderError(kUnreadable);
    if (bytes.length === 0) throw new ReaderError(kEmpty);
    let loaded = loadScore(bytes, null);
    if (hasBrokenText(loaded.score)) loaded = loadScore(bytes, kLegacyEncoding);
    return scoreRecord(loaded.score, loaded.settings);
  }

  function answer(readBytes) {
    try {
      if (!alphaTab) return { error: kUnreadable };
      return read(readBytes());
    } catch (e) {
      return { error: e instanceof ReaderError ? e.message : kUnreadable };
    }
  }

  global.kestrumRead = function kestrumRead(base64Text) {
    return answer(() => bytesOf(base64Text));
  };
  // The same read for a file already in the page as bytes: the program hands large files over in
  // pieces, and their Base64 text need never be whole.
  global.kestrumReadBytes = function kestrumReadBytes(bytes) {
    return answer(() => bytes);
  };
})(this);
