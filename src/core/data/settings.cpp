/*
 * Turns settings into JSON and back, supplies the fretboard themes and keeps the input delays. A
 * route's delay is spread over two maps, inputDelaysMs and measuredDelaysMs; the functions that
 * change it go through routeDelay and setRouteDelay, so that the pair stays in step. Parsing
 * starts from defaults and overwrites only what it can read, while encoding leaves out several
 * values at their defaults, which parsing then restores. mergeSettings compares an earlier
 * snapshot with the current one to learn what to lay over the copy on disk.
 */
#include "core/data/settings.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kestrum {

namespace {
// The first entry is the default, so reordering changes what an unknown name falls back to.
// Settings files store the name alone, so a renamed theme is no longer found in files saved
// before.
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

namespace {

double delayInRange(double ms) { return std::clamp(ms, kEarliestDelayMs, kLatestDelayMs); }

// What a route's delay is made of: the delay in use and, while stepped by hand, what was measured.
struct RouteDelay {
  std::optional<double> delayMs;
  // Three states: no outer value means the delay is as measured, an outer value holding none means
  // stepped by hand but never measured, and a number is the measurement to come back to.
  std::optional<std::optional<double>> measuredMs;
  bool operator==(const RouteDelay&) const = default;
};

RouteDelay routeDelay(const Settings& settings, const std::string& route) {
  RouteDelay out;
  if (auto it = settings.inputDelaysMs.find(route); it != settings.inputDelaysMs.end()) out.delayMs = it->second;
  if (auto it = settings.measuredDelaysMs.find(route); it != settings.measuredDelaysMs.end()) out.measuredMs = it->second;
  return out;
}

// An absent part erases the route's entry, so an empty RouteDelay removes the route from both
// maps.
void setRouteDelay(Settings& settings, const std::string& route, const RouteDelay& delay) {
  if (delay.delayMs) settings.inputDelaysMs[route] = *delay.delayMs;
  else settings.inputDelaysMs.erase(route);
  if (delay.measuredMs) settings.measuredDelaysMs[route] = *delay.measuredMs;
  else settings.measuredDelaysMs.erase(route);
}

}  // namespace

void keepMeasuredDelay(Settings& settings, const std::string& route, double ms) {
  // std::clamp would let a NaN through, since every ordering comparison with it is false.
  if (std::isnan(ms)) return;
  setRouteDelay(settings, route, {delayInRange(ms), std::nullopt});
}

void stepDelay(Settings& settings, const std::string& route, double stepMs, double fromMs) {
  RouteDelay delay = routeDelay(settings, route);
  // The outer optional becomes engaged even when delayMs is empty, which records that the route
  // was never measured. Later steps find it set and leave the measurement alone.
  if (!delay.measuredMs) delay.measuredMs = delay.delayMs;  // the first step remembers the measurement
  const double ms = delay.delayMs.value_or(fromMs) + stepMs;
  if (std::isnan(ms)) return;
  delay.delayMs = delayInRange(ms);
  // Half a step off still shows as the measured delay, and the steps' sums are not exact.
  constexpr double kSameMs = 1e-6;
  // The first test skips a route that was never measured, where there is no number to compare
  // with. On a match the exact measured value is stored again, which drops the rounding of the
  // sums, and the route counts as measured.
  if (*delay.measuredMs && std::abs(**delay.measuredMs - *delay.delayMs) < kSameMs) {
    delay = {**delay.measuredMs, std::nullopt};
  }
  setRouteDelay(settings, route, delay);
}

void resetDelay(Settings& settings, const std::string& route) {
  const RouteDelay delay = routeDelay(settings, route);
  // Without a remembered value nothing was stepped and nothing is undone. A remembered none
  // becomes an empty delayMs, so the route's entry is erased and its default applies again.
  if (delay.measuredMs) setRouteDelay(settings, route, {*delay.measuredMs, std::nullopt});
}

Settings parseSettings(std::string_view text) { return tryParseSettings(text).value_or(Settings{}); }

std::optional<Settings> tryParseSettings(std::string_view text) {
  Settings settings;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Damaged text parses to a discarded value, which is no object either, so one test covers both
  // cases.
  if (!json.is_object()) return std::nullopt;
  if (auto it = json.find("instrument"); it != json.end() && it->is_string())
    settings.instrument = instrumentNamed(it->get_ref<const std::string&>());
  if (auto it = json.find("neck"); it != json.end() && it->is_string())
    settings.neck = neckThemeNamed(it->get_ref<const std::string&>());
  if (auto it = json.find("inputDelaysMs"); it != json.end() && it->is_object()) {
    for (const auto& [route, value] : it->items())
      if (value.is_number())
        settings.inputDelaysMs[route] = delayInRange(value.get<double>());
  }
  if (auto it = json.find("measuredDelaysMs"); it != json.end() && it->is_object()) {
    // Only for a route whose delay is there; anything else leaves the route as measured.
    for (const auto& [route, value] : it->items()) {
      // inputDelaysMs has to be read before this block, or every route would be skipped here.
      if (!settings.inputDelaysMs.contains(route)) continue;
      if (value.is_number()) settings.measuredDelaysMs[route] = delayInRange(value.get<double>());
      else if (value.is_null()) settings.measuredDelaysMs[route] = std::nullopt;
    }
  }
  if (auto it = json.find("tunerA4Hz"); it != json.end() && it->is_number())
    settings.tunerA4Hz = std::clamp(it->get<double>(), kLowestA4Hz, kHighestA4Hz);
  if (auto it = json.find("band"); it != json.end() && it->is_object()) {
    // A missing key or a value of another type leaves the default in place.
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
  if (auto it = json.find("speedTrainer"); it != json.end() && it->is_boolean())
    settings.speedTrainer = it->get<bool>();
  if (auto it = json.find("window"); it != json.end() && it->is_object()) {
    // Filled apart from settings, so a frame that breaks off halfway leaves settings.window empty.
    WindowPlace place;
    const auto number = [&](const char* key, int& into) {
      auto v = it->find(key);
      if (v == it->end() || !v->is_number()) return false;
      // Clamped before the cast, because converting a double beyond the range of int is undefined.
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

// A value changed both here and on disk ends up as it is in now. The band and the window are
// compared and replaced whole, so changing one volume here also carries the other band values over
// those on disk.
Settings mergeSettings(const Settings& onDisk, const Settings& before, const Settings& now) {
  Settings out = onDisk;
  if (now.instrument != before.instrument) out.instrument = now.instrument;
  if (now.neck != before.neck) out.neck = now.neck;
  if (now.tunerA4Hz != before.tunerA4Hz) out.tunerA4Hz = now.tunerA4Hz;
  if (now.band != before.band) out.band = now.band;
  if (now.openFolder != before.openFolder) out.openFolder = now.openFolder;
  if (now.window != before.window) out.window = now.window;
  if (now.speedTrainer != before.speedTrainer) out.speedTrainer = now.speedTrainer;
  // Route by route, a route's delay and its measurement together: another Kestrum's measurement of
  // another input stays.
  for (const Settings* side : {&now, &before}) {
    // Both sides are walked because a route reset to its default is still in before but no longer
    // in now; its empty delay then erases the route from out. A route found in both is handled
    // twice with the same result.
    for (const auto& [route, ms] : side->inputDelaysMs) {
      const RouteDelay delay = routeDelay(now, route);
      if (delay != routeDelay(before, route)) setRouteDelay(out, route, delay);
    }
  }
  return out;
}

std::string encodeSettings(const Settings& settings) {
  nlohmann::ordered_json json;
  // Parsing accepts only a string here, so a null comes back as no instrument.
  json["instrument"] = settings.instrument ? nlohmann::ordered_json(std::string(nameOf(*settings.instrument)))
                                           : nlohmann::ordered_json(nullptr);
  json["neck"] = settings.neck.name;
  json["inputDelaysMs"] = nlohmann::ordered_json::object();
  for (const auto& [route, ms] : settings.inputDelaysMs) json["inputDelaysMs"][route] = ms;
  if (!settings.measuredDelaysMs.empty()) {
    json["measuredDelaysMs"] = nlohmann::ordered_json::object();
    for (const auto& [route, ms] : settings.measuredDelaysMs)
      json["measuredDelaysMs"][route] = ms ? nlohmann::ordered_json(*ms) : nlohmann::ordered_json(nullptr);
  }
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
  if (settings.speedTrainer) json["speedTrainer"] = true;
  // Invalid UTF-8 in a route would make dump throw; replace it rather than lose the file.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrum
