#include "core/import/imported_score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/models/player_error.h"
#include "core/music/part_names.h"
#include "core/music/position_fingering.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr int kDefaultTempoBpm = 120;
constexpr int kDefaultBeats = 4;
constexpr int kDefaultStrings = 6;
constexpr int kBassStrings = 4;
// Larger magnitudes mean nothing in a score, and any sum of two values below this still fits.
constexpr double kLargestWhole = 1e9;

// The value rounded half away from zero; none when it is no number (a quoted number is text)
// or lies beyond what any score holds.
std::optional<int> wholeNumber(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double rounded = std::round(it->get<double>());
  if (!std::isfinite(rounded) || std::abs(rounded) > kLargestWhole) return std::nullopt;
  return static_cast<int>(rounded);
}

std::optional<int> positive(std::optional<int> value) {
  return value && *value > 0 ? value : std::nullopt;
}

std::string trimmedText(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return std::string(trimWhiteSpace(it->get_ref<const std::string&>()));
}

// The list under the key; an empty list when it is missing or no list.
const json& listAt(const json& object, const char* key) {
  static const json kNone = json::array();
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : kNone;
}

std::optional<TabNote> readNote(const json& entry) {
  const std::optional<int> timeMs = wholeNumber(entry, "timeMs");
  const std::optional<int> durationMs = wholeNumber(entry, "durationMs");
  const std::optional<int> string = wholeNumber(entry, "string");
  const std::optional<int> fret = wholeNumber(entry, "fret");
  const std::optional<int> midi = wholeNumber(entry, "midi");
  if (!timeMs || !durationMs || !string || !fret || !midi) return std::nullopt;
  std::optional<FrettingFinger> finger;
  const std::optional<int> number = wholeNumber(entry, "finger");
  if (number && *number >= 1 && *number <= 4 && *fret != 0) {
    finger = static_cast<FrettingFinger>(*number - 1);
  }
  return TabNote{*timeMs, *string, *fret, *durationMs, *midi, finger};
}

std::optional<ImportedTrack> readTrack(const json& entry) {
  ImportedTrack track;
  // A string sounds one note at a time: a later note on a string at the same time is a repeat.
  std::set<std::pair<int, int>> sounding;
  for (const json& note : listAt(entry, "notes")) {
    if (!note.is_object()) continue;
    std::optional<TabNote> read = readNote(note);
    if (read && sounding.insert({read->timeMs, read->string}).second) track.notes.push_back(*read);
  }
  if (track.notes.empty()) return std::nullopt;
  track.name = trimmedText(entry, "name");
  if (track.name.empty()) track.name = "Guitar";
  track.strings = wholeNumber(entry, "strings").value_or(kDefaultStrings);
  return track;
}

std::optional<SongBar> readBar(const json& entry) {
  const std::optional<int> startMs = wholeNumber(entry, "startMs");
  const std::optional<int> endMs = wholeNumber(entry, "endMs");
  if (!startMs || !endMs || *endMs <= *startMs) return std::nullopt;
  return SongBar{*startMs, *endMs, positive(wholeNumber(entry, "beats")).value_or(kDefaultBeats)};
}

std::string errorText(const json& error) {
  if (error.is_string()) return error.get<std::string>();
  return error.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

Instrument ImportedTrack::instrument() const {
  return strings == kBassStrings ? Instrument::bass : Instrument::guitar;
}

ImportedScore ImportedScore::fromJson(const json& record) {
  if (!record.is_object()) throw PlayerError::format("The file reader did not return any tracks.");
  if (const auto error = record.find("error"); error != record.end() && !error->is_null()) {
    throw PlayerError::format(errorText(*error));
  }
  const auto tracks = record.find("tracks");
  if (tracks == record.end() || !tracks->is_array()) {
    throw PlayerError::format("The file reader did not return any tracks.");
  }

  ImportedScore score;
  std::vector<ImportedTrack> read;
  for (const json& entry : *tracks) {
    if (!entry.is_object()) continue;
    if (std::optional<ImportedTrack> track = readTrack(entry)) read.push_back(std::move(*track));
  }
  score.title = trimmedText(record, "title");
  score.tempoBpm = positive(wholeNumber(record, "tempoBpm")).value_or(kDefaultTempoBpm);
  score.tracks = namePlayableParts(read);
  std::vector<SongBar> bars;
  for (const json& entry : listAt(record, "bars")) {
    if (!entry.is_object()) continue;
    if (std::optional<SongBar> bar = readBar(entry)) bars.push_back(*bar);
  }
  // Loops run over bars in order, so bars arriving out of order are sorted and overlaps dropped.
  std::stable_sort(bars.begin(), bars.end(), [](const SongBar& a, const SongBar& b) { return a.startMs < b.startMs; });
  for (const SongBar& bar : bars) {
    if (score.bars.empty() || bar.startMs >= score.bars.back().endMs) score.bars.push_back(bar);
  }
  return score;
}

TabSong ImportedScore::toSong(const ImportedTrack& track, const std::string& fallbackTitle) const {
  std::string songTitle = title.empty() ? fallbackTitle : title;
  if (!track.name.empty() && track.name != songTitle) songTitle += " \u2014 " + track.name;
  const Instrument instrument = track.instrument();
  return TabSong(std::move(songTitle), tempoBpm, assignPositionFingers(track.notes, instrument),
                 instrument, bars);
}

}  // namespace kestrum
