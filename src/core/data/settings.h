#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/models/instrument.h"

namespace kestrum {

using Argb = std::uint32_t;  // 0xAARRGGBB

// The wood of the stage's fretboard. Equal by name; colours never take part.
struct NeckTheme {
  std::string name;
  Argb wood = 0;
  Argb marking = 0;
  Argb grain = 0;
  double grainStrength = 1.0;

  bool operator==(const NeckTheme& other) const { return name == other.name; }
};

// Ebony, Rosewood, Maple, in the order the neck picker offers them; Ebony is the default.
std::span<const NeckTheme> neckThemes();
const NeckTheme& defaultNeckTheme();
const NeckTheme& neckThemeNamed(std::string_view name);

// What Kestrum remembers between runs.
struct Settings {
  std::optional<Instrument> instrument;
  NeckTheme neck = defaultNeckTheme();
  std::map<std::string, double> inputDelaysMs;  // by input route
};

// Never fails: missing members, damaged JSON, wrong types and unknown names fall back to defaults.
Settings parseSettings(std::string_view text);
// Compact JSON with the keys "instrument", "neck", "inputDelaysMs" in that order.
std::string encodeSettings(const Settings& settings);

}  // namespace kestrum
