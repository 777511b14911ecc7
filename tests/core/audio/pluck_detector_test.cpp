#include "core/audio/pluck_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/audio/pitch.h"
#include "support/pluck_synth.h"

namespace kestrum {

// Reads the detector's sizing and state.
class PluckDetectorProbe {
 public:
  struct Sizing {
    int lowestMidi, highestMidi, decimation;
    double rate;
    int shortest, longest, hop, refractoryHops, longWindow, keep, kept, giveUp;
    std::size_t heard, ring;
    bool operator==(const Sizing&) const = default;
  };
  static Sizing sizing(const PluckDetector& d) {
    return {d.lowestMidi, d.highestMidi, d._decimation, d._rate,         d._shortest,
            d._longest,   d._hop,        d._refractoryHops, d._longWindow, d._keep,
            d._kept,      d._giveUp,    d._heard.size(), static_cast<std::size_t>(d._ringHops)};
  }
  static bool silent(const PluckDetector& d) { return d._state == PluckDetector::State::silent; }
  // Input sample at which the hop of the last accepted onset began.
  static std::int64_t lastOnsetAt(const PluckDetector& d) {
    return d._onsets.lastOnsetHop() * d._hop * d._decimation;
  }
  static std::int64_t heardStart(const PluckDetector& d) { return d._heardStart; }
  static std::int64_t heardEnd(const PluckDetector& d) { return d._heardEnd; }
};

namespace {

using Probe = PluckDetectorProbe;

// Phase-continuous sine segments whose level ramps linearly within each segment.
struct Signal {
  explicit Signal(int sampleRate) : rate(sampleRate) {}

  int rate;
  std::vector<double> samples;
  double phase = 0.0;

  Signal& silence(double seconds) {
    samples.resize(samples.size() + count(seconds), 0.0);
    phase = 0.0;
    return *this;
  }
  Signal& tone(double midi, double seconds, double from, double to) {
    const std::size_t n = count(seconds);
    const double step = 2.0 * std::numbers::pi * hertzOfMidi(midi) / rate;
    for (std::size_t i = 0; i < n; ++i) {
      samples.push_back((from + (to - from) * static_cast<double>(i) / n) * std::sin(phase));
      phase += step;
    }
    return *this;
  }
  // Like tone, but the level moves by a constant ratio per sample, as strings fade.
  Signal& fade(double midi, double seconds, double from, double to) {
    const std::size_t n = count(seconds);
    const double step = 2.0 * std::numbers::pi * hertzOfMidi(midi) / rate;
    for (std::size_t i = 0; i < n; ++i) {
      samples.push_back(from * std::pow(to / from, static_cast<double>(i) / n) * std::sin(phase));
      phase += step;
    }
    return *this;
  }
  // Continues the tone at a constant level until the next crest, where a jump is largest.
  Signal& toCrest(double midi, double level) {
    const double step = 2.0 * std::numbers::pi * hertzOfMidi(midi) / rate;
    while (std::fmod(phase, 2.0 * std::numbers::pi) < 0.5 * std::numbers::pi - step ||
           std::fmod(phase, 2.0 * std::numbers::pi) >= 0.5 * std::numbers::pi) {
      samples.push_back(level * std::sin(phase));
      phase += step;
    }
    return *this;
  }
  std::int64_t now() const { return static_cast<std::int64_t>(samples.size()); }
  std::size_t count(double seconds) const { return static_cast<std::size_t>(seconds * rate); }
};

struct Heard {
  Pluck pluck;
  std::int64_t reportedAt;  // input samples consumed when the pluck came back
};

std::vector<Heard> listen(PluckDetector& detector, const std::vector<double>& samples,
                          std::size_t block) {
  std::vector<Heard> heard;
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t n = std::min(block, samples.size() - at);
    for (const Pluck& p : detector.hear(std::span(samples).subspan(at, n))) {
      heard.push_back({p, detector.inputSamples()});
    }
  }
  return heard;
}

// Plucks on our synthesiser's bass strings, heard in blocks of 256 samples.
std::vector<Heard> hearBass(const std::vector<StringPluck>& plucks, int rate) {
  SynthSettings settings;
  settings.sampleRate = rate;
  settings.inharmonicity = 2.5e-4;
  PluckDetector detector(Instrument::bass, rate);
  return listen(detector, renderPlucks(plucks, settings), 256);
}

std::vector<Pluck> plucksOf(const std::vector<Heard>& heard) {
  std::vector<Pluck> out;
  for (const Heard& h : heard) out.push_back(h.pluck);
  return out;
}

TEST(PluckDetector, SizesItselfFromInstrumentAndRate) {
  struct Case {
    Instrument instrument;
    int rate;
    Probe::Sizing sizing;
  };
  const std::vector<Case> cases = {
      {Instrument::guitar, 48000, {38, 88, 2, 24000, 17, 337, 48, 20, 674, 1685, 3744, 1250, 14976, 10}},
      {Instrument::guitar, 44100, {38, 88, 2, 22050, 16, 310, 44, 20, 620, 1550, 3440, 1148, 13760, 10}},
      {Instrument::bass, 48000, {26, 67, 4, 12000, 29, 337, 24, 20, 674, 1685, 3024, 962, 12096, 17}},
      {Instrument::bass, 44100, {26, 67, 3, 14700, 36, 413, 29, 20, 826, 2065, 3702, 1174, 14808, 17}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Probe::sizing(PluckDetector(c.instrument, c.rate)), c.sizing)
        << nameOf(c.instrument) << " " << c.rate;
  }
  EXPECT_THROW(PluckDetector(Instrument::guitar, 0), std::invalid_argument);
}

TEST(PluckDetector, SilenceAndQuietLevelsStartNothing) {
  for (double level : {0.0, 0.0005}) {
    PluckDetector detector(Instrument::guitar, 48000);
    const Signal signal = Signal(48000).tone(45, 1.0, level, level);
    EXPECT_TRUE(detector.hear(signal.samples).empty()) << level;
    EXPECT_TRUE(Probe::silent(detector)) << level;
  }
}

TEST(PluckDetector, BlocksShorterThanTheDecimationCarryOver) {
  PluckDetector detector(Instrument::bass, 48000);  // averages 4 input samples
  const std::vector<double> first = {0.1, 0.2, 0.3}, second = {0.4, 0.5};
  detector.hear(first);
  EXPECT_EQ(detector.inputSamples(), 3);
  EXPECT_EQ(Probe::heardEnd(detector), 0);
  detector.hear(second);
  EXPECT_EQ(detector.inputSamples(), 5);
  EXPECT_EQ(Probe::heardEnd(detector), 1);
  EXPECT_TRUE(detector.hear({}).empty());
}

TEST(PluckDetector, LowEHeardOnceWithItsPitchAboutThirtyMsAfterTheAttack) {
  Signal signal(48000);
  signal.silence(0.1);
  const std::int64_t attack = signal.now();
  signal.tone(40, 1.5, 0.5, 0.0).silence(0.3);

  PluckDetector detector(Instrument::guitar, 48000);
  const std::vector<Heard> heard = listen(detector, signal.samples, 96);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].pluck.midi, 40);
  EXPECT_LE(heard[0].pluck.sampleIndex, attack);
  EXPECT_GE(heard[0].pluck.sampleIndex, attack - 96);
  const double delayMs = (heard[0].reportedAt - attack) / 48.0;
  EXPECT_GT(delayMs, 20.0);
  EXPECT_LT(delayMs, 40.0);
  EXPECT_TRUE(Probe::silent(detector));
}

// A jump in level inside a sounding note is an attack; within 20 hops of the last onset it
// starts no identification of its own.
TEST(PluckDetector, AttacksInsideTheRefractoryGapAreOneOnset) {
  for (double gapSeconds : {0.03, 0.05}) {
    Signal signal(48000);
    signal.silence(0.1);
    const std::int64_t first = signal.now();
    signal.tone(45, gapSeconds - 0.01, 0.3, 0.3).toCrest(45, 0.3);  // a period is 9.1 ms
    const std::int64_t second = signal.now();
    ASSERT_LE(second - first, gapSeconds * 48000);
    signal.tone(45, 0.5, 0.6, 0.0);

    PluckDetector detector(Instrument::guitar, 48000);
    const std::vector<Pluck> plucks = detector.hear(signal.samples);
    ASSERT_FALSE(plucks.empty());
    EXPECT_EQ(plucks[0], (Pluck{45, first}));
    const std::int64_t lastOnset = Probe::lastOnsetAt(detector);
    EXPECT_NEAR(lastOnset, gapSeconds < 0.04 ? first : second, 96) << gapSeconds;
  }
}

// An input that loses a block while a note sounds and fills it with zeros hears no new pluck; a
// gap after the note has faded, followed by a new attack, still hears that attack.
TEST(PluckDetector, LostInputBlocksAreNoPlucks) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, int>> gaps;  // seconds after the attack, samples of zeros
    int midi;
  };
  const std::vector<Case> cases = {
      {"one block of zeros", {{0.13, 256}}, 60},
      {"blocks of zeros close together", {{0.2, 512}, {0.215, 256}}, 57},
      {"zeros on a low note", {{0.1, 256}}, 40},
  };
  for (const Case& c : cases) {
    Signal signal(48000);
    signal.silence(0.1);
    const std::int64_t attack = signal.now();
    signal.fade(c.midi, 0.6, 0.3, 0.05).silence(0.2);
    std::vector<double> input(signal.samples.begin(), signal.samples.end());
    for (const auto& [seconds, zeros] : c.gaps) {
      std::fill_n(input.begin() + attack + static_cast<std::ptrdiff_t>(seconds * 48000), zeros, 0.0);
    }

    PluckDetector detector(Instrument::guitar, 48000);
    EXPECT_EQ(plucksOf(listen(detector, input, 256)), (std::vector<Pluck>{{c.midi, attack}})) << c.what;
  }

  Signal signal(48000);
  signal.silence(0.1).fade(57, 0.5, 0.3, 0.01);
  signal.samples.resize(signal.samples.size() + 480, 0.0);  // a gate closes the faded note
  const std::int64_t next = signal.now();
  signal.tone(60, 0.4, 0.3, 0.3).silence(0.2);
  PluckDetector detector(Instrument::guitar, 48000);
  const std::vector<Pluck> plucks = detector.hear(signal.samples);
  ASSERT_EQ(plucks.size(), 2u) << ::testing::PrintToString(plucks);
  EXPECT_EQ(plucks[1].midi, 60);
  EXPECT_NEAR(plucks[1].sampleIndex, next, 96);
}

TEST(PluckDetector, OutOfRangeNoteGivesOnePitchlessPluckAfterGivingUp) {
  Signal signal(48000);
  signal.silence(0.1);
  const std::int64_t attack = signal.now();
  signal.tone(30, 1.0, 0.5, 0.0);

  PluckDetector detector(Instrument::guitar, 48000);
  const std::vector<Heard> heard = listen(detector, signal.samples, 96);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard[0].pluck.midi);
  EXPECT_NEAR(heard[0].pluck.sampleIndex, attack, 96);
  // 1250 analysis samples after the onset hop: about 52 ms.
  EXPECT_GE(heard[0].reportedAt - heard[0].pluck.sampleIndex, 2500);
  EXPECT_LT(heard[0].reportedAt - heard[0].pluck.sampleIndex, 2500 + 4 * 96);
}

TEST(PluckDetector, HearsTheRangeOfTheStringsItIsGiven) {
  struct Case {
    const char* what;
    Instrument instrument;
    std::vector<int> strings;
    int lowest, highest;
  };
  const std::vector<Case> cases = {
      {"standard guitar", Instrument::guitar, {64, 59, 55, 50, 45, 40}, 38, 88},
      {"drop C guitar", Instrument::guitar, {62, 57, 53, 48, 43, 36}, 34, 86},
      {"five-string bass", Instrument::bass, {43, 38, 33, 28, 23}, 21, 67},
      {"ukulele, its highest string first", Instrument::guitar, {69, 64, 60, 67}, 58, 93},
  };
  for (const Case& c : cases) {
    const PluckDetector detector(c.instrument, c.strings, 48000);
    EXPECT_EQ(std::pair(detector.lowestMidi, detector.highestMidi), std::pair(c.lowest, c.highest)) << c.what;
  }
  EXPECT_THROW(PluckDetector(Instrument::bass, std::span<const int>(), 48000), std::invalid_argument);

  // A five-string bass's open B: out of a four-string bass's reach, heard on five strings.
  Signal signal(48000);
  signal.silence(0.1).fade(23, 2.0, 0.5, 0.05).silence(0.3);
  const std::vector<int> fiveStrings = {43, 38, 33, 28, 23};
  PluckDetector five(Instrument::bass, fiveStrings, 48000);
  const std::vector<Pluck> heard = five.hear(signal.samples);
  ASSERT_EQ(heard.size(), 1u) << ::testing::PrintToString(heard);
  EXPECT_EQ(heard[0].midi, 23);
  PluckDetector four(Instrument::bass, 48000);
  const std::vector<Pluck> missed = four.hear(signal.samples);
  ASSERT_FALSE(missed.empty());
  EXPECT_NE(missed[0].midi, std::optional<int>(23));
}

// E1 and B1 struck together repeat together every 48 ms, and each combined burst of bright energy
// is an attack that cuts short the reading of the one before, long before the give-up time: every
// strum is still a pluck at its first string, with no pitch or one of its own.
TEST(PluckDetector, ADoubleStopWhoseBurstsKeepCuttingTheReadingShortIsStillAPluck) {
  struct Case {
    int rate;
    double lowPosition, highPosition, spread;
    bool upstroke;
  };
  for (const Case& c : {Case{48000, 0.1, 0.35, 0.01, false}, Case{48000, 0.15, 0.25, 0.01, true},
                        Case{48000, 0.35, 0.2, 0.03, false}, Case{44100, 0.15, 0.3, 0.03, true}}) {
    std::vector<StringPluck> plucks;
    std::vector<std::int64_t> strums;
    for (int i = 0; i < 3; ++i) {
      const double at = 0.2 + 0.9 * i;
      strums.push_back(std::llround(at * c.rate));
      for (int s = 0; s < 2; ++s) {
        StringPluck p;
        p.onsetSeconds = at + s * c.spread;
        p.midi = (s == 0) != c.upstroke ? 28 : 35;
        p.ringSeconds = 0.85 - s * c.spread;
        p.level = 0.2;
        p.pluckPosition = p.midi == 28 ? c.lowPosition : c.highPosition;
        plucks.push_back(p);
      }
    }
    const std::vector<Heard> heard = hearBass(plucks, c.rate);
    for (const std::int64_t strum : strums) {
      EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const Heard& h) {
        return std::abs(h.pluck.sampleIndex - strum) < c.rate / 20 &&
               (!h.pluck.midi || *h.pluck.midi == 28 || *h.pluck.midi == 35);
      })) << c.rate << " Hz, positions " << c.lowPosition << " / " << c.highPosition << ", strum at " << strum;
    }
  }
}

// The strings of a ringing chord beat against each other, so that its bright energy swells back
// every few tens of milliseconds, several times over within a few hops: no attack. Every strum is
// one pluck, at its first string, and nothing is heard between them.
TEST(PluckDetector, ARingingChordsSwellsAreNoAttacks) {
  const std::vector<std::vector<int>> shapes = {{40, 47, 52, 56, 59, 64}, {43, 47, 50, 55, 59, 67}, {50, 57, 62, 66},
                                                {45, 52, 57, 61, 64}, {48, 52, 55, 60, 64}};
  for (const int rate : {48000, 44100}) {
    std::vector<StringPluck> plucks;
    std::vector<std::int64_t> strums;
    for (std::size_t i = 0; i < 2 * shapes.size(); ++i) {
      const double at = 0.2 + 0.9 * static_cast<double>(i);
      strums.push_back(std::llround(at * rate));
      const std::vector<int>& shape = shapes[i % shapes.size()];
      // From the first string to the last in 12 or 30 ms.
      const double step = (i % 2 ? 0.03 : 0.012) / static_cast<double>(shape.size() - 1);
      for (std::size_t s = 0; s < shape.size(); ++s) {
        StringPluck p;
        p.onsetSeconds = at + static_cast<double>(s) * step;
        p.midi = shape[s];
        p.ringSeconds = 0.85 - static_cast<double>(s) * step;
        p.level = 0.15 + 0.02 * static_cast<double>(s % 3);
        p.pluckPosition = 0.12 + 0.05 * static_cast<double>(s);
        plucks.push_back(p);
      }
    }
    SynthSettings settings;
    settings.sampleRate = rate;
    PluckDetector detector(Instrument::guitar, rate);
    const std::vector<Heard> heard = listen(detector, renderPlucks(plucks, settings), 256);
    for (const std::int64_t strum : strums) {
      EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                              [&](const Heard& h) { return std::abs(h.pluck.sampleIndex - strum) < rate / 20; }),
                1)
          << rate << " Hz, strum at " << strum;
    }
    for (const Heard& h : heard) {
      EXPECT_TRUE(std::any_of(strums.begin(), strums.end(),
                              [&](std::int64_t strum) { return std::abs(h.pluck.sampleIndex - strum) < rate / 20; }))
          << rate << " Hz: " << h.pluck;
    }
  }
}

// Sixteenths on the low E of a bass, each damped just before the next, loud and soft in turn: a
// softer repeat is still a new pluck with its pitch, though its bright energy stays under that of
// the louder note's first bursts (the damped period before it burst far less).
TEST(PluckDetector, SofterRepeatsOfADampedLowNoteAreHeard) {
  std::vector<StringPluck> plucks;
  for (int i = 0; i < 8; ++i) {
    StringPluck p;
    p.onsetSeconds = 0.2 + 0.1 * i;
    p.midi = 28;
    p.ringSeconds = 0.097;
    p.level = i % 2 == 0 ? 0.6 : 0.3;
    p.pluckPosition = 0.15;
    plucks.push_back(p);
  }
  const int rate = 48000;
  const std::vector<Heard> heard = hearBass(plucks, rate);
  for (const StringPluck& p : plucks) {
    const auto at = std::llround(p.onsetSeconds * rate);
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const Heard& h) {
      return std::abs(h.pluck.sampleIndex - at) < rate / 20 && h.pluck.midi == 28;
    })) << "note at " << p.onsetSeconds << " s";
  }
}

// Sixteenths on a low bass string, loud and soft in turn, each damped only a few milliseconds
// before the next, or not yet when the next comes: the softer note comes over one still nearly as
// loud and barely lifts the level or the bright energy, yet the held period starts over where it
// is struck and repeats again soon after. Each note is heard once with its pitch, and no other
// pitch is heard.
TEST(PluckDetector, ARepeatOverALowNoteDampedTooLittleIsHeardWhereItsPeriodStartsOver) {
  struct Case {
    int rate, midi;
    double gap, ring, loud, soft, loudPosition, softPosition;
  };
  for (const Case& c : {Case{48000, 33, 0.085, 0.078, 0.6, 0.45, 0.1, 0.26},
                        Case{48000, 38, 0.09, 0.079, 0.55, 0.32, 0.18, 0.18},
                        Case{44100, 33, 0.085, 0.078, 0.6, 0.45, 0.1, 0.26},
                        Case{44100, 38, 0.09, 0.079, 0.55, 0.32, 0.18, 0.18},
                        Case{48000, 38, 0.085, 0.097, 0.57, 0.37, 0.23, 0.24},
                        Case{44100, 38, 0.085, 0.097, 0.57, 0.37, 0.23, 0.24}}) {
    std::vector<StringPluck> plucks;
    for (int i = 0; i < 8; ++i) {
      StringPluck p;
      p.onsetSeconds = 0.2 + c.gap * i;
      p.midi = c.midi;
      p.ringSeconds = c.ring;
      p.level = i % 2 == 0 ? c.loud : c.soft;
      p.pluckPosition = i % 2 == 0 ? c.loudPosition : c.softPosition;
      plucks.push_back(p);
    }
    const std::vector<Heard> heard = hearBass(plucks, c.rate);
    for (const StringPluck& p : plucks) {
      const auto at = std::llround(p.onsetSeconds * c.rate);
      EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                              [&](const Heard& h) {
                                return std::abs(h.pluck.sampleIndex - at) < c.rate / 20 && h.pluck.midi;
                              }),
                1)
          << c.rate << " Hz, MIDI " << c.midi << ", note at " << p.onsetSeconds << " s";
    }
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(),
                            [&](const Heard& h) { return !h.pluck.midi || *h.pluck.midi == c.midi; }))
        << c.rate << " Hz, MIDI " << c.midi;
  }
}

// A tone that moves two semitones up without a new attack, early and after the buffer has been
// compacted several times.
TEST(PluckDetector, LegatoChangeIsTimedWhereThePitchChanged) {
  for (double heldSeconds : {0.3, 2.5}) {
    Signal signal(48000);
    signal.silence(0.1);
    const std::int64_t attack = signal.now();
    signal.tone(45, heldSeconds, 0.5, 0.5);
    const std::int64_t change = signal.now();
    signal.tone(47, 0.4, 0.5, 0.5).tone(47, 0.1, 0.5, 0.0);

    PluckDetector detector(Instrument::guitar, 48000);
    const std::vector<Pluck> plucks = detector.hear(signal.samples);
    ASSERT_EQ(plucks.size(), 2u) << heldSeconds;
    EXPECT_EQ(plucks[0].midi, 45);
    EXPECT_NEAR(plucks[0].sampleIndex, attack, 96);
    EXPECT_EQ(plucks[1].midi, 47);
    EXPECT_NEAR(plucks[1].sampleIndex, change, 240) << heldSeconds;
  }
}

// A bend let go just after the note was stopped moves the pitch of what is left of it: no note.
// A note ringing out slowly to as low a level still changes to a heard one.
TEST(PluckDetector, APitchMovingWhileTheStringIsStoppedIsNoNote) {
  struct Setting {
    const char* what;
    double seconds, to;  // the note's fall before its pitch moves
    bool heard;
  };
  for (const Setting& s : {Setting{"stopped", 0.05, 0.05, false}, Setting{"ringing out", 1.5, 0.04, true}}) {
    Signal signal(48000);
    signal.silence(0.1).tone(57, 0.4, 0.5, 0.5).fade(57, s.seconds, 0.5, s.to);
    const std::int64_t change = signal.now();
    signal.fade(59, 0.3, s.to, s.heard ? 0.5 * s.to : 0.005 * s.to);

    PluckDetector detector(Instrument::guitar, 48000);
    const std::vector<Pluck> plucks = detector.hear(signal.samples);
    ASSERT_EQ(plucks.size(), s.heard ? 2u : 1u) << s.what << ": " << ::testing::PrintToString(plucks);
    EXPECT_EQ(plucks[0].midi, 57) << s.what;
    if (s.heard) {
      EXPECT_EQ(plucks[1].midi, 59) << s.what;
      EXPECT_NEAR(plucks[1].sampleIndex, change, 480) << s.what;
    }
  }
}

// A distorted note's fundamental dies away while its 3rd harmonic (or its 2nd) rings on: it is
// the same note, not a legato change 19 (or 12) semitones up.
TEST(PluckDetector, AHeldNoteWhoseHarmonicTakesOverIsTheSameNote) {
  for (int harmonic : {2, 3}) {
    const int rate = 48000;
    const double hertz = hertzOfMidi(57);
    std::vector<double> samples(static_cast<std::size_t>(0.1 * rate), 0.0);
    for (int i = 0; i < static_cast<int>(0.8 * rate); ++i) {
      const double t = static_cast<double>(i) / rate;
      samples.push_back(0.5 * std::exp(-t / 0.15) * std::sin(2.0 * std::numbers::pi * hertz * t) +
                        0.2 * std::sin(2.0 * std::numbers::pi * harmonic * hertz * t));
    }
    PluckDetector detector(Instrument::guitar, rate);
    const std::vector<Pluck> plucks = detector.hear(samples);
    ASSERT_EQ(plucks.size(), 1u) << harmonic << ": " << ::testing::PrintToString(plucks);
    EXPECT_EQ(plucks[0].midi, 57);
  }
}

TEST(PluckDetector, BlockSizesDoNotChangeWhatIsHeard) {
  Signal signal(44100);
  signal.silence(0.05).tone(45, 0.4, 0.5, 0.4).tone(47, 0.3, 0.4, 0.3).silence(0.1);
  signal.tone(30, 0.3, 0.5, 0.5).silence(0.1).tone(64, 0.2, 0.5, 0.0);

  PluckDetector whole(Instrument::guitar, 44100);
  const std::vector<Pluck> expected = whole.hear(signal.samples);
  EXPECT_EQ(expected.size(), 4u);
  for (std::size_t block : {1u, 3u, 97u, 256u}) {
    PluckDetector detector(Instrument::guitar, 44100);
    EXPECT_EQ(plucksOf(listen(detector, signal.samples, block)), expected) << block;
  }
}

// In a quiet room the band is about 0.0003 .. 0.0006 (-70 .. -64 dBFS): inside it a held note
// neither ends nor starts again; below it the note ends, and the next rise is a new pluck.
TEST(PluckDetector, QuietBandIsAHysteresis) {
  struct Case {
    double trough;
    std::size_t plucks;
  };
  for (const Case& c : {Case{0.0005, 1}, Case{0.00015, 2}}) {
    Signal signal(48000);
    signal.silence(0.1).tone(45, 0.3, 0.5, 0.5).fade(45, 0.4, 0.5, c.trough);
    signal.tone(45, 0.2, c.trough, c.trough).fade(45, 0.2, c.trough, 0.045);
    signal.tone(45, 0.3, 0.045, 0.045);

    PluckDetector detector(Instrument::guitar, 48000);
    const std::vector<Pluck> plucks = detector.hear(signal.samples);
    ASSERT_EQ(plucks.size(), c.plucks) << c.trough;
    for (const Pluck& p : plucks) EXPECT_EQ(p.midi, 45);
  }
}

// Pink noise as loud as a noisy room starts nothing once it is the background.
TEST(PluckDetector, PinkNoiseStartsNothing) {
  for (double rms : {0.01, 0.003}) {  // -40 and -50 dBFS
    std::mt19937 random(7);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> noise(48000 * 8);
    std::array<double, 3> b{};  // three poles approximate the -3 dB an octave
    for (double& x : noise) {
      const double w = white(random);
      b[0] = 0.99765 * b[0] + w * 0.0990460;
      b[1] = 0.96300 * b[1] + w * 0.2965164;
      b[2] = 0.57000 * b[2] + w * 1.0526913;
      x = b[0] + b[1] + b[2] + w * 0.1848;
    }
    double power = 0.0;
    for (double x : noise) power += x * x;
    for (double& x : noise) x *= rms / std::sqrt(power / static_cast<double>(noise.size()));

    PluckDetector detector(Instrument::guitar, 48000);
    detector.hear(std::span(noise).first(48000));
    EXPECT_TRUE(detector.hear(std::span(noise).subspan(48000)).empty()) << rms;
  }
}

TEST(PluckDetector, CompactsWhenTheBufferIsFull) {
  // Guitar at 48000 Hz: 14976 analysis samples of room, the newest 3744 kept (what the evidence
  // of an attack reads around it).
  PluckDetector detector(Instrument::guitar, 48000);
  const std::vector<double> full(2 * 14976, 0.0), one(2, 0.0), almost(2 * 11231, 0.0);
  detector.hear(full);
  EXPECT_EQ(Probe::heardStart(detector), 0);
  detector.hear(one);
  EXPECT_EQ(Probe::heardStart(detector), 14976 - 3744);
  detector.hear(almost);  // the room freed by the first compaction later comes the second
  EXPECT_EQ(Probe::heardStart(detector), 14976 - 3744);
  detector.hear(one);
  EXPECT_EQ(Probe::heardStart(detector), 14976 + 11232 - 3744);
}

TEST(Pluck, Text) {
  EXPECT_EQ(toString(Pluck{40, 4800}), "Pluck(40 at 4800)");
  EXPECT_EQ(toString(Pluck{std::nullopt, 12}), "Pluck(none at 12)");
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// Every attack comes back once more with its evidence, at the same sample index, once the window
// after it is in (and no later than a block after that); its leader is the note played, also for
// a note struck over one still ringing and for the same note struck again. The first reports are
// those of the plain list.
TEST(PluckDetector, ReportsEachAttackAgainWithItsEvidence) {
  for (const Instrument instrument : kInstruments) {
    const int rate = 48000;
    const bool bass = instrument == Instrument::bass;
    const std::vector<int> notes = bass ? std::vector<int>{28, 33, 33, 40} : std::vector<int>{52, 57, 57, 64, 45};
    std::vector<StringPluck> plucks;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      StringPluck p;
      p.onsetSeconds = 0.2 + 0.4 * static_cast<double>(i);
      p.midi = notes[i];
      p.ringSeconds = 0.6;
      plucks.push_back(p);
    }
    SynthSettings settings;
    settings.sampleRate = rate;
    const std::vector<double> samples = renderPlucks(plucks, settings);

    PluckDetector detector(instrument, rate), plain(instrument, rate);
    std::vector<Pluck> out;
    out.reserve(16);
    std::vector<Pluck> first;
    std::map<std::int64_t, std::int64_t> firstAt;
    std::vector<std::pair<Pluck, std::int64_t>> evidence;
    for (std::size_t at = 0; at < samples.size(); at += 256) {
      out.clear();
      detector.hear(std::span(samples).subspan(at, std::min<std::size_t>(256, samples.size() - at)), out);
      for (const Pluck& p : out) {
        if (!p.evidence) {
          first.push_back(p);
          firstAt.try_emplace(p.sampleIndex, detector.inputSamples());
        } else {
          evidence.emplace_back(p, detector.inputSamples());
        }
      }
    }
    EXPECT_EQ(first, plain.hear(samples)) << nameOf(instrument);
    std::map<std::int64_t, int> evidenceAt;
    for (const auto& [p, reportedAt] : evidence) {
      ASSERT_TRUE(firstAt.contains(p.sampleIndex)) << nameOf(instrument) << " " << p;
      EXPECT_EQ(++evidenceAt[p.sampleIndex], 1) << nameOf(instrument) << " " << p;
      EXPECT_GE(reportedAt, firstAt[p.sampleIndex]);
      EXPECT_GE(reportedAt - p.sampleIndex, detector.evidenceDelaySamples());
      EXPECT_LT(reportedAt - p.sampleIndex, detector.evidenceDelaySamples() + 256 + 2 * 48) << p;
    }
    EXPECT_EQ(evidenceAt.size(), firstAt.size()) << nameOf(instrument);
    // At each note's attack the note leads, loud and clear; any other report saw far less rise.
    float softestAttack = 0.0f;
    std::vector<float> others;
    for (const auto& [p, reportedAt] : evidence) {
      const auto played = std::find_if(plucks.begin(), plucks.end(), [&](const StringPluck& s) {
        return std::abs(p.sampleIndex - static_cast<std::int64_t>(s.onsetSeconds * rate)) < rate / 100;
      });
      if (played != plucks.end()) {
        EXPECT_EQ(p.evidence->leader(), played->midi) << nameOf(instrument) << " " << p;
        if (p.midi) {
          EXPECT_EQ(p.midi, played->midi) << nameOf(instrument) << " " << p;
        }
        EXPECT_GT(p.evidence->clarity, 0.8f) << nameOf(instrument) << " " << p;
        softestAttack = std::min(softestAttack, p.evidence->levelDb);
      } else {
        others.push_back(p.evidence->levelDb);
      }
    }
    EXPECT_GT(softestAttack, -30.0f) << nameOf(instrument);
    for (float level : others) EXPECT_LT(level, softestAttack - 10.0f) << nameOf(instrument);
  }
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// What the app plays into the room comes back through a microphone at some
// coupling: its own attacks are explained away, a player's note over it still
// leads, and so does a player's note that the app's guide plays at the same
// moment, once the coupling is known from the app's notes alone.
TEST(PluckDetector, TheAppsOwnSoundIsNoPlayer) {
  const int rate = 48000;
  const auto render = [&](std::vector<std::pair<double, int>> notes) {
    std::vector<StringPluck> plucks;
    for (const auto &[at, midi] : notes) {
      StringPluck p;
      p.onsetSeconds = at;
      p.midi = midi;
      p.ringSeconds = 0.5;
      plucks.push_back(p);
    }
    SynthSettings settings;
    settings.sampleRate = rate;
    settings.seconds = 3.0;
    return renderPlucks(plucks, settings);
  };
  // The app: two notes alone, one under a note of the player, then the note the player plays.
  const std::vector<double> app =
      render({{0.3, 52}, {0.9, 59}, {1.5, 55}, {2.3, 60}});
  const std::vector<double> player = render({{1.5, 57}, {2.3, 60}});
  const double coupling = 0.3; // the room's, in amplitude
  // The app's sound placed exactly, and reaching the input 5 or 40 ms later than placed (the
  // devices tell their latencies only roughly).
  for (const std::size_t late : {std::size_t{0}, std::size_t{rate / 200}, std::size_t{rate / 25}}) {
    std::vector<double> mic(app.size());
    for (std::size_t i = 0; i < mic.size(); ++i)
      mic[i] = (i >= late ? coupling * app[i - late] : 0.0) + player[i];

    PluckDetector detector(Instrument::guitar, rate);
    std::vector<Pluck> out;
    std::map<std::int64_t, NoteEvidence> evidence;
    for (std::size_t at = 0; at < mic.size(); at += 256) {
      out.clear();
      const std::size_t n = std::min<std::size_t>(256, mic.size() - at);
      detector.hear(std::span(mic).subspan(at, n),
                    std::span(app).subspan(at, n), out);
      for (const Pluck &p : out) {
        if (p.evidence)
          evidence.emplace(p.sampleIndex, *p.evidence);
      }
    }
    const auto near = [&](double seconds) -> const NoteEvidence * {
      for (const auto &[index, e] : evidence) {
        if (std::abs(index - static_cast<std::int64_t>(seconds * rate)) <
            rate / 100)
          return &e;
      }
      return nullptr;
    };
    for (double alone : {0.3, 0.9}) {
      const NoteEvidence *e = near(alone + static_cast<double>(late) / rate);
      ASSERT_NE(e, nullptr) << alone << " " << late;
      EXPECT_LT(e->unexplained, 0.1f) << alone << " " << late;
    }
    for (const auto &[seconds, midi] :
         std::vector<std::pair<double, int>>{{1.5, 57}, {2.3, 60}}) {
      const NoteEvidence *e = near(seconds);
      ASSERT_NE(e, nullptr) << seconds << " " << late;
      EXPECT_EQ(e->leader(), midi) << seconds << " " << late;
      EXPECT_GT(e->unexplained, 0.3f) << seconds << " " << late;
    }
  }
}

} // namespace
} // namespace kestrum

namespace kestrum {
namespace {

// After reset() the detector hears as one just made, with the strings and settings it was made
// with: the same plucks and evidence at the same indices, counted from the reset.
TEST(PluckDetector, ResetHearsAsIfNew) {
  std::vector<StringPluck> notes;
  for (int midi : {33, 40, 45}) {
    StringPluck p;
    p.onsetSeconds = 0.1 + 0.35 * static_cast<double>(notes.size());
    p.midi = midi;
    p.ringSeconds = 0.3;
    notes.push_back(p);
  }
  SynthSettings settings;
  settings.sampleRate = 44100;
  const std::vector<double> samples = renderPlucks(notes, settings);
  const std::vector<int> fiveStrings = {43, 38, 33, 28, 23};
  DetectorParams params = DetectorParams::forInstrument(Instrument::bass);
  ASSERT_TRUE(params.set("evidence.afterToMs", 150.0));
  const auto hearAll = [&](PluckDetector& detector) {
    std::vector<Pluck> out;
    for (std::size_t at = 0; at < samples.size(); at += 512) {
      detector.hear(std::span(samples).subspan(at, std::min<std::size_t>(512, samples.size() - at)), out);
    }
    return out;
  };
  PluckDetector fresh(Instrument::bass, fiveStrings, 44100, params), used(Instrument::bass, fiveStrings, 44100, params);
  const std::vector<Pluck> expected = hearAll(fresh);
  ASSERT_FALSE(expected.empty());
  hearAll(used);
  used.reset();
  EXPECT_EQ(used.inputSamples(), 0);
  EXPECT_EQ(used.lowestMidi, 21);
  EXPECT_EQ(used.evidenceDelaySamples(), fresh.evidenceDelaySamples());
  EXPECT_EQ(hearAll(used), expected);
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// Every setting is reached by its name, a whole-number one rounded; other names are refused.
TEST(DetectorParams, SetsEverySettingByName) {
  for (const std::string& name : DetectorParams::names()) {
    DetectorParams params = DetectorParams::forInstrument(Instrument::guitar);
    EXPECT_TRUE(params.set(name, 7.0)) << name;
  }
  DetectorParams params = DetectorParams::forInstrument(Instrument::bass);
  ASSERT_TRUE(params.set("onsets.changeLead", 5.6));
  ASSERT_TRUE(params.set("onsets.edgeJump", 2.25));
  ASSERT_TRUE(params.set("reading.restrikeHops", 7.4));
  ASSERT_TRUE(params.set("evidence.harmonics", 11.4));
  EXPECT_EQ(params.onsets.changeLead, 6);
  EXPECT_EQ(params.onsets.edgeJump, 2.25);
  EXPECT_EQ(params.reading.restrikeHops, 7);
  EXPECT_EQ(params.evidence.harmonics, 11);
  EXPECT_EQ(params.evidence.afterToMs, 212.0);  // the bass's own
  EXPECT_FALSE(params.set("edgeJump", 2.0));
  EXPECT_FALSE(params.set("reading.nothing", 2.0));
}

}  // namespace
}  // namespace kestrum
