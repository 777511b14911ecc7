#pragma once

#include <string>
#include <vector>

#include <map>
#include <optional>

#include "core/audio/pluck_detector.h"

namespace kestrum {

// The detector's settings per instrument with the "name=value" settings applied; none (and a
// message on stderr) when one names no setting.
std::optional<std::map<Instrument, DetectorParams>> detectorParamsOf(const std::vector<std::string>& settings);

// How often the evidence of the attack nearest each single note played leads with that note,
// per family and per source (each SoundFont and our synthesiser apart, so that a setting tuned on
// one can be read on the others): the share led by the note, by its octave above or below, by a
// semitone neighbour; the median margin of the note over the best other candidate; and the
// evidence away from every note played that is clear (clarity at least 0.5) and loud (within
// 30 dB of the recording's median), per 100 moments; and when the evidence came, after the note's
// attack (median and p90, ms). `params` are "name=value" settings of the
// detector. Returns the program's exit status.
int evidenceReport(const std::string& only, const std::vector<std::string>& params);

}  // namespace kestrum
