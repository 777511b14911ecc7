#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/models/instrument.h"
#include "core/music/timing_check.h"

namespace kestrum {

using Argb = std::uint32_t;  // 0xAARRGGBB

// The wood of the stage's fretboard. Equal by name; colours never take part.
struct NeckTheme {
  std::string name;
  Argb wood = 0;
  Argb marking = 0;
  Argb grain = 0;
  double grainStrength = 1.0;

  bool operator==(const NeckTheme& other) const { return name == other.name; }
};

// Ebony, Rosewood, Maple, in the order the neck picker offers them; Ebony is the default.
std::span<const NeckTheme> neckThemes();
const NeckTheme& defaultNeckTheme();
const NeckTheme& neckThemeNamed(std::string_view name);

// The tuner's reference pitch of A4: the player may choose 430 to 450 Hz.
inline constexpr double kDefaultA4Hz = 440, kLowestA4Hz = 430, kHighestA4Hz = 450;

// The backing band and the metronome while playing.
struct BandSettings {
  bool on = true;  // with a cable or an iRig; the room microphone always starts without the band
  double volume = 0.8;  // 0 to 1
  bool guide = false;
  bool metronome = false;
  // Where a song not yet mixed starts: the volumes last chosen, each 0 to 1 (a fader).
  double guideVolume = 0.35;
  double metronomeVolume = 1.0;
  bool operator==(const BandSettings&) const = default;
};

// Where the window was and how: its normal frame (position and size in logical pixels), and
// whether it was maximised or full screen over it.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullScreen = false;
  bool operator==(const WindowPlace&) const = default;
};

// What Kestrum remembers between runs.
struct Settings {
  std::optional<Instrument> instrument;
  NeckTheme neck = defaultNeckTheme();
  std::map<std::string, double> inputDelaysMs;  // by input route: what the judge adds to each pluck
  // Routes whose delay the player stepped by hand since their last timing check: what that check
  // measured, none when the route was never measured. A route not here holds what its check measured.
  std::map<std::string, std::optional<double>> measuredDelaysMs;
  double tunerA4Hz = kDefaultA4Hz;
  BandSettings band;
  std::string openFolder;  // where the Open dialog was last used; empty before that
  std::optional<WindowPlace> window;
  bool speedTrainer = false;  // a loop's speed follows the playing (SpeedTrainer)
};

// A timing check's result for the route: the delay from now on, and what a reset comes back to.
void keepMeasuredDelay(Settings& settings, const std::string& route, double ms);
// One step by hand from the route's delay (fromMs, the route's default, while none is stored), kept
// within what a check can measure. Stepping back onto the measured delay is no adjustment any more.
void stepDelay(Settings& settings, const std::string& route, double stepMs, double fromMs);
// Back to what the route's last timing check measured, or to no delay stored (the route's default)
// when it was never measured: a reset undoes the steps, it does not invent a measurement.
void resetDelay(Settings& settings, const std::string& route);

// Never fails: missing members, damaged JSON, wrong types and unknown names fall back to defaults;
// a reference pitch, a volume or an input delay out of range is brought into it.
Settings parseSettings(std::string_view text);
// The same, but none when the text is not a JSON object at all.
std::optional<Settings> tryParseSettings(std::string_view text);
// What to write when the file may have been changed by another Kestrum since this one last wrote
// it: what is on disk, with every value this one changed from before to now laid over it.
Settings mergeSettings(const Settings& onDisk, const Settings& before, const Settings& now);
// Compact JSON with the keys "instrument", "neck", "inputDelaysMs" in that order, then
// "measuredDelaysMs" only while a route is stepped by hand, "tunerA4Hz" only when it is not 440,
// "band" once it differs from the defaults, "openFolder" and "window" once known, and
// "speedTrainer" only while it is on, so files stay as they were for everyone else.
std::string encodeSettings(const Settings& settings);

}  // namespace kestrum
