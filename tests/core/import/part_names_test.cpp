/*
 * Checks how namePlayableParts replaces generic track names such as "Track 2" with names for what
 * the part plays, and drops generic tracks that repeat an earlier one. The tracks are built
 * directly from MIDI numbers, and the result is compared by name and order. One test covers roles,
 * repeats and numbering together, the next decides which names count as generic, and the last
 * makes sure that renaming leaves the notes and string count alone.
 */
#include <gtest/gtest.h>

#include "core/import/part_names.h"

namespace kestrum {
namespace {

// A track from its onsets: each entry lists the MIDI numbers struck at 500 ms steps.
ImportedTrack track(const std::string& name, const std::vector<std::vector<int>>& onsets) {
  ImportedTrack t;
  t.name = name;
  for (size_t i = 0; i < onsets.size(); ++i) {
    // String 1 and fret 0 are fillers; these tests vary just the start times and MIDI numbers.
    for (int midi : onsets[i]) t.notes.push_back(TabNote{static_cast<int>(i) * 500, 1, 0, 400, midi, {}});
  }
  return t;
}

std::vector<std::string> names(const std::vector<ImportedTrack>& tracks) {
  std::vector<std::string> out;
  for (const ImportedTrack& t : tracks) out.push_back(t.name);
  return out;
}

TEST(PartNames, RolesRepeatsAndNumbers) {
  const std::vector<std::vector<int>> riff = {{40, 47}, {52}, {55}};
  const std::vector<std::vector<int>> riffUp = {{43, 50}, {55}, {59}};
  const std::vector<std::vector<int>> melody = {{64}, {65}, {67}, {69}};
  struct Case {
    const char* what;
    std::vector<ImportedTrack> tracks;
    std::vector<std::string> names;
  };
  // Two onsets of three notes out of four make "Chords". One such onset and two doubles give "Two
  // notes", but with a single double half the onsets are single and "Single notes" wins. Repeats
  // are sought among earlier tracks: "Track 2" ahead of an equal "Rhythm" stays and becomes
  // "Harmony". Numbers appear only if a role occurs more than once.
  const std::vector<Case> cases = {
      {"single notes", {track("Guitar", melody)}, {"Single notes"}},
      {"generic repeat dropped, no harmony left", {track("Track 1", riff), track("Track 2", riff)},
       {"Single notes"}},
      {"generic repeat of a named track", {track("Rhythm", riff), track("Track 2", riff)}, {"Rhythm"}},
      {"named tracks are never dropped", {track("Track 2", riff), track("Rhythm", riff)},
       {"Harmony", "Rhythm"}},
      {"same rhythm, other pitches", {track("Rhythm", riff), track("Track 2", riffUp)},
       {"Rhythm", "Harmony"}},
      {"two harmonies", {track("Track 1", riff), track("Track 2", riffUp)}, {"Harmony 1", "Harmony 2"}},
      {"two chords of four onsets", {track("part", {{40, 44, 47}, {52}, {45, 49, 52}, {55}})}, {"Chords"}},
      {"one chord, two doubles", {track("part", {{40, 44, 47}, {52, 55}, {45, 49}, {55}})}, {"Two notes"}},
      {"one chord, one double", {track("part", {{40, 44, 47}, {52, 55}, {45}, {55}})}, {"Single notes"}},
      {"numbered within each role",
       {track("inst", melody), track("Lead", {{60}}), track("untitled 3", {{40, 44, 47}}),
        track("Track9", {{70}, {72}}), track("INSTRUMENT 1", {{40, 43, 47}, {50}})},
       {"Single notes 1", "Lead", "Chords 1", "Single notes 2", "Chords 2"}},
      {"empty list", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(namePlayableParts(c.tracks)), c.names) << c.what;
}

TEST(PartNames, GenericNamesAfterTrimming) {
  // Case and outer spaces do not matter, and a number may follow with one space or none. Two
  // spaces or a trailing letter make the name a real one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Guitar", true},         {"guitar 2", true},  {"Track1", true},         {"PART 12", true},
      {"  guitar 3  ", true},   {"Untitled", true},  {"inst 7", true},         {"Lead Guitar", false},
      {"Guitar 2 (clean)", false}, {"Guitar  2", false}, {"Guitar 3b", false}, {"Instrumental", false},
      {"", false},
  };
  for (const auto& [name, generic] : cases) {
    const std::vector<ImportedTrack> named = namePlayableParts({track(name, {{64}})});
    EXPECT_EQ(named.front().name == "Single notes", generic) << '"' << name << '"';
  }
}

TEST(PartNames, RenamedCopiesKeepNotesAndStrings) {
  // "Track 1" is generic, so this track does go through the renaming.
  ImportedTrack bass = track("Track 1", {{28}, {33}});
  bass.strings = 4;
  const std::vector<ImportedTrack> named = namePlayableParts({bass});
  EXPECT_EQ(named.front().notes, bass.notes);
  EXPECT_EQ(named.front().strings, 4);
}

}  // namespace
}  // namespace kestrum
