/*
 * Builds one list of chord cards on first use and answers lookups from it. _build adds the
 * written-out rows first, then the barre and power shapes moved along the neck, all through
 * CatalogBuilder, which keeps the names apart. Because a name goes to whichever card asks first,
 * the order of the groups and loops is part of the result. The functions at the end filter the
 * list by group and section and translate barre sections to a shape and quality and back.
 */
#include "core/music/chord_catalog.h"

#include <algorithm>
#include <array>
#include <set>

namespace kestrum {

namespace {

// Barre and power roots by pitch class, spelled the way guitarists name those chords.
constexpr std::array<std::string_view, 12> kRootNames = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                        "F#", "G",  "Ab", "A",  "Bb", "B"};

// Frets and fingers run from string 1 to string 6. An empty section means the card's group is not
// divided.
struct Row {
  std::string_view name;
  std::string_view section;
  std::string_view frets;
  std::string_view fingers;
};

class CatalogBuilder {
 public:
  const std::vector<ChordBlock>& blocks() const { return blocks_; }

  void rows(ChordGroup group, std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      _card(group, gripFrom(std::string(row.name), row.frets, row.fingers), row.section, "");
    }
  }

  // Makes the card and gives it a name no earlier card has.
  void _card(ChordGroup group, ChordGrip grip, std::string_view section, std::string_view extra) {
    // The name is taken before the grip is moved into the block. grip.name keeps the plain symbol,
    // so two cards can share it while their block names differ.
    std::string name = _take(grip.name, extra);
    blocks_.push_back({group, std::move(grip), std::move(name), std::string(section)});
  }

 private:
  // The plain symbol goes to the first card and later ones add extra: the row F#7 keeps its name,
  // and the barres at frets 2 and 9 become "F#7 E-shape" and "F#7 A-shape". Rows pass no extra, so
  // their symbols must differ from one another.
  std::string _take(const std::string& symbol, std::string_view extra) {
    std::string name = symbol;
    if (used_.contains(name) && !extra.empty()) name += " " + std::string(extra);
    used_.insert(name);
    return name;
  }

  std::vector<ChordBlock> blocks_;
  std::set<std::string> used_;
};

ChordGrip shape(std::string name, std::array<std::optional<int>, 6> frets, std::string_view fingers) {
  return ChordGrip{std::move(name), frets, fingersFrom(fingers)};
}

// Pitch classes count from C as 0 and wrap at 12: 9 + 9 = 18 gives 6, F#.
std::string rootName(int pitchClass) { return std::string(kRootNames[pitchClass % 12]); }

void _barres(CatalogBuilder& catalog) {
  struct Barre {
    std::string_view suffix;
    std::string_view section;
    std::array<int, 6> above;  // frets above the barre fret, -1 for a string not played
    std::string_view fingers;
  };
  constexpr Barre kEShapes[] = {
      {"", "E major", {0, 0, 1, 2, 2, 0}, "IIMPRI"},
      {"m", "E minor", {0, 0, 0, 2, 2, 0}, "IIIPRI"},
      {"7", "E7", {0, 0, 1, 0, 2, 0}, "IIMIRI"},
      {"m7", "Em7", {0, 0, 0, 0, 2, 0}, "IIIIRI"},
      {"maj7", "Emaj7", {0, 0, 1, 1, 2, 0}, "IIMMRI"},
  };
  constexpr Barre kAShapes[] = {
      {"", "A major", {0, 2, 2, 2, 0, -1}, "IPRMI-"},
      {"m", "A minor", {0, 1, 2, 2, 0, -1}, "IMPRI-"},
      {"7", "A7", {0, 2, 0, 2, 0, -1}, "IRIMI-"},
      {"m7", "Am7", {0, 1, 0, 2, 0, -1}, "IMIRI-"},
      {"maj7", "Amaj7", {0, 2, 1, 2, 0, -1}, "IPMRI-"},
  };
  // A -1 leaves the string's fret empty, which means not played. The A major shape at fret 2
  // becomes 2 4 4 4 2 with string 6 left out, and its root class 11 names it B.
  const auto add = [&catalog](const Barre& barre, int fret, int rootClass, std::string_view extra) {
    std::array<std::optional<int>, 6> frets;
    for (size_t k = 0; k < frets.size(); ++k) {
      if (barre.above[k] >= 0) frets[k] = fret + barre.above[k];
    }
    catalog._card(ChordGroup::barre, shape(rootName(rootClass) + std::string(barre.suffix), frets, barre.fingers),
                  barre.section, extra);
  };
  // The root lies on string 6 for E shapes and on string 5 for A shapes, whose open notes are
  // pitch classes 4 and 9. Twelve frets give each shape every root once. The lower fret gets the
  // plain name: Cm is the A shape at fret 3, and fret 8 gives "Cm E-shape".
  for (int fret = 1; fret <= 12; ++fret) {
    for (const Barre& barre : kEShapes) add(barre, fret, fret + 4, "E-shape");
    for (const Barre& barre : kAShapes) add(barre, fret, fret + 9, "A-shape");
  }
}

void _power(CatalogBuilder& catalog) {
  using Frets = std::array<std::optional<int>, 6>;
  // At fret 0 the root string is open, so two fingers do instead of three. A5 comes first from the
  // open A string, so the one at fret 5 of string 6 is named "A5 low E".
  for (int fret = 0; fret <= 11; ++fret) {
    const bool open = fret == 0;
    catalog._card(ChordGroup::power,
                  shape(rootName(fret + 4) + "5", Frets{{{}, {}, {}, fret + 2, fret + 2, fret}},
                        open ? "---MI-" : "---PRI"),
                  "Low E", "low E");
    catalog._card(ChordGroup::power,
                  shape(rootName(fret + 9) + "5", Frets{{{}, {}, fret + 2, fret + 2, fret, {}}},
                        open ? "--MI--" : "--PRI-"),
                  "A string", "A-string");
  }
}

// Rows go in before the barres so that the open chords keep their plain names.
std::vector<ChordBlock> _build() {
  CatalogBuilder catalog;
  catalog.rows(ChordGroup::open, {
      {"G", "", "3 0 0 0 2 3", "R---IM"},
      {"C", "", "0 1 0 2 3 x", "-I-MR-"},
      {"D", "", "2 3 2 0 x x", "MRI---"},
      {"E", "", "0 0 1 2 2 0", "--IRM-"},
      {"Em", "", "0 0 0 2 2 0", "---RM-"},
      {"A", "", "0 2 2 2 0 x", "-RMI--"},
      {"Am", "", "0 1 2 2 0 x", "-IRM--"},
      {"Dm", "", "1 3 2 0 x x", "IRM---"},
      {"Bm", "", "2 3 4 4 2 x", "IMRRI-"},
  });
  catalog.rows(ChordGroup::seventh, {
      {"A7", "7", "0 2 0 2 0 x", "-M-I--"},
      {"B7", "7", "2 0 2 1 2 x", "R-MIP-"},
      {"C7", "7", "0 1 3 2 3 x", "-IRMP-"},
      {"D7", "7", "2 1 2 0 x x", "MIR---"},
      {"E7", "7", "0 0 1 0 2 0", "--I-M-"},
      {"G7", "7", "1 0 0 0 2 3", "I---MR"},
      {"F#7", "7", "x 5 3 2 4 2", "-PMIRI"},
      {"Am7", "m7", "0 1 0 2 0 x", "-I-M--"},
      {"Dm7", "m7", "1 1 2 0 x x", "IIM---"},
      {"Em7", "m7", "0 3 0 2 2 0", "-R-MI-"},
      {"Amaj7", "maj7", "0 2 1 2 0 x", "-RIM--"},
      {"Cmaj7", "maj7", "0 0 0 2 3 x", "---MR-"},
      {"Dmaj7", "maj7", "2 2 2 0 x x", "III---"},
      {"Fmaj7", "maj7", "0 1 2 3 x x", "-IMR--"},
      {"Gmaj7", "maj7", "2 0 0 0 2 3", "M---IR"},
  });
  catalog.rows(ChordGroup::sus, {
      {"Asus2", "", "0 0 2 2 0 x", "--MI--"},
      {"Dsus2", "", "0 3 2 2 x x", "-RMI--"},
      {"Esus2", "", "0 0 4 4 2 0", "--PRI-"},
      {"Asus4", "", "0 3 2 2 0 x", "-PMI--"},
      {"Dsus4", "", "3 3 2 0 x x", "PRI---"},
      {"Esus4", "", "0 0 2 2 2 0", "--RMI-"},
      {"Gsus4", "", "3 1 0 0 3 3", "PI--RR"},
  });
  catalog.rows(ChordGroup::more, {
      {"Ddim", "", "1 3 1 0 x x", "IRM---"},
      {"Adim", "", "x 1 2 1 0 x", "-IRM--"},
      {"Edim", "", "x x 0 2 1 0", "---MI-"},
      {"Caug", "", "0 1 1 2 3 x", "-IIMR-"},
      {"Eaug", "", "0 1 1 2 3 0", "-IIMR-"},
      {"Gaug", "", "3 0 0 1 2 3", "P--IMR"},
      {"Cadd9", "", "3 3 0 2 3 x", "PR-IM-"},
      {"Aadd9", "", "0 2 4 2 0 x", "-MRI--"},
  });
  _barres(catalog);
  _power(catalog);
  return catalog.blocks();
}

}  // namespace

// The list does not change once built, so references to it and pointers from blockNamed stay
// valid.
const std::vector<ChordBlock>& chordBlocks() {
  static const std::vector<ChordBlock> blocks = _build();
  return blocks;
}

// Looks for the card's own name, extra included, not the grip's symbol; null when there is none.
const ChordBlock* blockNamed(std::string_view name) {
  const std::vector<ChordBlock>& blocks = chordBlocks();
  const auto found = std::find_if(blocks.begin(), blocks.end(), [name](const ChordBlock& b) { return b.name == name; });
  return found == blocks.end() ? nullptr : &*found;
}

// Sections come in the order their first cards were added: 7, m7, maj7 for the seventh group.
// Groups without sections give an empty list.
std::vector<std::string> sectionsFor(ChordGroup group) {
  std::vector<std::string> sections;
  for (const ChordBlock& block : chordBlocks()) {
    if (block.group != group || block.section.empty()) continue;
    if (std::find(sections.begin(), sections.end(), block.section) == sections.end()) {
      sections.push_back(block.section);
    }
  }
  return sections;
}

// A section the group does not have, such as one kept from another group, falls back to the
// group's first.
std::string activeSection(ChordGroup group, std::string_view section) {
  const std::vector<std::string> sections = sectionsFor(group);
  if (sections.empty()) return "";
  if (std::find(sections.begin(), sections.end(), section) != sections.end()) {
    return std::string(section);
  }
  return sections.front();
}

// In a group without sections the active one is empty and equals that of its cards, so the whole
// group is returned whatever section was asked for.
std::vector<ChordBlock> blocksIn(ChordGroup group, std::string_view section) {
  const std::string active = activeSection(group, section);
  std::vector<ChordBlock> blocks;
  for (const ChordBlock& block : chordBlocks()) {
    if (block.group == group && block.section == active) blocks.push_back(block);
  }
  return blocks;
}

std::string_view barreShape(std::string_view section) {
  return section.starts_with("A") ? "A" : "E";
}

std::string_view barreQuality(std::string_view section) {
  // "7" must come last, since m7 and maj7 end in it too: "Am7" would otherwise be read as plain 7.
  for (std::string_view quality : {"maj7", "m7", "7"}) {
    if (section.ends_with(quality)) return quality;
  }
  if (section.ends_with("minor")) return "Minor";
  return "Major";
}

// The reverse of barreShape and barreQuality: "A" with "m7" gives "Am7", "E" with "Minor" gives "E
// minor". An unknown quality counts as major. The results must match the section texts in _barres,
// or blocksIn falls back to the first section.
std::string barreSection(std::string_view shape, std::string_view quality) {
  if (quality == "Minor") return std::string(shape) + " minor";
  if (quality == "7" || quality == "m7" || quality == "maj7") {
    return std::string(shape) + std::string(quality);
  }
  return std::string(shape) + " major";
}

}  // namespace kestrum
