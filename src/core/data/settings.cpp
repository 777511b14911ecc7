#include "core/data/settings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestrum {

namespace {
const NeckTheme kThemes[] = {
    {"Ebony", 0xFF241F1A, 0xFFF3EEE6, 0xFF4A3B2E, 0.7},
    {"Rosewood", 0xFF5C3329, 0xFFF6E6D6, 0xFF2A130E, 1.0},
    {"Maple", 0xFFE4C48A, 0xFF2C2416, 0xFFA9783A, 0.8},
};
}  // namespace

std::span<const NeckTheme> neckThemes() { return kThemes; }

const NeckTheme& defaultNeckTheme() { return kThemes[0]; }

const NeckTheme& neckThemeNamed(std::string_view name) {
  for (const NeckTheme& theme : kThemes)
    if (theme.name == name) return theme;
  return defaultNeckTheme();
}

Settings parseSettings(std::string_view text) { return tryParseSettings(text).value_or(Settings{}); }

std::optional<Settings> tryParseSettings(std::string_view text) {
  Settings settings;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  if (auto it = json.find("instrument"); it != json.end() && it->is_string())
    settings.instrument = instrumentNamed(it->get_ref<const std::string&>());
  if (auto it = json.find("neck"); it != json.end() && it->is_string())
    settings.neck = neckThemeNamed(it->get_ref<const std::string&>());
  if (auto it = json.find("inputDelaysMs"); it != json.end() && it->is_object()) {
    for (const auto& [route, value] : it->items())
      if (value.is_number())
        settings.inputDelaysMs[route] = std::clamp(value.get<double>(), kEarliestDelayMs, kLatestDelayMs);
  }
  if (auto it = json.find("tunerA4Hz"); it != json.end() && it->is_number())
    settings.tunerA4Hz = std::clamp(it->get<double>(), kLowestA4Hz, kHighestA4Hz);
  if (auto it = json.find("band"); it != json.end() && it->is_object()) {
    const auto flag = [&](const char* key, bool& into) {
      if (auto v = it->find(key); v != it->end() && v->is_boolean()) into = v->get<bool>();
    };
    flag("on", settings.band.on);
    flag("guide", settings.band.guide);
    flag("metronome", settings.band.metronome);
    const auto volume = [&](const char* key, double& into) {
      if (auto v = it->find(key); v != it->end() && v->is_number()) into = std::clamp(v->get<double>(), 0.0, 1.0);
    };
    volume("volume", settings.band.volume);
    volume("guideVolume", settings.band.guideVolume);
    volume("metronomeVolume", settings.band.metronomeVolume);
  }
  if (auto it = json.find("openFolder"); it != json.end() && it->is_string())
    settings.openFolder = it->get<std::string>();
  if (auto it = json.find("window"); it != json.end() && it->is_object()) {
    WindowPlace place;
    const auto number = [&](const char* key, int& into) {
      auto v = it->find(key);
      if (v == it->end() || !v->is_number()) return false;
      into = static_cast<int>(std::clamp(v->get<double>(), -1e6, 1e6));
      return true;
    };
    const auto flag = [&](const char* key, bool& into) {
      if (auto v = it->find(key); v != it->end() && v->is_boolean()) into = v->get<bool>();
    };
    // A place without its whole frame is no place: the window opens at its usual size.
    if (number("x", place.x) && number("y", place.y) && number("width", place.width) &&
        number("height", place.height) && place.width > 0 && place.height > 0) {
      flag("maximized", place.maximized);
      flag("fullScreen", place.fullScreen);
      settings.window = place;
    }
  }
  return settings;
}

Settings mergeSettings(const Settings& onDisk, const Settings& before, const Settings& now) {
  Settings out = onDisk;
  if (now.instrument != before.instrument) out.instrument = now.instrument;
  if (now.neck != before.neck) out.neck = now.neck;
  if (now.tunerA4Hz != before.tunerA4Hz) out.tunerA4Hz = now.tunerA4Hz;
  if (now.band != before.band) out.band = now.band;
  if (now.openFolder != before.openFolder) out.openFolder = now.openFolder;
  if (now.window != before.window) out.window = now.window;
  // Route by route: another Kestrum's measurement of another input stays.
  for (const auto& [route, ms] : now.inputDelaysMs) {
    const auto was = before.inputDelaysMs.find(route);
    if (was == before.inputDelaysMs.end() || was->second != ms) out.inputDelaysMs[route] = ms;
  }
  for (const auto& [route, ms] : before.inputDelaysMs)
    if (!now.inputDelaysMs.contains(route)) out.inputDelaysMs.erase(route);
  return out;
}

std::string encodeSettings(const Settings& settings) {
  nlohmann::ordered_json json;
  json["instrument"] = settings.instrument ? nlohmann::ordered_json(std::string(nameOf(*settings.instrument)))
                                           : nlohmann::ordered_json(nullptr);
  json["neck"] = settings.neck.name;
  json["inputDelaysMs"] = nlohmann::ordered_json::object();
  for (const auto& [route, ms] : settings.inputDelaysMs) json["inputDelaysMs"][route] = ms;
  if (settings.tunerA4Hz != kDefaultA4Hz) json["tunerA4Hz"] = settings.tunerA4Hz;
  // Only once changed, so the files of players who never touched the band stay as they were.
  if (settings.band != BandSettings{}) {
    json["band"] = {{"on", settings.band.on},
                    {"volume", settings.band.volume},
                    {"guide", settings.band.guide},
                    {"metronome", settings.band.metronome},
                    {"guideVolume", settings.band.guideVolume},
                    {"metronomeVolume", settings.band.metronomeVolume}};
  }
  if (!settings.openFolder.empty()) json["openFolder"] = settings.openFolder;
  if (const auto& w = settings.window) {
    json["window"] = {{"x", w->x},           {"y", w->y},
                      {"width", w->width},   {"height", w->height},
                      {"maximized", w->maximized}, {"fullScreen", w->fullScreen}};
  }
  // Invalid UTF-8 in a route would make dump throw; replace it rather than lose the file.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrum
