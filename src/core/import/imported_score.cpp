#include "core/import/imported_score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/import/part_names.h"
#include "core/models/player_error.h"
#include "core/music/position_fingering.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr int kDefaultTempoBpm = 120;
constexpr int kDefaultBeats = 4;
constexpr int kDefaultStrings = 6;
constexpr int kBassStrings = 4;
constexpr int kHighestCapo = 24;
// Below E2 a string belongs to a bass or to a low guitar; a guitar's highest string stays at G3 or above.
constexpr int kGuitarLowestOpen = 40;
constexpr int kGuitarLowestTreble = 55;
// Larger magnitudes mean nothing in a score, and any sum of two values below this still fits.
constexpr double kLargestWhole = 1e9;

// The value rounded half away from zero; none when it is no number (a quoted number is text)
// or lies beyond what any score holds.
std::optional<int> wholeNumber(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double rounded = std::round(it->get<double>());
  // The range is checked before the cast, because converting a double that does not fit an int is
  // undefined.
  if (!std::isfinite(rounded) || std::abs(rounded) > kLargestWhole) return std::nullopt;
  return static_cast<int>(rounded);
}

// Treats zero and negative values as missing, so the caller's value_or applies to them too: a
// tempo of 0 becomes 120.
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
  // Static, because the function returns a reference that must outlive the call. A list that is
  // found is returned in place, so it lives only as long as the record.
  static const json kNone = json::array();
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : kNone;
}

// How the record names each kind, in the enumerations' order after none.
constexpr const char* kSlideInNames[] = {"fromBelow", "fromAbove"};
constexpr const char* kSlideOutNames[] = {"shift", "legato", "outUp", "outDown", "pickSlideDown", "pickSlideUp"};
constexpr const char* kHarmonicNames[] = {"natural", "artificial", "pinch", "tap", "semi", "feedback"};

// The kind the text names, as the enumeration value after none; none for anything else.
template <typename Kind, std::size_t N>
Kind kindNamed(const json& object, const char* key, const char* const (&names)[N]) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return Kind{};
  for (std::size_t i = 0; i < N; ++i) {
    if (it->get_ref<const std::string&>() == names[i]) return static_cast<Kind>(i + 1);
  }
  return Kind{};
}

std::vector<BendPoint> readBendPoints(const json& entry) {
  std::vector<BendPoint> points;
  for (const json& point : listAt(entry, "bendPoints")) {
    if (!point.is_array() || point.size() != 2 || !point[0].is_number() || !point[1].is_number()) continue;
    const double position = point[0].get<double>();
    const double quarterTones = point[1].get<double>();
    if (!std::isfinite(position) || !std::isfinite(quarterTones)) continue;
    points.push_back({static_cast<std::uint8_t>(std::clamp(std::round(position), 0.0, double(kBendPositionEnd))),
                      static_cast<std::int8_t>(std::clamp(std::round(quarterTones), -48.0, 48.0))});
  }
  // Points in the order they happen: alphaTab writes them so; a record out of order is put right.
  std::stable_sort(points.begin(), points.end(),
                   [](const BendPoint& a, const BendPoint& b) { return a.position < b.position; });
  return points;
}

// Unknown names are left out; a bend without points, a slide without a kind and a harmonic
// without a kind mean nothing to play and are dropped.
NoteTechniques readTechniques(const json& entry) {
  NoteTechniques techniques;
  for (const json& name : listAt(entry, "techniques")) {
    if (!name.is_string()) continue;
    if (std::optional<Technique> t = techniqueNamed(name.get_ref<const std::string&>())) techniques.set(*t);
  }
  if (techniques.has(Technique::bend)) {
    const std::vector<BendPoint> points = readBendPoints(entry);
    techniques.setBendPoints(points);
    if (points.empty()) techniques.set(Technique::bend, false);
  }
  if (techniques.has(Technique::slide)) {
    techniques.slideIn = kindNamed<SlideIn>(entry, "slideIn", kSlideInNames);
    techniques.slideOut = kindNamed<SlideOut>(entry, "slideOut", kSlideOutNames);
    if (techniques.slideIn == SlideIn::none && techniques.slideOut == SlideOut::none) {
      techniques.set(Technique::slide, false);
    }
  }
  if (techniques.has(Technique::harmonic)) {
    techniques.harmonicKind = kindNamed<HarmonicKind>(entry, "harmonic", kHarmonicNames);
    if (techniques.harmonicKind == HarmonicKind::none) techniques.set(Technique::harmonic, false);
    const auto fret = entry.find("harmonicFret");
    if (fret != entry.end() && fret->is_number() && std::isfinite(fret->get<double>())) {
      techniques.harmonicFret = static_cast<float>(std::clamp(fret->get<double>(), 0.0, 48.0));
    }
    if (techniques.harmonicKind == HarmonicKind::none) techniques.harmonicFret = 0;
  }
  return techniques;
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
  return TabNote{*timeMs, *string, *fret, *durationMs, *midi, finger, readTechniques(entry)};
}

// Open-string MIDI values, one per string; none unless every entry is a MIDI number.
std::vector<int> readTuning(const json& entry, int strings) {
  std::vector<int> tuning;
  for (const json& value : listAt(entry, "tuning")) {
    if (!value.is_number()) return {};
    const double rounded = std::round(value.get<double>());
    if (!std::isfinite(rounded) || rounded < 0 || rounded > 127) return {};
    tuning.push_back(static_cast<int>(rounded));
  }
  if (static_cast<int>(tuning.size()) != strings) return {};
  return tuning;
}

// Notes that follow each other with no gap longer than this (rounding of ms) run on without a rest.
constexpr int kJoinedMs = 2;

// Links each hammer-on, pull-off, shift or legato slide to the note on the same string it comes
// from or leads into.
void linkAlongStrings(std::vector<TabNote>& notes) {
  std::vector<std::size_t> order(notes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&notes](std::size_t a, std::size_t b) {
    return std::pair(notes[a].string, notes[a].timeMs) < std::pair(notes[b].string, notes[b].timeMs);
  });
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    TabNote& from = notes[order[k]];
    TabNote& to = notes[order[k + 1]];
    if (from.string != to.string || to.timeMs <= from.timeMs) continue;
    const int gap = to.timeMs - from.timeMs;
    const SlideOut out = from.techniques.slideOut;
    if (to.techniques.has(Technique::hammer) || to.techniques.has(Technique::pull)) {
      to.techniques.fromPreviousMs = gap;
      from.techniques.toNextMs = gap;
    } else if (out == SlideOut::shift || out == SlideOut::legato) {
      from.techniques.toNextMs = gap;
    }
  }
}

// Gives every note of a palm-muted (let-ring) run the end of its run: a run is the onsets, one
// after another without a rest, at which some note carries the technique.
void markRuns(std::vector<TabNote>& notes, Technique technique, int NoteTechniques::*span) {
  std::vector<std::size_t> order(notes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&notes](std::size_t a, std::size_t b) { return notes[a].timeMs < notes[b].timeMs; });
  std::vector<std::size_t> run;
  int runEnd = 0;
  const auto close = [&] {
    for (std::size_t i : run) notes[i].techniques.*span = std::max(0, runEnd - notes[i].timeMs);
    run.clear();
  };
  for (std::size_t k = 0; k < order.size();) {
    // One onset: the notes that start together.
    std::size_t next = k;
    bool marked = false;
    int markedEnd = 0;
    while (next < order.size() && notes[order[next]].timeMs == notes[order[k]].timeMs) {
      const TabNote& note = notes[order[next]];
      const int end = note.timeMs + note.durationMs;
      if (note.techniques.has(technique)) {
        marked = true;
        markedEnd = std::max(markedEnd, end);
      }
      ++next;
    }
    const int start = notes[order[k]].timeMs;
    if (!run.empty() && (!marked || start > runEnd + kJoinedMs)) close();
    if (marked) {
      if (run.empty()) runEnd = markedEnd;
      for (std::size_t j = k; j < next; ++j) {
        if (notes[order[j]].techniques.has(technique)) run.push_back(order[j]);
      }
      runEnd = std::max(runEnd, markedEnd);
    }
    k = next;
  }
  close();
}

void linkTechniques(std::vector<TabNote>& notes) {
  linkAlongStrings(notes);
  markRuns(notes, Technique::palmMute, &NoteTechniques::palmMuteSpanMs);
  markRuns(notes, Technique::letRing, &NoteTechniques::letRingSpanMs);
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
  track.bandTrack = wholeNumber(entry, "bandTrack");
  track.tuning = readTuning(entry, track.strings);
  // A capo sits on a fret a hand can reach.
  track.capo = std::clamp(wholeNumber(entry, "capo").value_or(0), 0, kHighestCapo);
  const auto bass = entry.find("bass");
  track.saysBass = bass != entry.end() && bass->is_boolean() && bass->get<bool>();
  linkTechniques(track.notes);
  return track;
}

std::optional<SongBar> readBar(const json& entry) {
  const std::optional<int> startMs = wholeNumber(entry, "startMs");
  const std::optional<int> endMs = wholeNumber(entry, "endMs");
  // An empty or reversed bar is dropped; a missing or non-positive beat count only falls back to
  // 4.
  if (!startMs || !endMs || *endMs <= *startMs) return std::nullopt;
  return SongBar{*startMs, *endMs, positive(wholeNumber(entry, "beats")).value_or(kDefaultBeats)};
}

// Markers on bars the score kept, named, one per bar (the first), in bar order.
std::vector<SongMarker> readMarkers(const json& list, const std::map<int, int>& keptAt) {
  std::map<int, std::string> byBar;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    const std::optional<int> bar = wholeNumber(entry, "bar");
    std::string name = trimmedText(entry, "name");
    const auto kept = bar ? keptAt.find(*bar) : keptAt.end();
    if (kept == keptAt.end() || name.empty()) continue;
    byBar.try_emplace(kept->second, std::move(name));
  }
  std::vector<SongMarker> markers;
  for (auto& [bar, name] : byBar) markers.push_back({std::move(name), bar});
  return markers;
}

// Has the limits of wholeNumber but keeps the fraction, so band times are not rounded to whole
// milliseconds as the tab notes are.
std::optional<double> realNumber(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::abs(value) > kLargestWhole) return std::nullopt;
  return value;
}

// The fallback applies when the number is missing or unusable; a number outside 0 to 127 is pulled
// to the nearer end instead.
int midiValue(const json& object, const char* key, int fallback) {
  return std::clamp(wholeNumber(object, key).value_or(fallback), 0, 127);
}

std::optional<BandNote> readBandNote(const json& entry) {
  const std::optional<double> timeMs = realNumber(entry, "timeMs");
  const std::optional<double> durationMs = realNumber(entry, "durationMs");
  const std::optional<int> key = wholeNumber(entry, "key");
  if (!timeMs || !durationMs || *durationMs <= 0 || !key || *key < 0 || *key > 127) return std::nullopt;
  // Velocity ends up in 1 to 127: a missing one becomes 96, 200 becomes 127 and 0 becomes 1, since
  // MIDI takes a note-on with velocity 0 as a note-off.
  return BandNote{*timeMs, *durationMs, *key, std::max(1, midiValue(entry, "velocity", 96))};
}

std::optional<BandBend> readBandBend(const json& entry) {
  const std::optional<double> timeMs = realNumber(entry, "timeMs");
  const std::optional<int> value = wholeNumber(entry, "value");
  // Bends are 14-bit values, 0 to 16383. One outside is dropped, not clamped, as is a key outside
  // 0 to 127 in readBandNote.
  if (!timeMs || !value || *value < 0 || *value > 16383) return std::nullopt;
  return BandBend{*timeMs, *value};
}

// Always returns a track, even one without notes, because parts refer to band tracks by their
// position in the list.
BandTrack readBandTrack(const json& entry) {
  BandTrack track;
  track.name = trimmedText(entry, "name");
  track.program = midiValue(entry, "program", 0);
  track.channel = std::clamp(wholeNumber(entry, "channel").value_or(0), 0, 15);
  const auto percussion = entry.find("percussion");
  track.percussion = percussion != entry.end() && percussion->is_boolean() && percussion->get<bool>();
  track.volume = midiValue(entry, "volume", 100);
  for (const json& note : listAt(entry, "notes")) {
    if (!note.is_object()) continue;
    if (std::optional<BandNote> read = readBandNote(note)) track.notes.push_back(*read);
  }
  // The record may list notes in any order. The stable sort puts them in time order and leaves
  // notes that start together as the record had them; the bends below are treated alike.
  std::stable_sort(track.notes.begin(), track.notes.end(),
                   [](const BandNote& a, const BandNote& b) { return a.timeMs < b.timeMs; });
  track.bendRange = std::clamp(wholeNumber(entry, "bendRange").value_or(2), 0, 24);
  for (const json& bend : listAt(entry, "bends")) {
    if (!bend.is_object()) continue;
    if (std::optional<BandBend> read = readBandBend(bend)) track.bends.push_back(*read);
  }
  std::stable_sort(track.bends.begin(), track.bends.end(),
                   [](const BandBend& a, const BandBend& b) { return a.timeMs < b.timeMs; });
  return track;
}

std::string errorText(const json& error) {
  if (error.is_string()) return error.get<std::string>();
  // An error that is no string is shown as its JSON text, with invalid UTF-8 replaced so that dump
  // does not throw.
  return error.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  // isspace is undefined for negative values, which a plain char may hold for non-ASCII bytes,
  // hence the cast.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

Instrument ImportedTrack::instrument() const {
  if (saysBass) return Instrument::bass;
  if (tuning.empty()) return strings == kBassStrings ? Instrument::bass : Instrument::guitar;
  const auto [lowest, highest] = std::minmax_element(tuning.begin(), tuning.end());
  return *lowest < kGuitarLowestOpen && *highest < kGuitarLowestTreble ? Instrument::bass : Instrument::guitar;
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
  // Each bar with its place in the record, which the markers count by.
  std::vector<std::pair<SongBar, int>> bars;
  const json& barList = listAt(record, "bars");
  for (std::size_t i = 0; i < barList.size(); ++i) {
    if (!barList[i].is_object()) continue;
    if (std::optional<SongBar> bar = readBar(barList[i])) bars.push_back({*bar, static_cast<int>(i)});
  }
  // Loops run over bars in order, so bars arriving out of order are sorted and overlaps dropped.
  std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.first.startMs < b.first.startMs; });
  std::map<int, int> keptAt;  // the record's bar -> the score's
  for (const auto& [bar, place] : bars) {
    if (!score.bars.empty() && bar.startMs < score.bars.back().endMs) continue;
    keptAt[place] = static_cast<int>(score.bars.size());
    score.bars.push_back(bar);
  }
  score.markers = readMarkers(listAt(record, "markers"), keptAt);
  // Entries that are no object keep their place, so the parts' track numbers still point right.
  std::vector<BandTrack> band;
  for (const json& entry : listAt(record, "band")) {
    band.push_back(entry.is_object() ? readBandTrack(entry) : BandTrack{});
  }
  score.band = std::make_shared<const std::vector<BandTrack>>(std::move(band));
  return score;
}

TabSong ImportedScore::toSong(const ImportedTrack& track, const std::string& fallbackTitle) const {
  std::string songTitle = title.empty() ? fallbackTitle : title;
  if (!track.name.empty() && track.name != songTitle) songTitle += " \u2014 " + track.name;
  const Instrument instrument = track.instrument();
  TabSong song(std::move(songTitle), tempoBpm, assignPositionFingers(track.notes, instrument),
               instrument, bars);
  song.markers = markers;
  song.band.tracks = band;
  song.tuning = track.tuning;
  song.capo = track.capo;
  if (track.bandTrack && *track.bandTrack >= 0 && *track.bandTrack < int(band->size())) {
    song.band.ownTrack = track.bandTrack;
  }
  return song;
}

}  // namespace kestrum
