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
#include "support/serenade_lead.h"

namespace kestrum {
namespace {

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
