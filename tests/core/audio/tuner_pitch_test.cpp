#include "core/audio/tuner_pitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "core/audio/pitch.h"
#include "support/pluck_synth.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

constexpr double kGuitarLowestHz = 65, kBassLowestHz = 35, kHighestHz = 1400;

// A steady tone with three harmonics, as a plain electric string sounds once it has settled.
std::vector<double> tone(double hz, int rate, double seconds, double level = 0.3) {
  std::vector<double> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hz * double(i) / rate;
    samples[i] = level * (std::sin(phase) + 0.5 * std::sin(2 * phase + 0.3) + 0.3 * std::sin(3 * phase + 1.1) +
                          0.15 * std::sin(4 * phase + 2.0)) / 1.95;
  }
  return samples;
}

// Feeds samples in blocks of 256, as the ear does, and calls seen with the time of each reading.
void listen(TunerPitch& tuner, std::span<const double> samples,
            const std::function<void(double seconds)>& seen) {
  for (std::size_t at = 0; at < samples.size(); at += 256) {
    const std::size_t n = std::min<std::size_t>(256, samples.size() - at);
    if (tuner.hear(samples.subspan(at, n)) > 0) seen(double(at + n) / tuner.sampleRate());
  }
}

// RMS of the 40 ms before seconds.
double recentRms(const std::vector<double>& samples, double seconds, int rate) {
  const auto end = static_cast<std::size_t>(seconds * rate);
  const std::size_t n = static_cast<std::size_t>(rate) / 25;
  double sum = 0;
  for (std::size_t i = end - n; i < end; ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / double(n));
}

TEST(TunedNote, NamesTheNearestNoteAndTheCentsFromIt) {
  struct Case {
    double hz, a4Hz;
    int midi;
    double cents;
  };
  const Case cases[] = {{440, 440, 69, 0},      {432, 432, 69, 0},     {82.407, 440, 40, 0},
                        {440, 430, 69, 39.8},   {440, 450, 69, -38.9}, {453, 440, 70, -49.6},
                        {427.5, 440, 69, -49.9}};
  for (const Case& c : cases) {
    const TunedNote note = tunedNote(c.hz, c.a4Hz);
    EXPECT_EQ(note.midi, c.midi) << c.hz << " " << c.a4Hz;
    EXPECT_NEAR(note.cents, c.cents, 0.1) << c.hz << " " << c.a4Hz;
  }
}

TEST(TunerPitch, SteadyTonesFromE1ToE6ReadWithinHalfACent) {
  for (int rate : {48000, 44100}) {
    for (int midi = 28; midi <= 88; midi += 6) {
      for (double offCents : {0.0, -10.0, 23.0}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, MIDI " + std::to_string(midi) + " " + std::to_string(offCents));
        const double hz = hertzOfMidi(midi + offCents / 100);
        TunerPitch tuner(rate, kBassLowestHz, kHighestHz);
        const std::vector<double> samples = tone(hz, rate, 1.0);
        int readings = 0;
        listen(tuner, samples, [&](double seconds) {
          if (seconds < 0.15) return;
          ++readings;
          ASSERT_TRUE(tuner.hz());
          EXPECT_NEAR(centsBetween(*tuner.hz(), hz), 0, 0.5);
          const std::optional<double> raw = tuner.read();
          ASSERT_TRUE(raw);
          EXPECT_NEAR(centsBetween(*raw, hz), 0, 0.5);
        });
        EXPECT_GE(readings, 30);
        ASSERT_TRUE(tuner.hz());
        const TunedNote note = tunedNote(*tuner.hz());
        EXPECT_EQ(note.midi, midi);
        EXPECT_NEAR(note.cents, offCents, offCents == -10 ? 1.0 : 0.5);
      }
    }
  }
}

TEST(TunerPitch, MakesFortyReadingsASecondWhateverTheBlocks) {
  TunerPitch tuner(48000, kGuitarLowestHz, kHighestHz);
  const std::vector<double> samples = tone(110, 48000, 1.0);
  EXPECT_EQ(tuner.hear(std::span(samples).first(100)), 0);
  EXPECT_EQ(tuner.hear(std::span(samples).subspan(100)), 40);
  EXPECT_EQ(tuner.hear(std::span(samples).first(1200)), 1);
}

TEST(TunerPitch, SilenceAndTheStartOfANoteShowNothing) {
  const int rate = 48000;
  TunerPitch tuner(rate, kGuitarLowestHz, kHighestHz);
  std::vector<double> samples(rate / 2, 0.0);
  const std::vector<double> note = tone(196, rate, 0.6);
  samples.insert(samples.end(), note.begin(), note.end());
  samples.resize(samples.size() + rate / 2, 0.0);
  listen(tuner, samples, [&](double seconds) {
    if (seconds < 0.5) {
      EXPECT_FALSE(tuner.hz()) << seconds;
    } else if (seconds < 0.52) {
      EXPECT_FALSE(tuner.read()) << seconds << ": the window still holds the silence before the note";
    } else if (seconds > 0.6 && seconds < 1.1) {
      EXPECT_TRUE(tuner.hz()) << seconds;
    } else if (seconds > 1.1 + 0.3) {
      EXPECT_FALSE(tuner.hz()) << seconds << ": held for a quarter of a second after the string stops";
    }
  });
}

TEST(TunerPitch, PluckedStringsReadWithinTwoCentsWithoutOctaveJumps) {
  const int rate = 48000;
  // Open strings of bass and guitar, and fretted notes up to the guitar's highest.
  for (int midi : {28, 33, 38, 40, 43, 45, 47, 50, 52, 55, 59, 64, 69, 76, 81, 88}) {
    for (double position : {0.2, 0.08}) {  // over the neck, and at the bridge where the octave is strong
      SCOPED_TRACE("MIDI " + std::to_string(midi) + " pluck at " + std::to_string(position));
      StringPluck pluck;
      pluck.onsetSeconds = 0.3;
      pluck.midi = midi;
      pluck.ringSeconds = 2.0;
      pluck.pluckPosition = position;
      const std::vector<double> samples = renderPlucks(std::span(&pluck, 1), {.sampleRate = rate, .seconds = 2.0, .noiseRms = 0.0005});
      TunerPitch tuner(rate, midi < 40 ? kBassLowestHz : kGuitarLowestHz, kHighestHz);
      int shown = 0;
      listen(tuner, samples, [&](double seconds) {
        if (seconds < 0.3 || seconds > 1.8) return;
        if (!tuner.hz()) {
          // High strings die away within the second; while one still sounds clearly it is shown.
          EXPECT_TRUE(seconds < 0.4 || recentRms(samples, seconds, rate) < 0.01) << seconds;
          return;
        }
        ++shown;
        const TunedNote note = tunedNote(*tuner.hz());
        EXPECT_EQ(note.midi, midi) << seconds;
        EXPECT_NEAR(note.cents, 0, 2.0) << seconds;
      });
      EXPECT_GE(shown, 12);
    }
  }
}

// Sampled strings are tuned only as well as their SoundFont's samples, so each note is held to its
// own steady reading, from 0.4 s after the pluck: the same note throughout, within three cents of
// it, and the sample's tuning itself within 15 cents. (Earlier, low sampled strings still glide:
// their first readings lie up to 28 cents under the steady one.)
TEST(TunerPitch, SampledStringsHoldTheirPitchWithoutOctaveJumps) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  const std::vector<int> guitar = {40, 45, 50, 55, 59, 64, 69, 76}, bass = {28, 33, 38, 43, 48};
  for (const char* font : {"timgm6mb", "csound"}) {
    for (int program : {24, 25, 27, 33}) {
      const SampledSound sound{font, program};
      const Instrument instrument = sound.instrument();
      const PlayedCase played =
          renderSampled(notesScore("tuner", instrument, instrument == Instrument::bass ? bass : guitar, 2.0), sound);
      const double lowest = instrument == Instrument::bass ? kBassLowestHz : kGuitarLowestHz;
      TunerPitch tuner(played.sampleRate, lowest, kHighestHz);
      std::vector<std::vector<double>> readings(played.truth.size());
      listen(tuner, played.samples, [&](double seconds) {
        if (!tuner.hz()) return;
        for (std::size_t k = 0; k < played.truth.size(); ++k) {
          const double since = seconds - double(played.truth[k].sampleIndex) / played.sampleRate;
          if (since > 0.4 && since < 1.5) readings[k].push_back(*tuner.hz());
        }
      });
      for (std::size_t k = 0; k < played.truth.size(); ++k) {
        const int midi = played.truth[k].midis.front();
        SCOPED_TRACE(sound.name() + " MIDI " + std::to_string(midi));
        ASSERT_GE(readings[k].size(), 20u);
        std::vector<double> sorted = readings[k];
        std::sort(sorted.begin(), sorted.end());
        const double steady = sorted[sorted.size() / 2];
        EXPECT_NEAR(centsBetween(steady, hertzOfMidi(midi)), 0, 15);
        for (double hz : readings[k]) {
          EXPECT_EQ(tunedNote(hz).midi, midi);
          EXPECT_NEAR(centsBetween(hz, steady), 0, 3.0);
        }
      }
    }
  }
}

TEST(TunerPitch, RefusesRangesItCannotRead) {
  EXPECT_THROW(TunerPitch(48000, 0, 1000), std::invalid_argument);
  EXPECT_THROW(TunerPitch(48000, 500, 400), std::invalid_argument);
  EXPECT_THROW(TunerPitch(8000, 40, 2500), std::invalid_argument);
}

}  // namespace
}  // namespace kestrum
