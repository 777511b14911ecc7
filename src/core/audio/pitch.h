#pragma once

#include <optional>
#include <span>
#include <string>

namespace kestrum {

// 440 Hz at MIDI 69, equal temperament; fractional MIDI numbers are welcome.
double hertzOfMidi(double midi);

// Nearest MIDI number of a period given in samples at sampleRate.
int midiOfPeriod(double period, double sampleRate);

// YIN period estimate (threshold 0.15, parabolic refinement) of samples[start .. start + window).
// Returns the first dip below the threshold at a lag of at least minLag and at most
// min(maxLag, window / 2) samples, or nothing when there is none.
std::optional<double> periodIn(std::span<const double> samples, int window, int maxLag,
                               int minLag, int start);

// Like periodIn, but a period found at a multiple of the true one is not believed: the dips at
// its fractions (period / 2 ... / 8) are looked at, and the shortest one that is clearly a
// repetition wins. Plucked strings sampled at a low rate often miss the threshold at their own
// period (the dip falls between two lags) yet clear it two, three or six periods on. When no
// fraction dips, a period is still taken as two (three) periods of the note when its 2nd and 4th
// (3rd and 6th) harmonics hold most of the energy and the 3rd and 5th (4th and 5th) next to none
// (a thump under the note). `curve` holds
// the normalised differences while searching (at least min(maxLag, window / 2) + 2 values), so
// that nothing is allocated.
// `threshold` is the first dip's bar (YIN's 0.15 unless given); `harmonicsIntact` is false for a
// filtered signal whose harmonics are not in the note's own proportions.
std::optional<double> harmonicPeriodIn(std::span<const double> samples, int window, int maxLag,
                                       int minLag, int start, std::span<double> curve,
                                       double threshold = 0.15, bool harmonicsIntact = true);

// "E2", "C#4": sharps only; MIDI 0 is C-1.
std::string pitchName(int midi);

}  // namespace kestrum
