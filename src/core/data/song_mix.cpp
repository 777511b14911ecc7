/*
 * Stores a song's mixer state and its measured band level as JSON and reads both back. A mix is
 * read leniently, each value on its own over SongMix's defaults; a band level is all or nothing,
 * because its number means something only together with the SoundFont it was measured on.
 */
#include "core/data/song_mix.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/audio/loudness.h"

namespace kestrum {

namespace {

// A volume of 1.5 becomes 1, while a missing one or a string leaves into as it was.
void readVolume(const nlohmann::json& json, const char* key, double& into) {
  if (auto v = json.find(key); v != json.end() && v->is_number()) into = std::clamp(v->get<double>(), 0.0, 1.0);
}

void readFlag(const nlohmann::json& json, const char* key, bool& into) {
  if (auto v = json.find(key); v != json.end() && v->is_boolean()) into = v->get<bool>();
}

}  // namespace

std::string encodeSongMix(const SongMix& mix) {
  nlohmann::ordered_json json;
  json["band"] = mix.band;
  json["guide"] = mix.guide;
  json["metronome"] = mix.metronome;
  json["tracks"] = nlohmann::ordered_json::array();
  for (const TrackMix& t : mix.tracks) json["tracks"].push_back({{"volume", t.volume}, {"muted", t.muted}, {"solo", t.solo}});
  return json.dump();
}

std::string encodeBandLevel(const BandLevel& level) {
  return nlohmann::json{{"soundFont", level.soundFont}, {"db", level.db}}.dump();
}

std::optional<BandLevel> parseBandLevel(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto font = json.find("soundFont");
  const auto db = json.find("db");
  if (font == json.end() || !font->is_string() || db == json.end() || !db->is_number()) return std::nullopt;
  const double value = db->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return BandLevel{font->get<std::string>(), std::clamp(value, -kMostLevelDb, kMostLevelDb)};
}

std::optional<SongMix> parseSongMix(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  SongMix mix;
  readVolume(json, "band", mix.band);
  readVolume(json, "guide", mix.guide);
  readVolume(json, "metronome", mix.metronome);
  if (auto tracks = json.find("tracks"); tracks != json.end() && tracks->is_array()) {
    for (const auto& t : *tracks) {
      // Entries past kBandChannels are dropped, so an overlong list cannot grow the mix beyond it.
      if (mix.tracks.size() == std::size_t(kBandChannels)) break;
      // An entry that is no object still adds a default track: entries carry no number of their
      // own, so skipping one would shift all that follow it.
      TrackMix track;
      if (t.is_object()) {
        readVolume(t, "volume", track.volume);
        readFlag(t, "muted", track.muted);
        readFlag(t, "solo", track.solo);
      }
      mix.tracks.push_back(track);
    }
  }
  return mix;
}

}  // namespace kestrum
