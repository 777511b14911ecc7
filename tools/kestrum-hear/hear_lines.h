#pragma once

#include <cstddef>
#include <ostream>

#include "core/audio/pluck_detector.h"
#include "core/models/instrument.h"
#include "wav_input.h"

namespace kestrum {

// Feeds the samples to a pluck detector (with `params`) in blocks of `block` samples and writes
// one JSON object per pluck and line: sampleIndex, timeMs, midi (or null), and reportedAtMs, the
// input position at the end of the block that returned the pluck. With `evidence` each attack's
// evidence follows as a line of its own that also holds "evidence": {"leader" (or null),
// "levelDb", "clarity", "struckDb", "onsetDb", "scores": {MIDI: score, ...} of the candidates scoring above 0}.
// Returns the number of plucks (the first reports).
std::size_t writePluckLines(const WavInput& input, Instrument instrument, std::size_t block,
                            std::ostream& out, const DetectorParams& params, bool evidence = false);
std::size_t writePluckLines(const WavInput& input, Instrument instrument, std::size_t block,
                            std::ostream& out);

}  // namespace kestrum
