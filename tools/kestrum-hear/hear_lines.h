#pragma once

#include <cstddef>
#include <ostream>

#include "core/models/instrument.h"
#include "wav_input.h"

namespace kestrum {

// Feeds the samples to a pluck detector in blocks of `block` samples and writes one JSON
// object per pluck and line: sampleIndex, timeMs, midi (or null), and reportedAtMs, the input
// position at the end of the block that returned the pluck. Returns the number of plucks.
std::size_t writePluckLines(const WavInput& input, Instrument instrument, std::size_t block,
                            std::ostream& out);

}  // namespace kestrum
