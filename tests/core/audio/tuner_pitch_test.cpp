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

// A steady tone with three harmonics, as a plain electric string sounds once it has settled; or one
// dying away by dbPerSecond.
std::vector<double> tone(double hz, int rate, double seconds, double level = 0.3, double dbPerSecond = 0) {
  std::vector<double> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hz * double(i) / rate;
    samples[i] = level * std::pow(10.0, -dbPerSecond * double(i) / rate / 20) * (std::sin(phase) + 0.5 * std::sin(2 * phase + 0.3) + 0.3 * std::sin(3 * phase + 1.1) +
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

// A muted or dead string is a period quieter with every period; the reading must not take that
// for a change of pitch.
TEST(TunerPitch, StringsDyingAwayFastReadWithinHalfACent) {
  for (double dbPerSecond : {40.0, 80.0}) {
    for (int midi : {28, 40, 64}) {
      SCOPED_TRACE(std::to_string(dbPerSecond) + " dB/s, MIDI " + std::to_string(midi));
      TunerPitch tuner(48000, kBassLowestHz, kHighestHz);
      const std::vector<double> samples = tone(hertzOfMidi(midi), 48000, 1.0, 0.3, dbPerSecond);
      int shown = 0;
      listen(tuner, samples, [&](double seconds) {
        if (seconds < 0.15 || !tuner.hz()) return;
        ++shown;
        EXPECT_NEAR(centsBetween(*tuner.hz(), hertzOfMidi(midi)), 0, 0.5) << seconds;
      });
      EXPECT_GE(shown, 15);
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

// One partial of a string, read apart from the tuner: the samples filtered around its nominal
// frequency forwards and backwards (no delay), then timed between upward zero crossings.
class Partial {
 public:
  // Read over `window` samples.
  Partial(const std::vector<double>& samples, double nominalHz, int rate, double window) : rate_(rate), window_(window) {
    const double w = 2 * std::numbers::pi * nominalHz / rate, alpha = std::sin(w) / (2 * 8.0);  // Q 8
    const double b0 = alpha / (1 + alpha), a1 = -2 * std::cos(w) / (1 + alpha), a2 = (1 - alpha) / (1 + alpha);
    std::vector<double> y = samples;
    const auto pass = [&] {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (double& v : y) {
        const double out = b0 * (v - x2) - a1 * y1 - a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
      }
    };
    pass(), pass();
    std::reverse(y.begin(), y.end());
    pass(), pass();
    std::reverse(y.begin(), y.end());
    for (std::size_t i = 1; i < y.size(); ++i) {
      if (y[i - 1] < 0 && y[i] >= 0) crossings_.push_back(double(i - 1) + y[i - 1] / (y[i - 1] - y[i]));
    }
  }

  std::optional<double> hzBefore(double seconds) const {
    const double end = seconds * rate_, begin = end - window_;
    const auto first = std::lower_bound(crossings_.begin(), crossings_.end(), begin);
    const auto last = std::upper_bound(crossings_.begin(), crossings_.end(), end);
    if (last - first < 2) return std::nullopt;
    return double(last - first - 1) * rate_ / (*(last - 1) - *first);
  }

 private:
  int rate_;
  double window_;
  std::vector<double> crossings_;
};

// The fundamental a string sounds at a moment, read apart from the tuner: the median of what its
// first three partials say. The band of the fundamental alone also holds the pluck's thump (on the
// finger bass it reads 25 cents flat for a quarter of a second while every upper partial is true).
class Fundamental {
 public:
  Fundamental(const std::vector<double>& samples, double nominalHz, int rate)
      : partials_{Partial(samples, nominalHz, rate, window(nominalHz, rate)),
                  Partial(samples, 2 * nominalHz, rate, window(nominalHz, rate)),
                  Partial(samples, 3 * nominalHz, rate, window(nominalHz, rate))} {}

  // Over the 40 ms (and at least three periods) before `seconds`.
  std::optional<double> hzBefore(double seconds) const {
    double said[3];
    for (int k = 0; k < 3; ++k) {
      const std::optional<double> hz = partials_[k].hzBefore(seconds);
      if (!hz) return std::nullopt;
      said[k] = *hz / (k + 1);
    }
    std::sort(std::begin(said), std::end(said));
    return said[1];
  }

 private:
  static double window(double hz, int rate) { return std::max(0.04 * rate, 3.0 * rate / hz); }

  Partial partials_[3];
};

// SoundFont strings are tuned only as well as their samples (a few cents sharp once settled) and
// move by a few cents over their first tenths of a second, so each shown value is held to the
// string's own fundamental at that moment: from the first value shown after the pluck to 1.5 s,
// the same note and within two cents of it.
TEST(TunerPitch, SampledStringsReadTheirFundamentalWithinTwoCents) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  const std::vector<int> guitar = {40, 45, 50, 55, 59, 64, 69, 76}, bass = {28, 33, 38, 43, 48};
  for (const char* font : {"timgm6mb", "csound"}) {
    for (int program : {24, 25, 27, 33}) {
      const SampledSound sound{font, program};
      const Instrument instrument = sound.instrument();
      const PlayedCase played =
          renderSampled(notesScore("tuner", instrument, instrument == Instrument::bass ? bass : guitar, 2.0), sound);
      const int rate = played.sampleRate;
      for (const ExpectedPluck& pluck : played.truth) {
        const int midi = pluck.midis.front();
        SCOPED_TRACE(sound.name() + " MIDI " + std::to_string(midi));
        // From 0.1 s before the pluck, so the tuner first hears the quiet before it, to 1.7 s after
        // it: the last 0.2 s only settle the backward filters of the fundamental's reading.
        const auto from = static_cast<std::size_t>(pluck.sampleIndex - rate / 10);
        const std::vector<double> note(played.samples.begin() + static_cast<long>(from),
                                       played.samples.begin() + static_cast<long>(from + 18 * rate / 10));
        const Fundamental fundamental(note, hertzOfMidi(midi), rate);
        TunerPitch tuner(rate, instrument == Instrument::bass ? kBassLowestHz : kGuitarLowestHz, kHighestHz);
        int shown = 0;
        double worst = 0, worstAt = 0;
        listen(tuner, note, [&](double seconds) {
          if (!tuner.hz() || seconds < 0.1 || seconds > 1.6) return;
          ++shown;
          EXPECT_EQ(tunedNote(*tuner.hz()).midi, midi) << seconds - 0.1 << " s after the pluck";
          const std::optional<double> truth = fundamental.hzBefore(seconds);
          ASSERT_TRUE(truth) << seconds - 0.1 << " s after the pluck";
          const double off = centsBetween(*tuner.hz(), *truth);
          if (std::abs(off) > std::abs(worst)) worst = off, worstAt = seconds - 0.1;
        });
        EXPECT_GE(shown, 20);
        EXPECT_LE(std::abs(worst), 2.0) << "shown " << worst << " cents off the fundamental " << worstAt
                                        << " s after the pluck";
        // The fundamental read apart is the note played, tuned as its sample is.
        const std::optional<double> settled = fundamental.hzBefore(1.1);
        ASSERT_TRUE(settled);
        EXPECT_NEAR(centsBetween(*settled, hertzOfMidi(midi)), 0, 15);
      }
    }
  }
}

// Through a noisy input a window never repeats cleanly; once the pluck has settled the needle must
// still show the string, on the right note.
TEST(TunerPitch, SampledStringsUnderANoiseFloorStillShow) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  for (int program : {24, 33}) {
    const SampledSound sound{"timgm6mb", program};
    const Instrument instrument = sound.instrument();
    SampledScore score = notesScore("tuner under noise", instrument,
                                    instrument == Instrument::bass ? std::vector<int>{28, 33, 38, 43, 48}
                                                                   : std::vector<int>{40, 45, 50, 55, 59, 64, 69, 76},
                                    2.0);
    score.noiseRms = 0.01;  // -40 dBFS of pink noise
    const PlayedCase played = renderSampled(score, sound);
    TunerPitch tuner(played.sampleRate, instrument == Instrument::bass ? kBassLowestHz : kGuitarLowestHz, kHighestHz);
    std::vector<int> shown(played.truth.size(), 0);
    listen(tuner, played.samples, [&](double seconds) {
      for (std::size_t k = 0; k < played.truth.size(); ++k) {
        const double since = seconds - double(played.truth[k].sampleIndex) / played.sampleRate;
        if (since < 0.6 || since > 1.5 || !tuner.hz()) continue;
        ++shown[k];
        EXPECT_EQ(tunedNote(*tuner.hz()).midi, played.truth[k].midis.front()) << sound.name() << " " << since;
      }
    });
    for (std::size_t k = 0; k < played.truth.size(); ++k) {
      EXPECT_GE(shown[k], 20) << sound.name() << " MIDI " << played.truth[k].midis.front();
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
