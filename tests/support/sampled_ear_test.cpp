// The pluck detector on sampled guitars rendered at test time, one case per way it used to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/audio/pluck_detector.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

constexpr double kToleranceMs = 50.0;

struct Case {
  std::string what;
  SampledSound sound;
  SampledScore score;
  // Hammer-ons are not all heard yet: this guards what is.
  double heardShare = 1.0;
  bool noWrongPitch = true;
};

SampledScore family(Instrument instrument, const std::string& name, std::size_t moments, std::size_t first = 0) {
  for (SampledScore& score : sampledScores(instrument)) {
    if (score.family == name) return excerpt(std::move(score), first, moments);
  }
  throw std::invalid_argument("no family " + name);
}

// Sixteenths at 140 bpm, eight on each note: a sampled acoustic bass's thump hides the pitch
// for a tenth of a second and more, about as long as a note lasts here.
SampledScore bassRepeats() {
  const double gap = 60.0 / 140 / 4;
  std::vector<std::pair<double, int>> onsets;
  double t = 0.3;
  for (int midi : {40, 46, 52, 58}) {
    for (int i = 0; i < 8; ++i, t += gap) onsets.emplace_back(t, midi);
    t += 0.3;
  }
  return timedScore("repeats", Instrument::bass, onsets, gap * 0.9);
}

// The guitar warm-up as the rig plays it, after an A4 from silence: each note rings 0.45 s of its
// 0.6 s. A nylon string's attack carries the body's thump near 200 Hz, so that its first tens of
// milliseconds repeat only every second or third period of E4, G4 or A4; the note before has
// fallen some 30 dB under the next attack yet is still held.
SampledScore warmUp() {
  std::vector<std::pair<double, int>> onsets = {{0.3, 69}};
  for (int i = 0; int midi : {55, 57, 59, 60, 64, 67}) onsets.emplace_back(0.9 + 0.6 * i++, midi);
  return timedScore("warm-up", Instrument::guitar, onsets, 0.45);
}

std::vector<Case> cases() {
  const Instrument guitar = Instrument::guitar;
  const std::vector<int> high = {76, 79, 81, 84, 86, 88};
  const std::vector<int> nylonOctave = {71, 72, 73, 74};
  std::vector<Case> all;
  for (const char* font : {"timgm6mb", "csound"}) {
    all.push_back({"high steel-string notes", {font, 25}, notesScore("high", guitar, high, 0.5)});
    // Their first tens of milliseconds repeat only every third period (a lower string rings along).
    all.push_back({"steel-string notes over a thump", {font, 25}, notesScore("thump", guitar, {59, 60, 61}, 0.5)});
    all.push_back({"nylon notes that read an octave low", {font, 24}, notesScore("nylon", guitar, nylonOctave, 0.5)});
    all.push_back({"the warm-up on nylon strings", {font, 24}, warmUp()});
    all.push_back({"soft nylon notes at -50 dBFS", {font, 24},
                   notesScore("soft", guitar, {45, 52, 59, 64, 69, 76}, 0.5, std::pow(10.0, -50.0 / 20.0)),
                   1.0, false});
    // Played near -50 dBFS; the highest notes of the clean electric peak under -60 dBFS.
    all.push_back({"soft clean electric notes", {font, 27}, family(guitar, "soft notes", 24), 1.0, false});
    // All 24: a sustained sound once raised the background over the strums after ten seconds.
    all.push_back({"distorted strums", {font, 30}, family(guitar, "strums", 24)});
    all.push_back({"overdriven strums", {font, 29}, family(guitar, "strums", 12)});
    // The second note of each pair rings over the first; both are asked for, with their pitch
    // (a wrong pitch may still come first and be corrected within 50 ms).
    all.push_back({"hammer-ons and pull-offs on steel strings", {font, 25}, family(guitar, "hammer-ons", 40),
                   0.95, false});
    all.push_back({"hammer-ons and pull-offs on nylon strings", {font, 24}, family(guitar, "hammer-ons", 40),
                   0.92, false});
    // A pull-off a semitone down is read only once two of its periods fit under the old note.
    all.push_back({"hammer-ons and pull-offs on a clean electric", {font, 27}, family(guitar, "hammer-ons", 40),
                   0.95, false});
    // Sixteenths at 140 bpm (the bench's repeats of 58 and 88): each pluck strikes a string still
    // ringing at its pitch and barely lifts the level.
    all.push_back({"fast repeats on a jazz guitar", {font, 26}, family(guitar, "fast repeats", 8, 24)});
    all.push_back({"fast repeats of a high note on a clean electric", {font, 27}, family(guitar, "fast repeats", 8, 64)});
    all.push_back({"fast repeats of a high note on an overdriven clean electric", {font, 27, false, true},
                   family(guitar, "fast repeats", 8, 64)});
    // Each of these attacks reads up to 0.6 semitone sharp, across the boundary to the next note
    // (the first, from silence, still reads a semitone high before it settles).
    all.push_back({"fast repeats on a muted electric", {font, 28}, family(guitar, "fast repeats", 8, 8), 1.0, false});
    // The low string's period gives way again within a tenth of a second of the place where it
    // gave way before and the note was reported: that place is no longer where it began.
    all.push_back({"fast repeats of a low note on nylon strings", {font, 24}, family(guitar, "fast repeats", 8, 0)});
    // A restruck string whose level does not lift at all (the bench's repeats of 52); csound's
    // render of the third still goes unheard.
    all.push_back({"fast repeats without a lift on nylon strings", {font, 24}, family(guitar, "fast repeats", 8, 16),
                   std::string(font) == "csound" ? 0.875 : 1.0, false});
    // A low bass note's bright energy comes in one burst a period, which once read as new attacks.
    all.push_back({"low finger-bass notes", {font, 33}, notesScore("low", Instrument::bass, {28, 31, 33, 36, 38, 40}, 0.5)});
    all.push_back({"fast repeats on an acoustic bass", {font, 32}, bassRepeats(), 0.9});
  }
  return all;
}

// Moments get a pluck within 50 ms, with its pitch unless it is a strum (all of them, or the
// case's share), and no single note is heard with another pitch where the case says so.
TEST(SampledEar, HearsTheShapesItUsedToMiss) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  for (const Case& c : cases()) {
    const PlayedCase played = renderSampled(c.score, c.sound);
    PluckDetector detector(played.instrument, played.sampleRate);
    std::vector<Pluck> plucks;
    for (std::size_t at = 0; at < played.samples.size(); at += 256) {
      const std::size_t n = std::min<std::size_t>(256, played.samples.size() - at);
      for (const Pluck& p : detector.hear(std::span(played.samples).subspan(at, n))) plucks.push_back(p);
    }
    const double tolerance = kToleranceMs * played.sampleRate / 1000.0;
    const std::string name = c.what + " (" + c.sound.name() + ")";
    std::vector<std::string> missed;
    for (const ExpectedPluck& e : played.truth) {
      const bool chord = e.midis.size() > 1;
      bool heard = false;
      for (const Pluck& p : plucks) {
        if (std::abs(static_cast<double>(p.sampleIndex - e.sampleIndex)) > tolerance) continue;
        if (chord || p.midi == e.midis.front()) heard = true;
        if (c.noWrongPitch && !chord && p.midi) {
          EXPECT_EQ(*p.midi, e.midis.front()) << name << " at " << e.sampleIndex;
        }
      }
      if (!heard) missed.push_back(std::to_string(e.midis.front()) + " at " + std::to_string(e.sampleIndex));
    }
    const auto allowed = static_cast<std::size_t>(std::floor((1.0 - c.heardShare) * static_cast<double>(played.truth.size())));
    EXPECT_LE(missed.size(), allowed) << name << " missed " << ::testing::PrintToString(missed);
  }
}

// A reading that fails on a note's attack and settles again is no second pluck: no pitch is
// heard twice within 50 ms on single-note lines. (A distorted note read as its third harmonic
// still flips between two pitches: not asked here yet.)
TEST(SampledEar, HearsEachNoteOnce) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  const Instrument guitar = Instrument::guitar;
  for (const char* font : {"timgm6mb", "csound"}) {
    for (int program : {24, 25, 27}) {
      const SampledSound sound{font, program};
      const PlayedCase played = renderSampled(family(guitar, "lines legato", 24), sound);
      PluckDetector detector(played.instrument, played.sampleRate);
      const std::vector<Pluck> plucks = detector.hear(played.samples);
      const double tolerance = kToleranceMs * played.sampleRate / 1000.0;
      std::vector<std::string> twice;
      for (std::size_t i = 0; i < plucks.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (plucks[i].midi && plucks[i].midi == plucks[j].midi &&
              std::abs(static_cast<double>(plucks[i].sampleIndex - plucks[j].sampleIndex)) < tolerance) {
            twice.push_back(toString(plucks[j]) + " then " + toString(plucks[i]));
          }
        }
      }
      EXPECT_TRUE(twice.empty()) << sound.name() << ": " << ::testing::PrintToString(twice);
    }
  }
}

// A bend let go just after its note was stopped moves what is left of that note: no note is heard
// there, 150-250 ms before the next pluck.
TEST(SampledEar, HearsNoNoteWhereNoneWasPlayed) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  for (const char* font : {"timgm6mb", "csound"}) {
    for (int program : {25, 26}) {
      const SampledSound sound{font, program};
      const PlayedCase played = renderSampled(family(Instrument::guitar, "slides and bends", 12), sound);
      PluckDetector detector(played.instrument, played.sampleRate);
      const double reach = 0.1 * played.sampleRate;
      std::vector<std::string> astray;
      for (const Pluck& p : detector.hear(played.samples)) {
        const bool near = std::any_of(played.truth.begin(), played.truth.end(), [&](const ExpectedPluck& e) {
          return std::abs(static_cast<double>(p.sampleIndex - e.sampleIndex)) <= reach;
        });
        if (p.midi && !near) astray.push_back(toString(p));
      }
      EXPECT_TRUE(astray.empty()) << sound.name() << ": " << ::testing::PrintToString(astray);
    }
  }
}

// After a hammer-on or a pull-off the note left behind rings on under the new one: once the new
// note is heard, the old one is not heard again within 40 ms of it (the bench's last eight
// hammer-ons: nylon strings heard three of them so, steel and clean electric strings none).
TEST(SampledEar, HearsNoLeftOverOfASlur) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  for (const char* font : {"timgm6mb", "csound"}) {
    for (int program : {24, 25, 27}) {
      const SampledSound sound{font, program};
      const PlayedCase played = renderSampled(family(Instrument::guitar, "hammer-ons", 8, 32), sound);
      PluckDetector detector(played.instrument, played.sampleRate);
      const std::vector<Pluck> plucks = detector.hear(played.samples);
      const auto soon = static_cast<std::int64_t>(0.04 * played.sampleRate);
      std::vector<std::string> leftOver;
      for (std::size_t k = 1; k < plucks.size(); ++k) {
        const Pluck& newer = plucks[k - 1];
        const Pluck& p = plucks[k];
        for (std::size_t i = 1; i < played.truth.size(); ++i) {
          const int left = played.truth[i - 1].midis.front();
          const int slur = played.truth[i].midis.front();
          if (left != slur && newer.midi == slur && p.midi == left && p.sampleIndex >= newer.sampleIndex &&
              p.sampleIndex < newer.sampleIndex + soon &&
              std::abs(static_cast<double>(newer.sampleIndex - played.truth[i].sampleIndex)) < soon) {
            leftOver.push_back(toString(newer) + " then " + toString(p));
          }
        }
      }
      EXPECT_TRUE(leftOver.empty()) << sound.name() << ": " << ::testing::PrintToString(leftOver);
    }
  }
}

}  // namespace
}  // namespace kestrum
