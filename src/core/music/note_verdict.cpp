#include "core/music/note_verdict.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace kestrum {

namespace {

bool clear(const NoteEvidence& e, const VerdictParams& p) {
  return e.levelDb >= p.floorDb && e.clarity >= p.clarity && e.struckDb >= p.struckDb;
}

// Harmonic 2, 3 or 4 of a lower chord note.
bool hiddenByLower(int midi, std::span<const int> midis) {
  return std::any_of(midis.begin(), midis.end(), [midi](int other) {
    const int up = midi - other;
    return up == 12 || up == 19 || up == 24;
  });
}

bool rang(const NoteEvidence& e, int midi, const VerdictParams& p) {
  const float s = e.scoreOf(midi);
  const float neighbours = std::max(e.scoreOf(midi - 1), e.scoreOf(midi + 1));
  return s >= p.rings && s >= neighbours + p.overNeighbours;
}

// The chord lane's reading of which notes did not ring: each on its own score.
std::uint32_t silentByScore(const NoteEvidence& e, std::span<const int> midis, const VerdictParams& p) {
  std::uint32_t silent = 0;
  for (std::size_t i = 0; i < midis.size() && i < 32; ++i) {
    if (!hiddenByLower(midis[i], midis) && !rang(e, midis[i], p)) silent |= 1u << i;
  }
  return silent;
}

// Rounds of the multiplicative updates: the fit of a few notes settles well before.
constexpr int kFitRounds = 60;

double semitonesOf(int midi, int k) { return midi + 12.0 * std::log2(static_cast<double>(k)); }

// Bit i set where the fitted strength of note i is below `chordShare` of the strongest.
std::uint32_t belowShare(std::span<const double> fit, double strongest, const VerdictParams& p) {
  std::uint32_t silent = 0;
  for (std::size_t i = 0; i < fit.size() && i < 32; ++i) {
    if (!(fit[i] >= p.chordShare * strongest) || strongest <= 0.0) silent |= 1u << i;
  }
  return silent;
}

}  // namespace

NoteVerdict verdictOn(const NoteEvidence& e, int expected, const VerdictParams& p) {
  const auto leader = e.leader();
  if (!leader) return {};
  if (e.scoreOf(expected) >= p.leads && e.onsetDb >= p.onsetDb) return {NoteCall::expected, expected};
  if (*leader != expected && e.scoreOf(expected) <= p.dominated && clear(e, p)) {
    return {NoteCall::other, leader};
  }
  return {};
}

std::optional<int> clearPitch(const NoteEvidence& e, const VerdictParams& p) {
  const auto leader = e.leader();
  return leader && clear(e, p) ? leader : std::nullopt;
}

std::vector<double> chordFit(const NoteEvidence& e, std::span<const int> midis, const VerdictParams& p) {
  // The peaks: every harmonic of every note that rose, harmonics of different notes this close
  // being one peak (the evidence reads one peak for both).
  struct Peak {
    double semitones;
    double heard;
  };
  struct Term {
    std::size_t peak;
    std::size_t note;
    std::size_t k;
  };
  std::vector<Peak> peaks;
  std::vector<Term> terms;
  for (std::size_t n = 0; n < midis.size(); ++n) {
    for (int k = 1; k <= NoteEvidence::kMaxPartials; ++k) {
      const double a = e.partialOf(midis[n], k);
      if (!(a >= 0.0)) continue;  // past the band: not looked at (no peak there is a 0, and counts)
      const double at = semitonesOf(midis[n], k);
      std::size_t j = 0;
      while (j < peaks.size() && std::abs(peaks[j].semitones - at) >= p.sameHarmonic) ++j;
      if (j == peaks.size()) peaks.push_back({at, a});
      else peaks[j].heard = std::max(peaks[j].heard, a);
      terms.push_back({j, n, static_cast<std::size_t>(k)});
    }
  }
  std::vector<double> strength(midis.size(), 0.0), spread(midis.size(), 0.0), gain(midis.size(), 0.0);
  if (peaks.empty()) return strength;
  // The series the notes share: 1 / k^harmonicFall, moved learnedSeries of the way towards what
  // the chord's own harmonics show (the strings of one guitar, struck at one place, share it).
  std::array<double, NoteEvidence::kMaxPartials + 1> series{}, start{}, rose{}, expected{};
  for (std::size_t k = 1; k < series.size(); ++k) {
    series[k] = start[k] = std::pow(static_cast<double>(k), -static_cast<double>(p.harmonicFall));
  }
  double scale = 0.0;
  for (const Peak& peak : peaks) scale = std::max(scale, peak.heard);
  for (const Term& t : terms) spread[t.note] += series[t.k];
  for (std::size_t n = 0; n < midis.size(); ++n) strength[n] = spread[n] > 0.0 ? scale : 0.0;
  std::vector<double> modelled(peaks.size(), 0.0);
  const auto model = [&] {
    std::fill(modelled.begin(), modelled.end(), 0.0);
    for (const Term& t : terms) modelled[t.peak] += strength[t.note] * series[t.k];
  };
  for (int round = 0; round < kFitRounds; ++round) {
    model();
    std::fill(gain.begin(), gain.end(), 0.0);
    std::fill(spread.begin(), spread.end(), 0.0);
    for (const Term& t : terms) {
      spread[t.note] += series[t.k];
      if (modelled[t.peak] > 0.0) gain[t.note] += series[t.k] * peaks[t.peak].heard / modelled[t.peak];
    }
    for (std::size_t n = 0; n < midis.size(); ++n) {
      if (spread[n] > 0.0) strength[n] *= gain[n] / spread[n];
    }
    if (p.learnedSeries <= 0.0f || round % 2 == 0) continue;
    model();
    rose.fill(0.0);
    expected.fill(0.0);
    for (const Term& t : terms) {
      expected[t.k] += strength[t.note];
      if (modelled[t.peak] > 0.0) rose[t.k] += strength[t.note] * peaks[t.peak].heard / modelled[t.peak];
    }
    const double w = std::min(1.0, static_cast<double>(p.learnedSeries));
    for (std::size_t k = 1; k < series.size(); ++k) {
      if (expected[k] > 0.0 && series[k] > 0.0) series[k] *= w * rose[k] / expected[k] + (1.0 - w) * start[k] / series[k];
    }
    if (series[1] > 0.0) {
      const double first = series[1];
      for (double& s : series) s /= first;
    }
  }
  return strength;
}

std::uint32_t silentNotes(const NoteEvidence& e, std::span<const int> midis, const VerdictParams& p) {
  const std::vector<double> fit = chordFit(e, midis, p);
  const double strongest = fit.empty() ? 0.0 : *std::max_element(fit.begin(), fit.end());
  return belowShare(fit, strongest, p);
}

bool verifiableInChord(int midi, std::span<const int> midis) { return !hiddenByLower(midi, midis); }

int ringingCount(std::uint32_t silent, std::size_t notes) {
  return static_cast<int>(notes) - std::popcount(silent);
}

bool wrongChord(const NoteEvidence& e, std::span<const int> expected, std::span<const std::vector<int>> others,
                const VerdictParams& p) {
  // Out of the notes that can be told apart from the chord's lower notes.
  const auto verifiable = [](std::span<const int> midis) {
    return static_cast<int>(std::count_if(midis.begin(), midis.end(), [&](int m) { return !hiddenByLower(m, midis); }));
  };
  const auto mostlySilent = [&](std::span<const int> midis) {
    return 2 * std::popcount(silentByScore(e, midis, p)) > verifiable(midis);
  };
  const auto mostlyRang = [&](std::span<const int> midis) {
    return 2 * (verifiable(midis) - std::popcount(silentByScore(e, midis, p))) > verifiable(midis);
  };
  if (!mostlySilent(expected)) return false;
  return std::any_of(others.begin(), others.end(), [&](const std::vector<int>& chord) { return mostlyRang(chord); });
}

}  // namespace kestrum
