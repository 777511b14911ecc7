#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models/instrument.h"
#include "core/models/tab_song.h"

namespace kestrum {

// Text without the white space around it, as names in score records are read.
std::string_view trimWhiteSpace(std::string_view text);

// One part of an imported score; notes keep the order of the record, one per string at a time.
struct ImportedTrack {
  std::string name;
  std::vector<TabNote> notes;
  int strings = 6;
  // Its own track in the score's band, when the record says.
  std::optional<int> bandTrack;
  // Open-string MIDI, string 1 first, without the capo; empty when the record gives none (or a
  // list that does not match the strings), which means the instrument's standard tuning.
  std::vector<int> tuning;
  int capo = 0;
  // The file itself calls the part a bass (a bass sound).
  bool saysBass = false;

  // A bass part when the file says so, or when its strings reach below E2 with its highest string
  // below G3 (a bass of 4, 5 or 6 strings; drop-tuned, seven-string and baritone guitars keep a
  // treble string near E4). Without a tuning, four strings make a bass, as in older records.
  Instrument instrument() const;
  bool operator==(const ImportedTrack&) const = default;
};

// What the Guitar Pro reader page makes of a file.
struct ImportedScore {
  std::string title;  // may be empty
  int tempoBpm = 120;
  std::vector<ImportedTrack> tracks;  // named and without repeats
  std::vector<SongBar> bars;  // in time order, none overlapping
  std::vector<SongMarker> markers;  // on those bars, in bar order, one per bar
  // Every track as it sounds, for the band; empty in records made before it was exported.
  BandTracks band = std::make_shared<const std::vector<BandTrack>>();

  // Reads a score record leniently: malformed entries are skipped or defaulted. Throws a format
  // PlayerError when the record carries an error or has no track list.
  static ImportedScore fromJson(const nlohmann::json& record);

  // The song for one chosen track, with fingers filled in. The fallback title (the file name
  // without its extension) stands in for an empty score title.
  TabSong toSong(const ImportedTrack& track, const std::string& fallbackTitle) const;
};

}  // namespace kestrum
