// hear_accuracy sampled [--only TEXT] [--param NAME=VALUE]... [--detail|--dump]: the report on sampled guitars and basses
// rendered with fluidsynth (sampled_report.h).
// hear_accuracy evidence [--only TEXT] [--param NAME=VALUE]...: how often the evidence leads
// with the note played, per source (evidence_report.h).
// hear_accuracy [guitar|bass] [RATE]: how well the pluck detector hears synthesised guitar and
// bass with exact ground truth, beside aubio's note detector on the same samples. Without
// arguments: guitar at 48000 Hz and bass at 44100 Hz.
//
// A heard note matches an expected pluck with one of its MIDI numbers within 50 ms of its
// attack; a strum expects one pluck with any of its strings. Pitch accuracy counts, among heard
// notes with a pitch that lie within 50 ms of an expected pluck, those with a right MIDI number.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "evidence_report.h"
#include "listeners.h"
#include "sampled_report.h"
#include "support/played_cases.h"

namespace kestrum {
namespace {

// Measures note listeners against cases whose plucks are known to the sample, and hands the
// evidence and sampled modes to their own reports. report() has each listener hear each case once;
// score() pairs the heard notes with the true plucks through pair() and returns counts and errors,
// which add up over the families and are turned into ratios and quantiles when printed. The heard
// notes are kept until the end because the delay lines score them a second time, with a narrower
// choice of plucks.
constexpr double kToleranceMs = 50.0;

// Holds raw counts and lists of errors instead of ratios, so that totals are pooled: 9 of 10
// matched in one family and 1 of 10 in another give a recall of 0.5, and the quantiles are taken
// over all matches together.
struct Score {
  int expected = 0;
  int heard = 0;
  int pitchless = 0;
  int matched = 0;
  // Plucks with a pitched note within the tolerance, right or wrong. This is the denominator of
  // the pitch accuracy, and pitchRight counts a subset of it.
  int nearInTime = 0;
  int pitchRight = 0;
  std::vector<double> errorMs;  // |sampleIndex - attack| of matches
  std::vector<double> delayMs;  // reportedAt - attack of matches

  Score& operator+=(const Score& o) {
    expected += o.expected;
    heard += o.heard;
    pitchless += o.pitchless;
    matched += o.matched;
    nearInTime += o.nearInTime;
    pitchRight += o.pitchRight;
    errorMs.insert(errorMs.end(), o.errorMs.begin(), o.errorMs.end());
    delayMs.insert(delayMs.end(), o.delayMs.begin(), o.delayMs.end());
    return *this;
  }
};

// A note without a pitch doesn't fit. h.midi is tested first because an empty optional must not be
// dereferenced.
bool rightPitch(const HeardNote& h, const ExpectedPluck& e) {
  return h.midi && std::find(e.midis.begin(), e.midis.end(), *h.midi) != e.midis.end();
}

// Pairs each expected pluck, in time order, with the nearest unused heard note that `fits`.
template <typename Fits>
std::vector<std::optional<std::size_t>> pair(const std::vector<ExpectedPluck>& truth,
                                             const std::vector<HeardNote>& heard, double rate,
                                             Fits fits) {
  // Marks notes already given away, so that one heard note can't match two plucks. The pairing is
  // greedy: an earlier pluck keeps its choice even if a later one lies nearer to it.
  std::vector<bool> used(heard.size(), false);
  std::vector<std::optional<std::size_t>> pairs;
  // In samples: 50 ms are 2400 at 48000 Hz and 2205 at 44100 Hz. A note exactly that far away
  // still counts.
  const double tolerance = kToleranceMs * rate / 1000.0;
  for (const ExpectedPluck& e : truth) {
    std::optional<std::size_t> best;
    double bestScore = 0.0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      const double distance = std::abs(static_cast<double>(heard[i].sampleIndex - e.sampleIndex));
      if (used[i] || distance > tolerance) continue;
      const std::optional<double> score = fits(heard[i], e, distance);
      // The comparison is strict, so on equal scores the note with the lower index stays.
      if (score && (!best || *score < bestScore)) {
        best = i;
        bestScore = *score;
      }
    }
    if (best) used[*best] = true;
    // Pushed even when empty, because score() looks up the pairs by the position of the pluck in
    // the truth.
    pairs.push_back(best);
  }
  return pairs;
}

// Runs two separate pairings, one for right pitches alone and one for timing with any pitch, then
// walks the truth once. `counts` narrows the plucks that are scored but not the pairing, so a
// pluck left out still keeps the note it took and a neighbour can't claim it.
Score score(const PlayedCase& c, const std::vector<HeardNote>& heard,
            const std::function<bool(const ExpectedPluck&)>& counts) {
  Score s;
  const double msPerSample = 1000.0 / c.sampleRate;
  const auto strict = pair(c.truth, heard, c.sampleRate,
                           [](const HeardNote& h, const ExpectedPluck& e, double d) {
                             return rightPitch(h, e) ? std::optional<double>(d) : std::nullopt;
                           });
  const auto timed = pair(c.truth, heard, c.sampleRate,
                          [](const HeardNote& h, const ExpectedPluck& e, double d) {
                            if (!h.midi) return std::optional<double>();
                            // The 1e9 puts a wrong pitch behind a right one: a wrong note 240
                            // samples away scores 1000000240 and loses to a right one 1920 samples
                            // away. A wrong pitch is taken when no right one is free within the
                            // tolerance.
                            return std::optional<double>(rightPitch(h, e) ? d : d + 1e9);
                          });
  for (std::size_t t = 0; t < c.truth.size(); ++t) {
    const ExpectedPluck& e = c.truth[t];
    if (!counts(e)) continue;
    ++s.expected;
    if (timed[t]) {
      ++s.nearInTime;
      if (rightPitch(heard[*timed[t]], e)) ++s.pitchRight;
    }
    if (!strict[t]) continue;
    const HeardNote& h = heard[*strict[t]];
    ++s.matched;
    s.errorMs.push_back(std::abs(static_cast<double>(h.sampleIndex - e.sampleIndex)) * msPerSample);
    // Runs from the true attack to the moment of the report and keeps its sign, whereas errorMs
    // holds a plain distance.
    s.delayMs.push_back(static_cast<double>(h.reportedAt - e.sampleIndex) * msPerSample);
  }
  // Counts the whole list whatever `counts` chooses, so the precision has a meaning when all
  // plucks are counted. printDelays(), which also gets narrowed scores, doesn't use these two
  // numbers.
  for (const HeardNote& h : heard) {
    ++s.heard;
    if (!h.midi) ++s.pitchless;
  }
  return s;
}

// Nearest rank without interpolation: of five values, q 0.5 gives ceil(2.5) - 1 = 2, the third
// smallest, and q 0.9 gives ceil(4.5) - 1 = 4, the largest. The values come by copy because they
// are sorted here. An empty list gives NAN, which shows in the table as nan.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// With nothing heard or expected, precision or recall is 0, and F1 tests their sum before it
// divides. The pitch rate is NAN instead when no pluck had a pitched note near it, as there was
// nothing to get right.
void printScore(const std::string& family, const std::string& listener, const Score& s) {
  const double precision = s.heard ? static_cast<double>(s.matched) / s.heard : 0.0;
  const double recall = s.expected ? static_cast<double>(s.matched) / s.expected : 0.0;
  const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
  const double pitch = s.nearInTime ? 100.0 * s.pitchRight / s.nearInTime : NAN;
  std::printf("%-18s %-16s %5d %5d %4d  %5.3f %5.3f %5.3f  %6.1f%%  %5.1f /%5.1f   %5.1f /%5.1f\n",
              family.c_str(), listener.c_str(), s.expected, s.heard, s.pitchless, precision, recall,
              f1, pitch, quantile(s.errorMs, 0.5), quantile(s.errorMs, 0.9), quantile(s.delayMs, 0.5),
              quantile(s.delayMs, 0.9));
}

void printDelays(const std::string& what, const std::string& listener, const Score& s) {
  std::printf("%-35s %-16s %3d of %3d heard   delay median %5.1f ms, 90th percentile %5.1f ms\n",
              what.c_str(), listener.c_str(), s.matched, s.expected, quantile(s.delayMs, 0.5),
              quantile(s.delayMs, 0.9));
}

struct Listener {
  std::string name;
  std::function<std::vector<HeardNote>(const PlayedCase&)> hear;
};

void report(Instrument instrument, int rate) {
  // Sets the order of the rows; the first listener carries the family's name and the others leave
  // it blank. An aubio object is built anew for each case, so a recording doesn't start with the
  // object of the one before.
  const std::vector<Listener> listeners = {
      {"kestrum", [](const PlayedCase& c) { return hearWithDetector(c.instrument, c.sampleRate, c.samples); }},
      {"aubio 1024/256", [](const PlayedCase& c) { return AubioNotes(1024, 256, c.sampleRate).hear(c.samples); }},
      {"aubio 512/128", [](const PlayedCase& c) { return AubioNotes(512, 128, c.sampleRate).hear(c.samples); }},
  };
  const auto all = [](const ExpectedPluck&) { return true; };
  std::printf("\n%s at %d Hz (blocks of 256 samples; aubio window/hop)\n", std::string(nameOf(instrument)).c_str(), rate);
  std::printf("%-18s %-16s %5s %5s %4s  %5s %5s %5s  %7s  %-13s  %-13s\n", "family", "listener",
              "truth", "heard", "none", "P", "R", "F1", "pitch", "|err| ms", "delay ms");
  std::printf("%-18s %-16s %5s %5s %4s  %5s %5s %5s  %7s  %-13s  %-13s\n", "", "", "", "", "", "",
              "", "", "", "med / p90", "med / p90");
  const std::vector<PlayedCase> cases = playedFamilies(instrument, rate);
  // Indexed by case, then by listener in the order of the pushes below. The delay lines at the end
  // rely on both.
  std::vector<std::vector<std::vector<HeardNote>>> heard(cases.size());
  std::vector<Score> totals(listeners.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t l = 0; l < listeners.size(); ++l) {
      heard[i].push_back(listeners[l].hear(cases[i]));
      const Score s = score(cases[i], heard[i].back(), all);
      printScore(l == 0 ? cases[i].family : "", listeners[l].name, s);
      totals[l] += s;
    }
  }
  for (std::size_t l = 0; l < listeners.size(); ++l) {
    printScore(l == 0 ? "all families" : "", listeners[l].name, totals[l]);
  }

  const int e4 = 64;
  // Looks at the first MIDI number alone. 64 itself stays out, and 65 is the first that counts.
  const auto aboveE4 = [&](const ExpectedPluck& e) { return e.midis.front() > e4; };
  std::printf("\nReport delay (reportedAt - attack) of matched single notes\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t l = 0; l < listeners.size(); ++l) {
      if (cases[i].family == "low open string") {
        printDelays("low open string (MIDI " + std::to_string(lowestPlayed(instrument)) + ")",
                    listeners[l].name, score(cases[i], heard[i][l], all));
      }
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t l = 0; l < listeners.size(); ++l) {
      if (cases[i].family == "single notes") {
        printDelays("single notes above E4 (MIDI > 64)", listeners[l].name,
                    score(cases[i], heard[i][l], aboveE4));
      }
    }
  }
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  using kestrum::Instrument;
  if (argc >= 2 && std::string(argv[1]) == "evidence") {
    std::string only;
    std::vector<std::string> params;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      // A flag that needs a value but comes last fails the i + 1 test and ends in the usage text
      // with status 2.
      if (arg == "--only" && i + 1 < argc) {
        only = argv[++i];
      } else if (arg == "--param" && i + 1 < argc) {
        params.emplace_back(argv[++i]);
      } else {
        std::fprintf(stderr, "usage: hear_accuracy evidence [--only TEXT] [--param NAME=VALUE]...\n");
        return 2;
      }
    }
    return kestrum::evidenceReport(only, params);
  }
  if (argc >= 2 && std::string(argv[1]) == "sampled") {
    std::string only;
    int detail = 0;
    std::vector<std::string> params;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--only" && i + 1 < argc) only = argv[++i];
      else if (arg == "--param" && i + 1 < argc) params.emplace_back(argv[++i]);
      else if (arg == "--detail") detail = 1;
      else if (arg == "--dump") detail = 2;
      else {
        std::fprintf(stderr, "usage: hear_accuracy sampled [--only TEXT] [--param NAME=VALUE]... [--detail|--dump]\n");
        return 2;
      }
    }
    return kestrum::sampledReport(only, detail, params);
  }
  if (argc >= 2) {
    const auto instrument = kestrum::instrumentNamed(argv[1]);
    if (!instrument) {
      std::fprintf(stderr, "usage: hear_accuracy [guitar|bass] [RATE]\n");
      return 2;
    }
    // atoi() gives 0 for text that isn't a number, so such a rate is turned down by the check for
    // 8000 below.
    const int rate = argc >= 3 ? std::atoi(argv[2]) : (*instrument == Instrument::bass ? 44100 : 48000);
    if (rate < 8000) {
      std::fprintf(stderr, "hear_accuracy: the rate is at least 8000 Hz\n");
      return 2;
    }
    kestrum::report(*instrument, rate);
    return 0;
  }
  kestrum::report(Instrument::guitar, 48000);
  kestrum::report(Instrument::bass, 44100);
  return 0;
}
