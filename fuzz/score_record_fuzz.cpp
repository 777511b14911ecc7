// Feeds arbitrary bytes along the road of an opened file: JSON, fromJson, part naming, toSong
// with fingering, and the song timeline with its chord names and barres. Aborts when a property
// that must hold for any record is broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/import/imported_score.h"
#include "core/models/player_error.h"
#include "core/music/part_names.h"
#include "core/music/song_timeline.h"

namespace {

using namespace kestrum;

void require(bool holds) {
  if (!holds) std::abort();
}

void checkSong(const ImportedScore& score, const ImportedTrack& track) {
  const TabSong song = score.toSong(track, "fuzz");
  require(song.bpm >= 1 && song.instrument == track.instrument());
  require(song.notes().size() == track.notes.size());
  for (size_t i = 0; i < song.notes().size(); ++i) {
    const TabNote& given = track.notes[i];
    const TabNote& fingered = song.notes()[i];
    // Fingering only fills in fingers, and never on open or given notes.
    require(fingered.withFinger(given.finger) == given);
    if (given.finger || given.fret <= 0) require(fingered.finger == given.finger);
  }
  const SongTimeline timeline(song);
  size_t notes = 0;
  for (const SongMoment& moment : timeline.moments()) {
    notes += moment.notes.size();
    if (moment.barre) require(moment.barre->firstString < moment.barre->lastString);
  }
  require(notes == song.notes().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json record = nlohmann::json::parse(data, data + size, nullptr, false);
  if (record.is_discarded()) return 0;
  ImportedScore score;
  try {
    score = ImportedScore::fromJson(record);
  } catch (const PlayerError& error) {
    require(error.kind() == PlayerError::Kind::format);
    return 0;
  }
  require(score.tempoBpm >= 1);
  for (const SongBar& bar : score.bars) require(bar.endMs > bar.startMs && bar.beats >= 1);
  for (const ImportedTrack& track : score.tracks) require(!track.notes.empty() && !track.name.empty());
  // Named parts carry no generic name any more, so naming them again changes nothing.
  require(namePlayableParts(score.tracks) == score.tracks);
  for (const ImportedTrack& track : score.tracks) checkSong(score, track);
  return 0;
}
