// Feeds arbitrary bytes along the road of an opened file: JSON, fromJson, part naming, toSong
// with fingering, the song timeline with its chord names and barres, and loops over its bars in a
// short practice run. Aborts when a property that must hold for any record is broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/import/imported_score.h"
#include "core/import/part_names.h"
#include "core/models/player_error.h"
#include "core/music/practice_rules.h"
#include "core/music/practice_run.h"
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

// A loop over the bars and a short run in it: every loop ends after it starts, the playhead stays
// inside it, and advancing always returns.
void checkRun(const TabSong& song) {
  PracticeRun run(song);
  const int bars = static_cast<int>(song.bars.size());
  for (const auto& [first, last] : {std::pair{0, bars - 1}, std::pair{bars - 1, 0}, std::pair{bars / 2, bars / 2}}) {
    if (bars > 0) run.setLoop(LoopRange{song.bars[first].startMs, song.bars[last].endMs});
    run.setLoop(loopRangeFor(song, first, last));
    if (run.loop()) require(run.loop()->endMs > run.loop()->startMs);
    run.play();
    for (int frame = 0; frame < 40; ++frame) {
      run.advance(PracticeRun::Micros(frame == 20 ? 90'000'000 : 16'667));
      // The pitch of the moment at the playhead, so marks and effects are made too.
      const SongMoment* near = run.timeline().momentNear(run.positionMs(), run.speed());
      run.pluck(near ? near->notes.front().midi : 60, frame % 3 * 20);
      if (run.loop() && run.playing()) require(run.positionMs() < run.loop()->endMs);
    }
    run.setLoop(std::nullopt);
  }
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
  for (size_t i = 0; i < score.bars.size(); ++i) {
    const SongBar& bar = score.bars[i];
    require(bar.endMs > bar.startMs && bar.beats >= 1);
    if (i > 0) require(bar.startMs >= score.bars[i - 1].endMs);
  }
  for (const ImportedTrack& track : score.tracks) require(!track.notes.empty() && !track.name.empty());
  // Named parts carry no generic name any more, so naming them again changes nothing.
  require(namePlayableParts(score.tracks) == score.tracks);
  for (const ImportedTrack& track : score.tracks) {
    checkSong(score, track);
    checkRun(score.toSong(track, "fuzz"));
  }
  return 0;
}
