#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/audio/note_evidence.h"

namespace kestrum::testing {

// Evidence as the reader gives it when the notes (midi, amplitude of the first harmonic) rose
// together with harmonic k at 1/k^fall of the first: at each candidate's harmonic the peak that lies
// there (two notes' harmonics on one peak add their power), and scores from those peaks. For
// fixtures of chords; the guitar's candidates 40 .. 88 by default.
template <class Notes>
NoteEvidence evidenceOfNotes(const Notes& sounding, double fall = 1.0, int lowestMidi = 40, int count = 49,
                             int harmonics = 8) {
  NoteEvidence e;
  e.lowestMidi = lowestMidi;
  e.count = count;
  const auto at = [](double midi, int k) { return midi + 12.0 * std::log2(static_cast<double>(k)); };
  float best = 0.0f;
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    for (int k = 1; k <= NoteEvidence::kMaxPartials; ++k) {
      auto& partial = e.partials[static_cast<std::size_t>(i)][static_cast<std::size_t>(k - 1)];
      partial = -1.0f;  // past the band (5 kHz) or the count: not looked at
      if (k > harmonics || at(lowestMidi + i, k) > 111.0) continue;
      double power = 0.0;
      for (const auto& [midi, amplitude] : sounding) {
        for (int j = 1; j <= harmonics; ++j) {
          if (std::abs(at(midi, j) - at(lowestMidi + i, k)) < 0.3) power += std::pow(amplitude / std::pow(j, fall), 2.0);
        }
      }
      const auto a = static_cast<float>(std::sqrt(power));
      partial = a;
      sum += a / std::sqrt(static_cast<float>(k));
    }
    e.score[static_cast<std::size_t>(i)] = sum;
    best = std::max(best, sum);
  }
  for (int i = 0; i < count && best > 0.0f; ++i) e.score[static_cast<std::size_t>(i)] /= best;
  e.levelDb = best > 0.0f ? -30.0f : NoteEvidence::kSilentDb;
  e.clarity = 0.8f;
  return e;
}

inline NoteEvidence evidenceOfNotes(std::initializer_list<std::pair<int, float>> sounding, double fall = 1.0) {
  return evidenceOfNotes<std::initializer_list<std::pair<int, float>>>(sounding, fall);
}

}  // namespace kestrum::testing
