/*
 * Builds the JSON object for one file, either from an imported score or from a failure message.
 * For a score, each track is first made into a song, whose notes are then written one by one
 * inside that track's entry. Nothing is kept between calls, and printing is left to the caller.
 */
#include "score_lines.h"

namespace kestrum {

namespace {

nlohmann::json noteLine(const TabNote& note) {
  nlohmann::json line = {{"timeMs", note.timeMs},     {"durationMs", note.durationMs}, {"string", note.string},
                         {"fret", note.fret},         {"midi", note.midi}};
  // The key is written even without a finger, as null, so each note has the same keys.
  line["finger"] = note.finger ? nlohmann::json(nameOf(*note.finger)) : nlohmann::json();
  line["techniques"] = note.techniques.names();
  return line;
}

nlohmann::json songLine(const TabSong& song) {
  // Starts as an array so that a song without notes gives [] and not null.
  nlohmann::json notes = nlohmann::json::array();
  for (const TabNote& note : song.notes()) notes.push_back(noteLine(note));
  return {{"title", song.title}, {"bpm", song.bpm}, {"instrument", nameOf(song.instrument)}, {"notes", notes}};
}

}  // namespace

nlohmann::json scoreLine(const std::string& file, const ImportedScore& score, const std::string& fallbackTitle) {
  nlohmann::json tracks = nlohmann::json::array();
  for (const ImportedTrack& track : score.tracks) {
    const TabSong song = score.toSong(track, fallbackTitle);
    // The note count is taken from the imported track, but tuning and capo from the song made of
    // it.
    tracks.push_back({{"name", track.name},
                      {"strings", track.strings},
                      {"instrument", nameOf(track.instrument())},
                      {"tuning", std::vector<int>(song.openStrings().begin(), song.openStrings().end())},
                      {"capo", song.capo},
                      {"noteCount", track.notes.size()},
                      {"song", songLine(song)}});
  }
  nlohmann::json markers = nlohmann::json::array();
  for (const SongMarker& marker : score.markers) markers.push_back({{"name", marker.name}, {"bar", marker.bar}});
  return {{"file", file},
          {"title", score.title},
          {"tempoBpm", score.tempoBpm},
          {"barCount", score.bars.size()},
          {"markers", markers},
          {"tracks", tracks}};
}

nlohmann::json failureLine(const std::string& file, const std::string& message, ReadEnd end) {
  nlohmann::json line = {{"file", file}, {"error", message}};
  // An answered read adds no "ended" key; a time limit adds "ended": "time limit" beside the
  // error.
  switch (end) {
    case ReadEnd::answered: break;
    case ReadEnd::timeLimit: line["ended"] = "time limit"; break;
    case ReadEnd::memoryCeiling: line["ended"] = "memory ceiling"; break;
    case ReadEnd::rendererEnded: line["ended"] = "renderer ended"; break;
  }
  return line;
}

}  // namespace kestrum
