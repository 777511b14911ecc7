#include "core/audio/note_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/audio/pitch.h"
#include "support/pluck_synth.h"

namespace kestrum {
namespace {

constexpr int kRate = 24000;
constexpr double kAttackSeconds = 0.5;
constexpr std::size_t kAttack = static_cast<std::size_t>(kAttackSeconds * kRate);

NoteEvidence read(Instrument instrument, const std::vector<double>& samples, int rate = kRate,
                  std::size_t attack = kAttack) {
  const int lowest = openMidi(instrument).back() - 2, highest = openMidi(instrument).front() + 24;
  NoteEvidenceReader reader(lowest, highest, rate, EvidenceParams::forInstrument(instrument));
  return reader.read(samples, attack);
}

StringPluck note(double at, int midi, double ring = 1.0, double level = 0.5) {
  StringPluck p;
  p.onsetSeconds = at;
  p.midi = midi;
  p.ringSeconds = ring;
  p.level = level;
  return p;
}

std::vector<double> plucks(std::vector<StringPluck> notes, int rate = kRate) {
  SynthSettings settings;
  settings.sampleRate = rate;
  settings.seconds = 1.2;
  settings.noiseRms = 1e-4;
  return renderPlucks(notes, settings);
}

// Harmonics of the given amplitudes from the attack on, decaying slowly.
std::vector<double> harmonics(int midi, const std::vector<double>& amplitudes) {
  std::vector<double> out(static_cast<std::size_t>(1.2 * kRate), 0.0);
  for (std::size_t i = kAttack; i < out.size(); ++i) {
    const double t = static_cast<double>(i - kAttack) / kRate;
    for (std::size_t k = 0; k < amplitudes.size(); ++k) {
      out[i] += 0.2 * amplitudes[k] * std::exp(-3.0 * t) *
                std::sin(2.0 * std::numbers::pi * static_cast<double>(k + 1) * hertzOfMidi(midi) * t);
    }
  }
  return out;
}

// The note played leads; its octave above, its octave below and its semitone neighbours stay
// well under it, also when a note rings on from before the attack, when the same note is struck
// again, when the fundamental is weak, and on a bass's lowest strings.
TEST(NoteEvidence, ThePlayedNoteLeads) {
  struct Case {
    std::string what;
    Instrument instrument;
    std::vector<double> samples;
    int played;
    int rate = kRate;
  };
  const int bassRate = 44100 / 3;
  const std::vector<Case> cases = {
      {"A3 from silence", Instrument::guitar, plucks({note(kAttackSeconds, 57)}), 57},
      {"E2 from silence", Instrument::guitar, plucks({note(kAttackSeconds, 40)}), 40},
      {"E5 from silence", Instrument::guitar, plucks({note(kAttackSeconds, 76, 1.0, 0.3)}), 76},
      {"C4 over a ringing E2", Instrument::guitar, plucks({note(0.0, 40, 2.0, 0.5), note(kAttackSeconds, 60, 1.0, 0.3)}), 60},
      {"hammer-on a semitone up", Instrument::guitar, plucks({note(0.1, 52, 0.4, 0.5), note(kAttackSeconds, 53, 1.0, 0.3)}), 53},
      {"A2 struck again", Instrument::guitar, plucks({note(0.0, 45, 2.0, 0.3), note(kAttackSeconds, 45, 1.0, 0.5)}), 45},
      {"weak fundamental, strong second harmonic", Instrument::guitar, harmonics(50, {0.25, 1.0, 0.2, 0.5, 0.1, 0.2}), 50},
      {"bass E1", Instrument::bass, plucks({note(kAttackSeconds, 28)}, bassRate), 28, bassRate},
      {"bass A1 over a ringing E1", Instrument::bass,
       plucks({note(0.0, 28, 2.0, 0.5), note(kAttackSeconds, 33, 1.0, 0.4)}, bassRate), 33, bassRate},
  };
  for (const Case& c : cases) {
    const NoteEvidence e = read(c.instrument, c.samples, c.rate, static_cast<std::size_t>(kAttackSeconds * c.rate));
    EXPECT_EQ(e.leader(), c.played) << c.what;
    EXPECT_FLOAT_EQ(e.scoreOf(c.played), 1.0f) << c.what;
    for (int other : {c.played - 1, c.played + 1, c.played + 12}) {
      EXPECT_LT(e.scoreOf(other), 0.6f) << c.what << ": " << other;
    }
    // Every harmonic of the note is an even one of its octave below, which lacks only its odd ones.
    EXPECT_LT(e.scoreOf(c.played - 12), 0.8f) << c.what << ": the octave below";
    EXPECT_GT(e.levelDb, -50.0f) << c.what;
  }
}

// A note ringing from before the attack, or fading, does not rise: it scores about nothing next
// to the note struck, and alone it leads only at a low level.
TEST(NoteEvidence, ANoteRingingFromBeforeDoesNotScore) {
  const NoteEvidence over = read(Instrument::guitar, plucks({note(0.0, 40, 2.0, 0.5), note(kAttackSeconds, 60, 1.0, 0.3)}));
  EXPECT_LT(over.scoreOf(40), 0.15f);
  EXPECT_LT(over.scoreOf(52), 0.3f);  // its octave, a harmonic of both notes' band

  const NoteEvidence alone = read(Instrument::guitar, plucks({note(0.0, 40, 2.0, 0.5)}));
  const NoteEvidence struck = read(Instrument::guitar, plucks({note(kAttackSeconds, 40, 2.0, 0.5)}));
  // Alone it is only what sounds after the attack, a hundredth of its power counted as risen.
  EXPECT_LT(alone.levelDb, struck.levelDb - 20.0f);
}

// Nothing at all leaves every score at 0 and no level; noise alone is far from one clean note.
TEST(NoteEvidence, SilenceAndNoiseAreNoNote) {
  const NoteEvidence silence = read(Instrument::guitar, std::vector<double>(kRate, 0.0));
  EXPECT_EQ(silence.leader(), std::nullopt);
  EXPECT_EQ(silence.levelDb, NoteEvidence::kSilentDb);
  for (int midi = silence.lowestMidi; midi < silence.lowestMidi + silence.count; ++midi) EXPECT_EQ(silence.scoreOf(midi), 0.0f);

  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0.0, 0.05);
  std::vector<double> burst(kRate, 0.0);
  for (std::size_t i = kAttack; i < burst.size(); ++i) burst[i] = gauss(random);
  const NoteEvidence noise = read(Instrument::guitar, burst);
  const NoteEvidence clean = read(Instrument::guitar, plucks({note(kAttackSeconds, 57)}));
  EXPECT_GT(clean.clarity, 0.6f);
  EXPECT_LT(noise.clarity, 0.3f);
}

// Twice the amplitude is 6 dB; the windows are cut to the audio there is.
TEST(NoteEvidence, LevelFollowsAmplitudeAndShortAudioIsRead) {
  const NoteEvidence soft = read(Instrument::guitar, plucks({note(kAttackSeconds, 57, 1.0, 0.1)}));
  const NoteEvidence loud = read(Instrument::guitar, plucks({note(kAttackSeconds, 57, 1.0, 0.2)}));
  EXPECT_NEAR(loud.levelDb - soft.levelDb, 6.0f, 0.5f);

  const std::vector<double> early0 = plucks({note(0.01, 57)});
  const NoteEvidence early = read(Instrument::guitar, std::vector<double>(early0.begin(), early0.begin() + kRate / 10),
                                  kRate, static_cast<std::size_t>(0.01 * kRate));
  EXPECT_EQ(early.leader(), 57);
}

// A tone of the given harmonic amplitudes whose loudness follows `gain` (of the time in seconds).
std::vector<double> tone(double hz, const std::vector<double>& amplitudes, const std::function<double(double)>& gain) {
  std::vector<double> out(static_cast<std::size_t>(1.2 * kRate), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (std::size_t k = 0; k < amplitudes.size(); ++k)
      out[i] += gain(t) * amplitudes[k] * std::sin(2.0 * std::numbers::pi * static_cast<double>(k + 1) * hz * t);
  }
  return out;
}

// A string struck, afresh or again once it has faded, lies far over what its harmonics were before
// the attack, also where a new note shares harmonics with one still ringing; a ringing note that
// swells or beats lies a few dB over at most, however loud its rise.
TEST(NoteEvidence, StruckTellsAStrikeFromASwell) {
  const double a2 = hertzOfMidi(45);
  const auto swell = [](double t) { return 0.2 * (1.0 + 0.41 * std::clamp((t - kAttackSeconds) / 0.06, 0.0, 1.0)); };
  // Two strings a hair apart beat 1.5 times a second; the attack sits where the beat swells.
  const auto steady = [](double) { return 0.1; };
  std::vector<double> beating = tone(a2, {1.0, 0.5, 0.3}, steady);
  const std::vector<double> other = tone(a2 + 1.5, {1.0, 0.5, 0.3}, steady);
  for (std::size_t i = 0; i < beating.size(); ++i) beating[i] += other[i];
  struct Case {
    std::string what;
    std::vector<double> samples;
    int leader;
    bool struck;
  };
  const std::vector<Case> cases = {
      {"A2 from silence", plucks({note(kAttackSeconds, 45)}), 45, true},
      {"A2 struck again once faded", plucks({note(0.0, 45, 2.0, 0.2), note(kAttackSeconds, 45, 1.0, 0.5)}), 45, true},
      {"E2 under a ringing B3, its third harmonic", plucks({note(0.0, 59, 2.0, 0.4), note(kAttackSeconds, 40, 1.0, 0.4)}), 40, true},
      {"A2 swelling by 3 dB", tone(a2, {1.0, 0.5, 0.3}, swell), 45, false},
      {"two A2 strings beating", beating, 45, false},
  };
  for (const Case& c : cases) {
    const NoteEvidence e = read(Instrument::guitar, c.samples);
    ASSERT_EQ(e.leader(), c.leader) << c.what;
    if (c.struck) {
      EXPECT_GT(e.struckDb, 10.0f) << c.what;
    } else {
      EXPECT_LT(e.struckDb, 6.0f) << c.what;
    }
  }
  EXPECT_EQ(read(Instrument::guitar, std::vector<double>(kRate, 0.0)).struckDb, 0.0f) << "nothing rose";
}

// A note sounding from the attack on is as loud right after it as over the whole window after; one
// that begins late in the window (the attack was a release or a thump just before it) is far
// quieter there, though it rose and leads.
TEST(NoteEvidence, OnsetTellsANoteFromTheAttackFromOneThatComesLater) {
  struct Case {
    std::string what;
    double noteAt;  // seconds after the attack
    bool fromTheAttack;
  };
  const std::vector<Case> cases = {
      {"struck at the attack", 0.0, true},
      {"struck 10 ms after it", 0.01, true},
      {"struck 70 ms after it", 0.07, false},
      {"struck 90 ms after it", 0.09, false},
  };
  for (const Case& c : cases) {
    const NoteEvidence e = read(Instrument::guitar, plucks({note(kAttackSeconds + c.noteAt, 57)}));
    ASSERT_EQ(e.leader(), 57) << c.what;
    if (c.fromTheAttack) {
      EXPECT_GT(e.onsetDb, -3.0f) << c.what;
    } else {
      EXPECT_LT(e.onsetDb, -15.0f) << c.what;
    }
  }
}

}  // namespace
}  // namespace kestrum
