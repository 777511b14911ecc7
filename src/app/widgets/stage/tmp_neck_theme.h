/*
 * Defines a neck's name, colours and grain strength, and hands out one shared list of built-in
 * themes, created on the first call.
 */
#pragma once
// TEMPORARY local copy until core/data/settings.h lands; delete on rebase.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrum {

struct NeckTheme {
  std::string name;
  std::uint32_t wood = 0;
  std::uint32_t marking = 0;
  std::uint32_t grain = 0;
  double grainStrength = 1.0;
  // Only names are compared, so two themes with the same name but different colours count as
  // equal.
  bool operator==(const NeckTheme& other) const { return name == other.name; }
};

inline const std::vector<NeckTheme>& neckThemes() {
  static const std::vector<NeckTheme> themes = {
      {"Ebony", 0xFF241F1A, 0xFFF3EEE6, 0xFF4A3B2E, 0.7},
      {"Rosewood", 0xFF5C3329, 0xFFF6E6D6, 0xFF2A130E, 1.0},
      {"Maple", 0xFFE4C48A, 0xFF2C2416, 0xFFA9783A, 0.8},
  };
  return themes;
}

}  // namespace kestrum
