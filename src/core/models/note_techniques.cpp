#include "core/models/note_techniques.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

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
  // A damaged file can give a note many thousands of points: both steps below stay near linear.
  std::vector<BendPoint> kept;
  kept.reserve(points.size());
  // A point between two of the same bend only says the bend is held: the line through its
  // neighbours draws the same. Left to right, while more than kMaxBendPoints would be left.
  for (std::size_t j = 0; j < points.size(); ++j) {
    const bool more = kept.size() + (points.size() - j) > kMaxBendPoints;
    if (more && !kept.empty() && j + 1 < points.size() && kept.back().quarterTones == points[j].quarterTones &&
        points[j].quarterTones == points[j + 1].quarterTones) {
      continue;
    }
    kept.push_back(points[j]);
  }
  if (kept.size() > kMaxBendPoints) {
    // Then the inner point that strays least from the line through its neighbours goes, the
    // earliest of equals first, until kMaxBendPoints are left.
    const std::size_t n = kept.size();
    std::vector<std::size_t> before(n), after(n);
    for (std::size_t i = 0; i < n; ++i) {
      before[i] = i - 1;  // wraps for the first point, which is never inner
      after[i] = i + 1;
    }
    const auto offOf = [&](std::size_t i) {
      const BendPoint& a = kept[before[i]];
      const BendPoint& b = kept[after[i]];
      const double span = std::max(1, b.position - a.position);
      const double line = a.quarterTones + (b.quarterTones - a.quarterTones) * (kept[i].position - a.position) / span;
      return std::abs(kept[i].quarterTones - line);
    };
    std::set<std::pair<double, std::size_t>> inner;
    std::vector<double> off(n);
    for (std::size_t i = 1; i + 1 < n; ++i) inner.insert({off[i] = offOf(i), i});
    for (std::size_t left = n; left > kMaxBendPoints; --left) {
      const std::size_t least = inner.begin()->second;
      inner.erase(inner.begin());
      const std::size_t a = before[least], b = after[least];
      after[a] = b;
      before[b] = a;
      for (const std::size_t i : {a, b}) {
        if (i == 0 || i == n - 1) continue;
        inner.erase({off[i], i});
        inner.insert({off[i] = offOf(i), i});
      }
    }
    std::vector<BendPoint> shaped;
    for (std::size_t i = 0; i < n; i = after[i]) shaped.push_back(kept[i]);
    kept = std::move(shaped);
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
