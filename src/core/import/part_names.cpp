/*
 * Weeds out repeated parts of a score and gives those with a generic name a name drawn from what
 * they play. Parts are compared through text keys built from their notes grouped by start time:
 * one key holds the pitches and finds repeats, the other holds only the number of notes and finds
 * parts that move together. The work runs in passes over the kept parts, because a role depends on
 * the rhythms of them all, and a number is added only once the total for that role is known.
 */
#include "core/import/part_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrum {

namespace {

enum class PartRole_ { line, chords, doubles, harmony };

std::string_view label(PartRole_ role) {
  switch (role) {
    case PartRole_::line: return "Single notes";
    case PartRole_::chords: return "Chords";
    case PartRole_::doubles: return "Two notes";
    case PartRole_::harmony: return "Harmony";
  }
  return "Single notes";
}

// One of six words, then at most one space, then digits only, in any letter case.
bool _genericName(std::string_view name) {
  std::string lower(trimWhiteSpace(name));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  constexpr std::array<std::string_view, 6> kWords = {"track", "part", "guitar", "instrument", "inst",
                                                       "untitled"};
  // "guitar 12" leaves only digits and matches, and so does a bare "track", since all_of holds for
  // an empty rest. "guitar solo" and "lead guitar" do not match.
  return std::any_of(kWords.begin(), kWords.end(), [&lower](std::string_view word) {
    std::string_view rest(lower);
    if (!rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// MIDI numbers of the notes at each start time, ascending at both levels.
std::map<int, std::vector<int>> onsets(const std::vector<TabNote>& notes) {
  std::map<int, std::vector<int>> byTime;
  for (const TabNote& note : notes) byTime[note.timeMs].push_back(note.midi);
  for (auto& [time, midis] : byTime) std::sort(midis.begin(), midis.end());
  return byTime;
}

// Pitches 55 and 52 starting at 3600 give "3600:52.55". They are sorted, so their order in the
// part does not matter, and neither do strings, frets or durations.
std::string _pitchKey(const std::vector<TabNote>& notes) {
  std::string key;
  for (const auto& [time, midis] : onsets(notes)) {
    if (!key.empty()) key += "|";
    key += std::to_string(time) + ":";
    for (size_t i = 0; i < midis.size(); ++i) key += (i ? "." : "") + std::to_string(midis[i]);
  }
  return key;
}

std::vector<int> _sizes(const std::vector<TabNote>& notes) {
  std::vector<int> sizes;
  for (const auto& [time, midis] : onsets(notes)) sizes.push_back(static_cast<int>(midis.size()));
  return sizes;
}

// Times and note counts without pitches: one note at 0 and two at 600 give "0:1,600:2", so parts
// playing different notes in step share a key.
std::string _rhythmKey(const std::vector<TabNote>& notes) {
  std::string key;
  for (const auto& [time, midis] : onsets(notes)) {
    if (!key.empty()) key += ",";
    key += std::to_string(time) + ":" + std::to_string(midis.size());
  }
  return key;
}

// sharingRhythm includes the part itself, so only a value above 1 means company. Otherwise chords
// are tried first and need half of the onsets: sizes 3, 3, 1, 1 make chords (2 * 2 >= 4), 2, 2, 1,
// 1 make doubles, and 3, 2, 1, 1 reach neither half and make a line.
PartRole_ _role(const std::vector<TabNote>& notes, int sharingRhythm) {
  if (sharingRhythm > 1) return PartRole_::harmony;
  const std::vector<int> sizes = _sizes(notes);
  const auto onsetCount = static_cast<std::ptrdiff_t>(sizes.size());
  const auto doubles = std::count(sizes.begin(), sizes.end(), 2);
  const auto chords = std::count_if(sizes.begin(), sizes.end(), [](int size) { return size >= 3; });
  if (2 * chords >= onsetCount) return PartRole_::chords;
  if (2 * doubles < onsetCount) return PartRole_::line;
  return PartRole_::doubles;
}

ImportedTrack _renamed(const ImportedTrack& track, PartRole_ role,
                       const std::map<PartRole_, int>& totals, std::map<PartRole_, int>& counters) {
  ImportedTrack copy = track;
  copy.name = std::string(label(role));
  // Counted even when the number is not shown. A role used once gets the bare label; used twice it
  // gives "Chords 1" and "Chords 2".
  const int number = ++counters[role];
  if (totals.at(role) != 1) copy.name += " " + std::to_string(number);
  return copy;
}

}  // namespace

std::vector<ImportedTrack> namePlayableParts(const std::vector<ImportedTrack>& tracks) {
  std::vector<const ImportedTrack*> kept;
  std::set<std::string> seenPitches;
  for (const ImportedTrack& track : tracks) {
    const std::string key = _pitchKey(track.notes);
    // Only a generically named part is dropped, and only when an earlier one has the same pitches.
    // A part with a name of its own stays even as a repeat, so the order of tracks matters.
    if (_genericName(track.name) && seenPitches.contains(key)) continue;
    seenPitches.insert(key);
    // Points into the argument, which outlives this function's work; copies are made only in the
    // last loop.
    kept.push_back(&track);
  }

  std::vector<std::string> rhythms;
  std::map<std::string, int> rhythmCounts;
  for (const ImportedTrack* track : kept) {
    // rhythms and roles run parallel to kept, index by index. Parts with their own names are
    // counted too, so a generic part in step with one of them becomes harmony.
    rhythms.push_back(_rhythmKey(track->notes));
    ++rhythmCounts[rhythms.back()];
  }

  std::vector<std::optional<PartRole_>> roles;
  std::map<PartRole_, int> totals;
  for (size_t i = 0; i < kept.size(); ++i) {
    // An empty slot marks a part that keeps its name; such parts are left out of the totals.
    roles.emplace_back();
    if (!_genericName(kept[i]->name)) continue;
    roles.back() = _role(kept[i]->notes, rhythmCounts[rhythms[i]]);
    ++totals[*roles.back()];
  }

  std::vector<ImportedTrack> named;
  std::map<PartRole_, int> counters;
  for (size_t i = 0; i < kept.size(); ++i) {
    named.push_back(roles[i] ? _renamed(*kept[i], *roles[i], totals, counters) : *kept[i]);
  }
  return named;
}

}  // namespace kestrum
