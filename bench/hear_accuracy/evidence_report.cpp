/*
 * Measures how well the detector's note evidence agrees with what was really played, and prints it
 * as tables. Each rendered case is fed to a fresh detector, its evidence is matched to the true
 * attacks by time, and the result is a Tally. Tallies are then merged into rows by source and
 * family, and printed once all cases have run. Settings are parsed first, so a bad one stops the
 * run before anything is rendered.
 */
#include "evidence_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/audio/pluck_detector.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

// Counts and raw values for one case or many. The margins and delays are kept whole, because the
// median of merged cases can't be worked out from the medians of each. notes counts single notes
// only, while moments counts chords too.
struct Tally {
  int notes = 0;
  int found = 0;
  int led = 0;
  int octave = 0;
  int semitone = 0;
  int moments = 0;
  int clearAway = 0;
  std::vector<double> margins;
  std::vector<double> delaysMs;  // from the note's attack to its evidence

  void add(const Tally& o) {
    notes += o.notes;
    found += o.found;
    led += o.led;
    octave += o.octave;
    semitone += o.semitone;
    moments += o.moments;
    clearAway += o.clearAway;
    margins.insert(margins.end(), o.margins.begin(), o.margins.end());
    delaysMs.insert(delaysMs.end(), o.delaysMs.begin(), o.delaysMs.end());
  }
  // Divides by all single notes, not just those found, so a note without evidence lowers the led
  // share as well. Without notes the result is NAN, not 0 %.
  double share(int n) const { return notes ? 100.0 * n / notes : NAN; }
  // Takes its own copy because nth_element reorders it. The position is rounded down: for ten
  // values and q = 0.9, 0.9 * 9 = 8.1 picks index 8, the ninth smallest.
  static double quantile(std::vector<double> m, double q) {
    if (m.empty()) return NAN;
    const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(m.size() - 1));
    std::nth_element(m.begin(), m.begin() + k, m.end());
    return m[static_cast<std::size_t>(k)];
  }
  double median() const { return quantile(margins, 0.5); }
};

Tally tallyOf(const PlayedCase& c, const DetectorParams& params) {
  PluckDetector detector(c.instrument, c.sampleRate, params);
  std::vector<Pluck> out, evidence;
  std::vector<std::int64_t> reportedAt;
  out.reserve(16);
  const std::span<const double> all(c.samples);
  for (std::size_t at = 0; at < all.size(); at += 256) {
    out.clear();
    detector.hear(all.subspan(at, std::min<std::size_t>(256, all.size() - at)), out);
    for (const Pluck& p : out) {
      if (p.evidence) {
        evidence.push_back(p);
        // Kept in step with evidence: entry i is the input read by the end of the block that
        // brought evidence i.
        reportedAt.push_back(detector.inputSamples());
      }
    }
  }
  Tally t;
  t.moments = static_cast<int>(c.truth.size());
  // 60 ms to either side of the true attack, 2880 samples at 48 kHz.
  const auto near = static_cast<std::int64_t>(0.06 * c.sampleRate);
  std::vector<bool> used(evidence.size(), false);
  for (const ExpectedPluck& e : c.truth) {
    std::size_t best = evidence.size();
    for (std::size_t i = 0; i < evidence.size(); ++i) {
      const std::int64_t d = std::abs(evidence[i].sampleIndex - e.sampleIndex);
      // best equal to evidence.size() means nothing is near enough. On a tie the earlier entry
      // stays.
      if (d <= near && (best == evidence.size() || d < std::abs(evidence[best].sampleIndex - e.sampleIndex))) best = i;
    }
    for (std::size_t i = 0; i < evidence.size(); ++i) {
      // Marks all evidence near the attack, not just the nearest, and does so before chords are
      // skipped below; otherwise evidence around a chord would count as clear away from every
      // note.
      if (std::abs(evidence[i].sampleIndex - e.sampleIndex) <= near) used[i] = true;
    }
    if (e.midis.size() != 1) continue;
    ++t.notes;
    if (best == evidence.size()) continue;
    ++t.found;
    const NoteEvidence& n = *evidence[best].evidence;
    t.delaysMs.push_back(1000.0 * static_cast<double>(reportedAt[best] - e.sampleIndex) / c.sampleRate);
    const int midi = e.midis.front();
    const std::optional<int> leader = n.leader();
    // An empty leader matches none of these three tests, and neither does a leader at another
    // interval, so the three shares need not add up to the found share.
    if (leader == midi) ++t.led;
    if (leader && std::abs(*leader - midi) == 12) ++t.octave;
    if (leader && std::abs(*leader - midi) == 1) ++t.semitone;
    float other = -1e9f;
    for (int m = n.lowestMidi; m < n.lowestMidi + n.count; ++m) {
      if (m != midi) other = std::max(other, n.scoreOf(m));
    }
    // Scores of 3.0 for the note and 2.5 for its best rival give 0.5; a negative margin means
    // another candidate scored higher.
    t.margins.push_back(n.scoreOf(midi) - other);
  }
  std::vector<float> levels;
  for (const Pluck& p : evidence) levels.push_back(p.evidence->levelDb);
  if (!levels.empty()) {
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    // The median is taken over all evidence of this recording, matched or not, so the loudness
    // limit follows the recording's own level: a median of -20 dB lets evidence count from -50 dB
    // up.
    const float median = levels[levels.size() / 2];
    for (std::size_t i = 0; i < evidence.size(); ++i) {
      const NoteEvidence& n = *evidence[i].evidence;
      if (!used[i] && n.clarity >= 0.5f && n.levelDb >= median - 30.0f) ++t.clearAway;
    }
  }
  return t;
}

void printRow(const std::string& what, const Tally& t) {
  std::printf("| %-34s | %5d | %5.1f %% | %5.1f %% | %5.1f %% | %5.1f %% | %5.2f | %6.2f | %5.1f / %5.1f |\n",
              what.c_str(), t.notes, t.share(t.found), t.share(t.led), t.share(t.octave), t.share(t.semitone),
              t.median(), t.moments ? 100.0 * t.clearAway / t.moments : NAN, Tally::quantile(t.delaysMs, 0.5),
              Tally::quantile(t.delaysMs, 0.9));
}

}  // namespace

std::optional<std::map<Instrument, DetectorParams>> detectorParamsOf(const std::vector<std::string>& settings) {
  std::map<Instrument, DetectorParams> params;
  for (Instrument instrument : kInstruments) {
    params[instrument] = DetectorParams::forInstrument(instrument);
    for (const std::string& s : settings) {
      const auto eq = s.find('=');
      // The npos test must come first, as the split relies on a found '='. Settings apply in
      // order, so a later one for the same name wins.
      if (eq == std::string::npos || !params[instrument].set(s.substr(0, eq), std::atof(s.c_str() + eq + 1))) {
        std::fprintf(stderr, "hear_accuracy: no parameter %s\n", s.c_str());
        return std::nullopt;
      }
    }
  }
  return params;
}

int evidenceReport(const std::string& only, const std::vector<std::string>& settings) {
  const auto parsed = detectorParamsOf(settings);
  if (!parsed) return 2;
  std::map<Instrument, DetectorParams> params = *parsed;
  if (const auto missing = sampledMissing()) {
    std::fprintf(stderr, "hear_accuracy: %s\n", missing->c_str());
    return 1;
  }
  // source -> family -> tally
  std::map<std::string, std::map<std::string, Tally>> rows;
  for (const SampledSound& sound : sampledSounds()) {
    for (const SampledScore& score : sampledScores(sound.instrument())) {
      const std::string name = sound.name() + " / " + score.family;
      // The filter is a plain substring of "sound / family", tested before rendering, so cases
      // left out cost no render time.
      if (!only.empty() && name.find(only) == std::string::npos) continue;
      const Tally t = tallyOf(renderSampled(score, sound), params[sound.instrument()]);
      // Each tally goes into three overlapping rows: its family, "all", and its instrument with
      // the kind of sound. Adding up the printed rows would count notes more than once.
      rows[sound.font][score.family].add(t);
      rows[sound.font]["all"].add(t);
      rows[sound.font][std::string(nameOf(sound.instrument())) + ": " + sound.kind()].add(t);
    }
  }
  for (Instrument instrument : kInstruments) {
    for (PlayedCase& c : playedFamilies(instrument, 48000)) {
      const std::string name = "synth " + std::string(nameOf(instrument)) + " / " + c.family;
      if (!only.empty() && name.find(only) == std::string::npos) continue;
      const Tally t = tallyOf(c, params[instrument]);
      rows["synth"][std::string(nameOf(instrument)) + ": " + c.family].add(t);
      rows["synth"]["all"].add(t);
    }
  }
  for (const auto& [source, families] : rows) {
    std::printf("\nEvidence at the attack nearest each single note, %s\n\n", source.c_str());
    std::printf("| %-34s | notes | found   | leads   | octave  | semi    | margin | clear away /100 | delay med/p90 |\n",
                "what was played");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // A source gets its entry only together with an "all" row, so at() finds it. If the filter
    // matched nothing, no table is printed and the status is still 0.
    printRow("all", families.at("all"));
    for (const auto& [family, t] : families) {
      if (family != "all") printRow(family, t);
    }
  }
  return 0;
}

}  // namespace kestrum
