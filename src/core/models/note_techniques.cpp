#include "core/models/note_techniques.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrum {

std::string_view nameOf(Technique technique) {
  switch (technique) {
    case Technique::bend: return "bend";
    case Technique::slide: return "slide";
    case Technique::hammer: return "hammer";
    case Technique::pull: return "pull";
    case Technique::vibrato: return "vibrato";
    case Technique::palmMute: return "palmMute";
    case Technique::letRing: return "letRing";
    case Technique::harmonic: return "harmonic";
    case Technique::dead: return "dead";
    case Technique::tap: return "tap";
    case Technique::ghost: return "ghost";
    case Technique::accent: return "accent";
    case Technique::tremolo: return "tremolo";
  }
  return "bend";
}

std::optional<Technique> techniqueNamed(std::string_view name) {
  for (Technique t : kTechniques) {
    if (nameOf(t) == name) return t;
  }
  return std::nullopt;
}

void NoteTechniques::setBendPoints(std::span<const BendPoint> points) {
  std::vector<BendPoint> kept(points.begin(), points.end());
  // A point between two of the same bend only says the bend is held: the line through its
  // neighbours draws the same.
  for (std::size_t i = 1; kept.size() > kMaxBendPoints && i + 1 < kept.size();) {
    if (kept[i - 1].quarterTones == kept[i].quarterTones && kept[i].quarterTones == kept[i + 1].quarterTones) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  while (kept.size() > kMaxBendPoints) {
    // The inner point that strays least from the line through its neighbours.
    std::size_t least = 1;
    double leastOff = INFINITY;
    for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
      const BendPoint& a = kept[i - 1];
      const BendPoint& b = kept[i + 1];
      const double span = std::max(1, b.position - a.position);
      const double line = a.quarterTones + (b.quarterTones - a.quarterTones) * (kept[i].position - a.position) / span;
      const double off = std::abs(kept[i].quarterTones - line);
      if (off < leastOff) {
        leastOff = off;
        least = i;
      }
    }
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(least));
  }
  bendPointStore = {};
  std::copy(kept.begin(), kept.end(), bendPointStore.begin());
  bendPointCount = static_cast<std::uint8_t>(kept.size());
}

int NoteTechniques::peakBendQuarterTones() const {
  int peak = 0;
  for (const BendPoint& p : bendPoints()) peak = std::max(peak, static_cast<int>(p.quarterTones));
  return peak;
}

std::vector<std::string_view> NoteTechniques::names() const {
  std::vector<std::string_view> out;
  for (Technique t : kTechniques) {
    if (has(t)) out.push_back(nameOf(t));
  }
  return out;
}

}  // namespace kestrum
