#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/models/instrument.h"

namespace kestrum {

// A pluck a listener should report: its attack (or slur) in input samples and the MIDI numbers
// that count as right (any string of a strum).
struct ExpectedPluck {
  std::int64_t sampleIndex = 0;
  std::vector<int> midis;
};

// Synthesised playing with its exact ground truth.
struct PlayedCase {
  std::string family;
  Instrument instrument = Instrument::guitar;
  int sampleRate = 48000;
  std::vector<double> samples;
  std::vector<ExpectedPluck> truth;
};

// Lowest and highest note the cases play: E2 to E6 on guitar, E1 to G4 on bass.
int lowestPlayed(Instrument instrument);
int highestPlayed(Instrument instrument);

// One case per family: single notes over the whole range, the low open string, fast repeated
// notes, legato pitch changes, strummed chords, quiet notes, notes over a noise floor, and a
// mixed performance.
std::vector<PlayedCase> playedFamilies(Instrument instrument, int sampleRate);

// About `seconds` of riffs, repeated notes, slurs and strums over a faint noise floor.
PlayedCase mixedPerformance(Instrument instrument, int sampleRate, double seconds);

}  // namespace kestrum
