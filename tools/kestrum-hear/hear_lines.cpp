/*
 * Runs a whole recording through one PluckDetector and prints its reports as JSON lines. The short
 * overload only looks up the instrument's own parameters and calls the long one with evidence left
 * off. The long one feeds the samples in order to a single detector and writes out what each block
 * returned before it feeds the next.
 */
#include "hear_lines.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "core/audio/pluck_detector.h"

namespace kestrum {

std::size_t writePluckLines(const WavInput& input, Instrument instrument, std::size_t block,
                            std::ostream& out) {
  return writePluckLines(input, instrument, block, out, DetectorParams::forInstrument(instrument));
}

std::size_t writePluckLines(const WavInput& input, Instrument instrument, std::size_t block,
                            std::ostream& out, const DetectorParams& params, bool evidence) {
  PluckDetector detector(instrument, input.sampleRate, params);
  const double msPerSample = 1000.0 / input.sampleRate;
  const std::span<const double> all(input.samples);
  std::size_t count = 0;
  std::vector<Pluck> plucks;
  // The block size must be at least 1, or the position would never advance. The last block may be
  // short: 1000 samples in blocks of 256 are heard as 256, 256, 256 and 232.
  for (std::size_t at = 0; at < all.size(); at += block) {
    plucks.clear();
    detector.hear(all.subspan(at, std::min(block, all.size() - at)), plucks);
    // Taken after hear, so it includes the block just fed.
    const double reportedAtMs = static_cast<double>(detector.inputSamples()) * msPerSample;
    for (const Pluck& pluck : plucks) {
      if (pluck.evidence && !evidence) continue;
      nlohmann::ordered_json line;
      line["sampleIndex"] = pluck.sampleIndex;
      line["timeMs"] = static_cast<double>(pluck.sampleIndex) * msPerSample;
      line["midi"] = pluck.midi ? nlohmann::ordered_json(*pluck.midi) : nlohmann::ordered_json();
      line["reportedAtMs"] = reportedAtMs;
      if (pluck.evidence) {
        const NoteEvidence& e = *pluck.evidence;
        nlohmann::ordered_json scores = nlohmann::ordered_json::object();
        for (int midi = e.lowestMidi; midi < e.lowestMidi + e.count; ++midi) {
          if (e.scoreOf(midi) > 0.0f) scores[std::to_string(midi)] = e.scoreOf(midi);
        }
        const std::optional<int> leader = e.leader();
        line["evidence"] = {{"leader", leader ? nlohmann::ordered_json(*leader) : nlohmann::ordered_json()},
                            {"levelDb", e.levelDb},
                            {"clarity", e.clarity},
                            {"struckDb", e.struckDb},
                            {"onsetDb", e.onsetDb},
                            {"scores", scores}};
      } else {
        // Evidence is a second report of the same attack, so only the first is counted.
        ++count;
      }
      out << line.dump() << '\n';
    }
  }
  return count;
}

}  // namespace kestrum
