#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audio/pluck_detector.h"
#include "core/import/imported_score.h"
#include "core/music/practice_run.h"
#include "support/pluck_synth.h"

namespace kestrum {
namespace {

// The reader page's record of alphatab/guitarpro7/serenade.gp cut to its Lead part's first 6.4 s:
// written for a guitar tuned a whole step down (D G C F A D), B string fret 3 sounding C4.
constexpr char kSerenadeLead[] = R"json({"title":"Serenade to a Dream","tempoBpm":94,"bars":[{"startMs":0,"endMs":1914.894,"beats":6},
{"startMs":1914.894,"endMs":3829.787,"beats":6},
{"startMs":3829.787,"endMs":5744.681,"beats":6},
{"startMs":5744.681,"endMs":7659.574,"beats":6}],"tracks":[{"name":"Lead","strings":6,"tuning":[62,57,53,48,43,38],"capo":0,"bass":false,"notes":[{"timeMs":0,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":["letRing"]},
{"timeMs":319.149,"durationMs":159.574,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":478.723,"durationMs":159.574,"string":2,"fret":3,"midi":60,"techniques":[]},
{"timeMs":638.298,"durationMs":319.149,"string":1,"fret":0,"midi":62,"techniques":[]},
{"timeMs":957.447,"durationMs":319.149,"string":1,"fret":1,"midi":63,"techniques":[]},
{"timeMs":1276.596,"durationMs":106.383,"string":1,"fret":0,"midi":62,"techniques":[]},
{"timeMs":1382.979,"durationMs":106.383,"string":1,"fret":1,"midi":63,"techniques":["hammer"]},
{"timeMs":1489.362,"durationMs":106.383,"string":1,"fret":0,"midi":62,"techniques":["pull"]},
{"timeMs":1595.745,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":[]},
{"timeMs":1914.894,"durationMs":159.574,"string":2,"fret":1,"midi":58,"techniques":[]},
{"timeMs":2074.468,"durationMs":159.574,"string":2,"fret":3,"midi":60,"techniques":["hammer"]},
{"timeMs":2234.043,"durationMs":319.149,"string":1,"fret":0,"midi":62,"techniques":[]},
{"timeMs":2553.191,"durationMs":319.149,"string":2,"fret":1,"midi":58,"techniques":[]},
{"timeMs":2872.34,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":["letRing"]},
{"timeMs":3191.489,"durationMs":319.149,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":3510.638,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":[]},
{"timeMs":3829.787,"durationMs":319.149,"string":2,"fret":1,"midi":58,"techniques":[]},
{"timeMs":4148.936,"durationMs":106.383,"string":2,"fret":0,"midi":57,"techniques":[]},
{"timeMs":4255.319,"durationMs":106.383,"string":2,"fret":1,"midi":58,"techniques":["hammer"]},
{"timeMs":4361.702,"durationMs":106.383,"string":2,"fret":0,"midi":57,"techniques":["pull"]},
{"timeMs":4468.085,"durationMs":319.149,"string":3,"fret":0,"midi":53,"techniques":[]},
{"timeMs":4787.234,"durationMs":638.298,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":5425.532,"durationMs":319.149,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":5744.681,"durationMs":319.149,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":6063.83,"durationMs":106.383,"string":3,"fret":0,"midi":53,"techniques":[]},
{"timeMs":6170.213,"durationMs":106.383,"string":3,"fret":2,"midi":55,"techniques":["hammer"]},
{"timeMs":6276.596,"durationMs":106.383,"string":3,"fret":0,"midi":53,"techniques":["pull"]},
{"timeMs":6382.979,"durationMs":319.149,"string":4,"fret":2,"midi":50,"techniques":[]}],"bandTrack":0}]})json";

constexpr int kRate = 48000;
constexpr int kBlock = 480;  // 10 ms

// Plays the song's notes at the pitches given, synthesised and heard by the detector for the song's
// strings, into a practice run from its count-in; the marks of every moment.
std::vector<std::optional<ScoreMark>> judged(const TabSong& song, const std::function<int(const TabNote&)>& pitchOf) {
  PracticeRun run(song);
  run.play();
  const double startMs = run.positionMs();
  std::vector<StringPluck> plucks;
  for (const TabNote& note : song.notes()) {
    StringPluck pluck;
    pluck.onsetSeconds = (note.timeMs - startMs) / 1000.0;
    pluck.midi = pitchOf(note);
    pluck.ringSeconds = note.durationMs / 1000.0;
    pluck.level = 0.4;
    plucks.push_back(pluck);
  }
  SynthSettings settings;
  settings.sampleRate = kRate;
  settings.noiseRms = 1e-4;
  const std::vector<double> samples = renderPlucks(plucks, settings);
  PluckDetector detector(song.instrument, song.openStrings(), kRate);
  for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    const std::vector<Pluck> heard = detector.hear(std::span(samples).subspan(at, kBlock));
    run.advance(std::chrono::microseconds(kBlock * 1000000LL / kRate));
    const std::int64_t now = static_cast<std::int64_t>(at + kBlock);
    for (const Pluck& p : heard) run.pluck(p.midi, (now - p.sampleIndex) * 1000.0 / kRate);
  }
  std::vector<std::optional<ScoreMark>> marks;
  for (std::size_t i = 0; i < run.timeline().moments().size(); ++i) marks.push_back(run.marks().at(i));
  return marks;
}

TEST(TunedSongJudging, PlayedAsWrittenOnTheTunedGuitarIsOnTimeAndInStandardTuningWrong) {
  const ImportedScore score = ImportedScore::fromJson(nlohmann::json::parse(kSerenadeLead));
  ASSERT_EQ(score.tracks.size(), 1u);
  const TabSong song = score.toSong(score.tracks[0], "serenade");
  ASSERT_EQ(song.tuning, (std::vector<int>{62, 57, 53, 48, 43, 38}));
  ASSERT_EQ(song.instrument, Instrument::guitar);

  // Tuned down a step, each fret sounds the note the file means.
  const auto tuned = judged(song, [&](const TabNote& n) { return song.soundingOpenMidi(n.string) + n.fret; });
  ASSERT_EQ(tuned.size(), song.notes().size()) << "one note at a time";
  for (std::size_t i = 0; i < tuned.size(); ++i) EXPECT_EQ(tuned[i], ScoreMark::hit) << "moment " << i;

  // The same frets in standard tuning sound a whole step high: every note is wrong.
  const auto standard = judged(song, [](const TabNote& n) { return openMidi(Instrument::guitar)[n.string - 1] + n.fret; });
  for (std::size_t i = 0; i < standard.size(); ++i) EXPECT_EQ(standard[i], ScoreMark::miss) << "moment " << i;
}

}  // namespace
}  // namespace kestrum
