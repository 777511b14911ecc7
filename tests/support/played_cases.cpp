/*
 * Builds synthetic guitar and bass performances together with the truth a pluck listener is judged
 * against. Each family function makes a Score with a fixed seed, moves a time cursor along and
 * adds notes or strums, and the Score keeps string sounds and expected plucks side by side. Its
 * render passes the sounds to renderPlucks and moves the sorted truth out, so it must be the last
 * call on a Score. Jitter, choices and the synthesiser's seed come from one generator, so an added
 * or moved draw changes what follows it in that score.
 */
#include "support/played_cases.h"

#include <algorithm>
#include <random>

#include "support/pluck_synth.h"

namespace kestrum {

namespace {

constexpr double kLooseness = 0.01;

// Builds a performance note by note and keeps its truth. Every attack is moved by up to 10 ms,
// as a player's are, so that attacks fall anywhere within a detector's hops. Times are whole
// samples so that the synthesiser places every attack exactly where the truth says.
class Score {
 public:
  Score(Instrument instrument, int sampleRate, std::uint32_t seed)
      : instrument_(instrument), rate_(sampleRate), random_(seed) {}

  // Rounds to the nearest sample: 0.20001 s at 44100 Hz is 8820.441 and becomes 8820.
  std::int64_t sampleAt(double seconds) const { return std::llround(seconds * rate_); }
  // The rounded time back in seconds. renderPlucks multiplies by the rate and rounds again, which
  // lands on the same sample that the truth holds.
  double snapped(double seconds) const { return static_cast<double>(sampleAt(seconds)) / rate_; }

  // slurAfter counts from the attack, not from the start of the score. A slur adds a second truth
  // entry with only the new pitch, while the sound stays one pluck.
  void note(double onset, int midi, double ring, double level, std::optional<int> slurMidi = {},
            double slurAfter = 0.0) {
    onset += uniform(-kLooseness, kLooseness);
    StringPluck p;
    p.onsetSeconds = snapped(onset);
    p.midi = midi;
    p.ringSeconds = ring;
    p.level = level;
    p.pluckPosition = uniform(0.1, 0.35);
    truth_.push_back({sampleAt(onset), {midi}});
    if (slurMidi) {
      p.slurMidi = slurMidi;
      p.slurSeconds = snapped(slurAfter);
      // The two times are rounded apart because the synthesiser counts the slur from the string's
      // own first sample: 10.4 and 20.4 samples give 10 + 20 = 30, where rounding their sum would
      // give 31.
      truth_.push_back({sampleAt(onset) + sampleAt(slurAfter), {*slurMidi}});
    }
    plucks_.push_back(p);
  }

  // Strings struck one after the other over `spread` seconds; one pluck is expected.
  void strum(double onset, std::vector<int> midis, double spread, double ring, double level) {
    // One shift for the whole strum keeps the strings evenly spaced; a shift per string could
    // change their order.
    onset += uniform(-kLooseness, kLooseness);
    if (uniform(0.0, 1.0) < 0.5) std::reverse(midis.begin(), midis.end());  // an upstroke
    // Three strings over 0.02 s lie 0.01 s apart. A single string takes step 0, which avoids
    // dividing by zero.
    const double step = midis.size() > 1 ? spread / static_cast<double>(midis.size() - 1) : 0.0;
    for (std::size_t i = 0; i < midis.size(); ++i) {
      StringPluck p;
      p.onsetSeconds = snapped(onset + step * static_cast<double>(i));
      p.midi = midis[i];
      // A string struck later rings shorter by its delay, so the whole chord is damped at about
      // the same time.
      p.ringSeconds = ring - step * static_cast<double>(i);
      p.level = level * uniform(0.8, 1.2);
      p.pluckPosition = uniform(0.1, 0.35);
      plucks_.push_back(p);
    }
    // The truth marks the first string struck, which is the highest one after an upstroke. midis
    // is moved from here, so this must follow the loop.
    truth_.push_back({sampleAt(onset), std::move(midis)});
  }

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  int lowest() const { return lowestPlayed(instrument_); }
  int highest() const { return highestPlayed(instrument_); }

  PlayedCase render(std::string family, double noiseRms) {
    SynthSettings settings;
    settings.sampleRate = rate_;
    settings.noiseRms = noiseRms;
    settings.inharmonicity = instrument_ == Instrument::bass ? 2.5e-4 : 1e-4;
    // Drawn after the notes, so the noise depends on the seed and on the draws made before it.
    settings.seed = static_cast<std::uint32_t>(random_());
    PlayedCase c{std::move(family), instrument_, rate_, renderPlucks(plucks_, settings), {}};
    // Entries arrive in call order, which is time order only while no slur falls after the next
    // note's attack.
    std::sort(truth_.begin(), truth_.end(),
              [](const ExpectedPluck& a, const ExpectedPluck& b) { return a.sampleIndex < b.sampleIndex; });
    c.truth = std::move(truth_);
    return c;
  }

 private:
  Instrument instrument_;
  int rate_;
  std::mt19937 random_;
  std::vector<StringPluck> plucks_;
  std::vector<ExpectedPluck> truth_;
};

// On guitar this is 49 notes up and 49 down at 0.5 s each, about 49 s of sound.
PlayedCase singleNotes(Instrument instrument, int rate) {
  Score score(instrument, rate, 11);
  double t = 0.2;
  // Up the range at an even level, then down it at varied levels and pluck positions.
  for (int midi = score.lowest(); midi <= score.highest(); ++midi, t += 0.5) {
    score.note(t, midi, 0.45, 0.5);
  }
  for (int midi = score.highest(); midi >= score.lowest(); --midi, t += 0.5) {
    score.note(t, midi, 0.45, score.uniform(0.2, 0.8));
  }
  return score.render("single notes", 0.0);
}

PlayedCase repeatedNotes(Instrument instrument, int rate) {
  Score score(instrument, rate, 12);
  double t = 0.2;
  for (int midi = score.lowest(); midi <= score.highest(); midi += 5) {
    for (double gap : {0.1, 0.08}) {  // sixteenths at 150 and 188 bpm
      // Ringing 3 ms less than the gap damps the string just before the next nominal attack, so
      // the same pitch restarts almost without a pause.
      for (int i = 0; i < 8; ++i, t += gap) score.note(t, midi, gap - 0.003, score.uniform(0.3, 0.6));
      t += 0.3;
    }
  }
  return score.render("repeated notes", 0.0);
}

PlayedCase legato(Instrument instrument, int rate) {
  Score score(instrument, rate, 13);
  const int steps[] = {1, 2, 3, 5, -1, -2, -3, -5};
  double t = 0.2;
  for (int i = 0; i < 40; ++i, t += 0.8) {
    const int step = steps[i % 8];
    // Steps reach five semitones either way, so the margin of five keeps the second note in range:
    // on guitar 45 to 83 can only lead to 40 to 88.
    const int from = score.pick(score.lowest() + 5, score.highest() - 5);
    score.note(t, from, 0.7, score.uniform(0.3, 0.7), from + step, score.uniform(0.2, 0.3));
  }
  return score.render("legato changes", 0.0);
}

PlayedCase chords(Instrument instrument, int rate) {
  Score score(instrument, rate, 14);
  const std::vector<std::vector<int>> shapes =
      instrument == Instrument::bass
          ? std::vector<std::vector<int>>{{28, 35}, {33, 40}, {38, 45}, {31, 38}, {28, 40}, {33, 45}}
          : std::vector<std::vector<int>>{{40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64},
                                          {50, 57, 62, 66},         {43, 47, 50, 55, 59, 67},
                                          {48, 52, 55, 60, 64},     {45, 52, 57, 60, 64},
                                          {40, 47, 52},             {45, 52, 57}};
  double t = 0.2;
  for (int i = 0; i < 40; ++i, t += 0.9) {
    const auto& shape = shapes[static_cast<std::size_t>(i) % shapes.size()];
    // The level is per string and the strings add up in the mix, so it is kept lower than for
    // single notes.
    score.strum(t, shape, score.uniform(0.01, 0.03), 0.85, score.uniform(0.15, 0.3));
  }
  return score.render("strummed chords", 0.0);
}

PlayedCase randomNotes(Instrument instrument, int rate, std::string family, double lo, double hi,
                       double noiseRms, std::uint32_t seed) {
  Score score(instrument, rate, seed);
  double t = noiseRms > 0.0 ? 2.0 : 0.2;  // the noise floor alone first
  for (int i = 0; i < 40; ++i, t += 0.5) {
    score.note(t, score.pick(score.lowest(), score.highest()), 0.45, score.uniform(lo, hi));
  }
  return score.render(std::move(family), noiseRms);
}

// The lowest open string again and again, at varied levels: the slowest note to confirm.
PlayedCase lowString(Instrument instrument, int rate) {
  Score score(instrument, rate, 17);
  double t = 0.2;
  for (int i = 0; i < 30; ++i, t += 0.5) score.note(t, score.lowest(), 0.45, score.uniform(0.15, 0.8));
  return score.render("low open string", 0.0);
}

}  // namespace

int lowestPlayed(Instrument instrument) { return instrument == Instrument::bass ? 28 : 40; }
int highestPlayed(Instrument instrument) { return instrument == Instrument::bass ? 67 : 88; }

PlayedCase mixedPerformance(Instrument instrument, int rate, double seconds) {
  Score score(instrument, rate, 21);
  // On guitar the root is 45 and the highest note any phrase can reach is the top of a strum, 45 +
  // 5 + 19 = 69, well below 88.
  const int root = score.lowest() + 5;
  const double beat = 0.5;  // 120 bpm
  double t = 0.2;
  // A phrase lasts at most 2 s, so one started just before the limit still ends about 0.5 s before
  // the requested length.
  while (t < seconds - 2.5) {
    switch (score.pick(0, 3)) {
      case 0:  // a riff of eighths
        for (int i = 0; i < 8; ++i, t += beat / 2) {
          score.note(t, root + score.pick(0, 19), beat / 2 - 0.01, score.uniform(0.25, 0.6));
        }
        break;
      case 1: {  // sixteenths on one note
        const int midi = root + score.pick(0, 12);
        for (int i = 0; i < 8; ++i, t += beat / 4) {
          score.note(t, midi, beat / 4 - 0.003, score.uniform(0.3, 0.5));
        }
        break;
      }
      case 2:  // hammer-ons and slides
        for (int i = 0; i < 2; ++i, t += beat * 2) {
          const int from = root + score.pick(0, 15);
          score.note(t, from, beat * 2 - 0.01, score.uniform(0.3, 0.6), from + score.pick(1, 3), beat);
        }
        break;
      default:  // strums (double stops on bass)
        for (int i = 0; i < 2; ++i, t += beat * 2) {
          const int base = root + score.pick(0, 5);
          std::vector<int> shape = {base, base + 7, base + 12};
          // Guitar gets five strings, base, +7, +12, +16 and +19; bass drops the octave and keeps
          // base and fifth.
          if (instrument == Instrument::guitar) shape.insert(shape.end(), {base + 16, base + 19});
          else shape.pop_back();
          score.strum(t, shape, score.uniform(0.01, 0.03), beat * 2 - 0.01, score.uniform(0.15, 0.3));
        }
    }
  }
  PlayedCase c = score.render("mixed performance", 0.001);
  // The rendered sound ends with its last damped string, so silence without the noise floor fills
  // the rest.
  c.samples.resize(static_cast<std::size_t>(seconds * rate), 0.0);
  return c;
}

std::vector<PlayedCase> playedFamilies(Instrument instrument, int rate) {
  std::vector<PlayedCase> cases;
  cases.push_back(singleNotes(instrument, rate));
  cases.push_back(lowString(instrument, rate));
  cases.push_back(repeatedNotes(instrument, rate));
  cases.push_back(legato(instrument, rate));
  cases.push_back(chords(instrument, rate));
  cases.push_back(randomNotes(instrument, rate, "quiet notes", 0.04, 0.08, 0.0, 15));
  cases.push_back(randomNotes(instrument, rate, "noise floor", 0.2, 0.6, 0.003, 16));
  cases.push_back(mixedPerformance(instrument, rate, 30.0));
  return cases;
}

}  // namespace kestrum
