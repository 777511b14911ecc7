#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/music/chord_grip.h"

namespace kestrum {

// In the order the chord picker lists them.
enum class ChordGroup { open, barre, seventh, sus, power, more };

// One card of the catalog.
struct ChordBlock {
  ChordGroup group = ChordGroup::open;
  ChordGrip grip;       // its name is the plain chord symbol
  std::string name;     // unique across the catalog
  std::string section;  // empty for groups without sections
  bool operator==(const ChordBlock&) const = default;
};

// All 183 cards: open, sevenths, sus, more, barre, power. Built on first use.
const std::vector<ChordBlock>& chordBlocks();
// The card of that name, or none.
const ChordBlock* blockNamed(std::string_view name);

// The group's distinct non-empty sections in catalog order.
std::vector<std::string> sectionsFor(ChordGroup group);
// Empty for a group without sections; the section when the group has it; else its first section.
std::string activeSection(ChordGroup group, std::string_view section);
std::vector<ChordBlock> blocksIn(ChordGroup group, std::string_view section);

// Barre sections are named after the shape ("E", "A") and the quality ("Major", "Minor", "7",
// "m7", "maj7"): "E major", "A minor", "Em7".
std::string_view barreShape(std::string_view section);
std::string_view barreQuality(std::string_view section);
std::string barreSection(std::string_view shape, std::string_view quality);

}  // namespace kestrum
