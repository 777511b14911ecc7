#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrum {

// One plucked string. The note sounds from onsetSeconds until ringSeconds later, when the
// player damps it (a 15 ms fade). A slur moves the string to slurMidi slurSeconds after the
// onset without a new attack, as a hammer-on, pull-off or slide does.
struct StringPluck {
  double onsetSeconds = 0.0;
  int midi = 40;
  double ringSeconds = 1.0;
  double level = 0.5;  // peak of the string's own sound, before attack noise
  std::optional<int> slurMidi;
  double slurSeconds = 0.0;
  double pluckPosition = 0.2;  // along the string from the bridge, 0 .. 1: sets the tone colour
};

struct SynthSettings {
  int sampleRate = 48000;
  double seconds = 0.0;         // length of the result; 0: until the last note is damped
  double noiseRms = 0.0;        // a white noise floor over the whole result
  double inharmonicity = 1e-4;  // B of a stiff string: partial k at k f0 sqrt(1 + B k^2)
  double attackNoise = 0.15;    // level of the pick's noise burst relative to the note
  std::uint32_t seed = 1;
};

// Modal plucked-string synthesis: inharmonic partials shaped by the pluck position, each
// decaying faster the higher it lies, a pick-noise burst at the attack and an optional noise
// floor. The same plucks and settings always give the same samples.
std::vector<double> renderPlucks(std::span<const StringPluck> plucks, const SynthSettings& settings);

}  // namespace kestrum
