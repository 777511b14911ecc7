/*
 * Runs decoded samples through a single detector in consecutive blocks and writes the plucks from
 * each block before hearing the next.
 */
#include "hear_lines.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "core/audio/pluck_detector.h"

namespace kestrum {

std::size_t writePluckLines(const WavInput& input, Instrument instrument, std::size_t block,
                            std::ostream& out) {
  PluckDetector detector(instrument, input.sampleRate);
  const double msPerSample = 1000.0 / input.sampleRate;
  const std::span<const double> all(input.samples);
  std::size_t count = 0;
  // The block must be at least 1, or the position would never advance. The last one may be
  // shorter: 600 samples in blocks of 256 go in as 256, 256 and 88.
  for (std::size_t at = 0; at < all.size(); at += block) {
    const auto plucks = detector.hear(all.subspan(at, std::min(block, all.size() - at)));
    // Read after hear, so plucks returned by the same call share this value.
    const double reportedAtMs = static_cast<double>(detector.inputSamples()) * msPerSample;
    for (const Pluck& pluck : plucks) {
      nlohmann::ordered_json line;
      line["sampleIndex"] = pluck.sampleIndex;
      line["timeMs"] = static_cast<double>(pluck.sampleIndex) * msPerSample;
      line["midi"] = pluck.midi ? nlohmann::ordered_json(*pluck.midi) : nlohmann::ordered_json();
      line["reportedAtMs"] = reportedAtMs;
      out << line.dump() << '\n';
      ++count;
    }
  }
  return count;
}

}  // namespace kestrum
