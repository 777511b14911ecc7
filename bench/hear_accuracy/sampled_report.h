#pragma once

#include <string>
#include <vector>

namespace kestrum {

// Renders (or takes from the build folder's cache) every sampled sound playing every family and
// prints, per family and per sound, beside aubio's offline onset + YIN: the moments a perfect
// player is credited for, note F1, pitch accuracy of single notes, report delay and the plucks
// the judge would count as wrong or extra notes (per 100 moments); then the
// delays at the low strings and above E4 and the speed. `only` keeps recordings whose name
// holds it; `detail` 1 prints a line per recording, 2 also its moments and plucks. Returns the program's exit status.
// `params` are "name=value" settings of the detector.
int sampledReport(const std::string& only, int detail, const std::vector<std::string>& params = {});

}  // namespace kestrum
