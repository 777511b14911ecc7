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

// "E2", "C#4": sharps only; MIDI 0 is C-1.
std::string pitchName(int midi);

}  // namespace kestrum
