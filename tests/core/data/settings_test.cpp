/*
 * Pins down the JSON text of the player's settings and how they are read, merged and changed. Most
 * tests fill a Settings, compare encodeSettings with an exact string and parse it back, so key
 * order and number format are part of what is held. Damaged or odd text goes through
 * parseSettings, which falls back field by field. Later tests cover mergeSettings, which is given
 * the settings on disk, those from before and those of now, and the step, check and reset calls
 * that keep a route's delay and its measurement together.
 */
#include <gtest/gtest.h>

#include "core/data/settings.h"

#include <functional>

namespace kestrum {
namespace {

TEST(Settings, DamagedInputFallsBackSilently) {
  // The inputs run from no text and cut-off JSON, through valid JSON that is not an object, to
  // objects with values of the wrong type. "Bass" with a capital is refused here while "bass" is
  // read in the next test, so names are matched by case.
  for (const char* text : {"", "{", "[1,2]", "null", "\"guitar\"", "{\"instrument\": 3}",
                           "{\"instrument\": \"Bass\", \"neck\": 7}"}) {
    const Settings s = parseSettings(text);
    // Having no instrument is a state of its own, written as null, so bad input must not turn into
    // guitar or bass.
    EXPECT_FALSE(s.instrument) << text;
    EXPECT_EQ(s.neck.name, "Ebony") << text;
    EXPECT_TRUE(s.inputDelaysMs.empty()) << text;
  }
}

TEST(Settings, RestoresWhatIsValid) {
  // Each route in the map is judged alone: "x" loses only the Mic entry, and -4 stays because a
  // delay may be negative. The unknown neck Teak falls back to Ebony without touching the other
  // keys.
  const Settings s = parseSettings(
      R"({"instrument":"bass","neck":"Teak","inputDelaysMs":{"Cable · 20":37.5,"Mic · 50":"x","iRig · 35":-4}})");
  EXPECT_EQ(s.instrument, Instrument::bass);
  EXPECT_EQ(s.neck.name, "Ebony");
  EXPECT_EQ(s.inputDelaysMs, (std::map<std::string, double>{{"Cable · 20", 37.5}, {"iRig · 35", -4}}));
  // Themes compare equal by name alone, so the colour is checked here to show that a known name
  // brings its theme's own values.
  EXPECT_EQ(parseSettings(R"({"neck":"Maple"})").neck.wood, 0xFFE4C48Au);
}

TEST(Settings, EncodesKeysInOrder) {
  Settings s;
  // These three keys are written even when nothing was set; later keys such as the tuner's
  // reference appear only once they differ from their defaults.
  EXPECT_EQ(encodeSettings(s), R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{}})");
  s.instrument = Instrument::guitar;
  s.neck = neckThemeNamed("Rosewood");
  s.inputDelaysMs["Rocksmith Guitar Adapter · 20"] = 41.0;
  const std::string text = encodeSettings(s);
  EXPECT_EQ(text, R"({"instrument":"guitar","neck":"Rosewood","inputDelaysMs":{"Rocksmith Guitar Adapter · 20":41.0}})");
  const Settings back = parseSettings(text);
  EXPECT_EQ(back.inputDelaysMs, s.inputDelaysMs);
  EXPECT_EQ(back.instrument, s.instrument);
}

TEST(Settings, TunerReferenceIsWrittenOnlyWhenChangedAndKeptInRange) {
  struct Case {
    const char* text;
    double a4Hz;
  };
  // A missing key and a value of the wrong type both give 440, while a number out of range goes to
  // the nearer end: 500 becomes 450 and -3 becomes 430.
  const Case cases[] = {{R"({"instrument":"bass","neck":"Ebony","inputDelaysMs":{}})", 440},
                        {R"({"tunerA4Hz":432})", 432},
                        {R"({"tunerA4Hz":445.5})", 445.5},
                        {R"({"tunerA4Hz":500})", 450},
                        {R"({"tunerA4Hz":-3})", 430},
                        {R"({"tunerA4Hz":"442"})", 440}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseSettings(c.text).tunerA4Hz, c.a4Hz) << c.text;

  Settings s;
  s.inputDelaysMs["Cable · 20"] = 30;
  EXPECT_EQ(encodeSettings(s), R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{"Cable · 20":30.0}})");
  s.tunerA4Hz = 432;
  const std::string text = encodeSettings(s);
  EXPECT_EQ(text, R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{"Cable · 20":30.0},"tunerA4Hz":432.0})");
  EXPECT_DOUBLE_EQ(parseSettings(text).tunerA4Hz, 432);
}

TEST(Settings, BandIsWrittenOnceChangedAndReadLeniently) {
  Settings s;
  s.band.on = false;
  s.band.volume = 0.5;
  s.band.metronome = true;
  s.band.metronomeVolume = 0.75;
  const std::string text = encodeSettings(s);
  // The band is written whole as soon as it differs from the default: guide and guideVolume were
  // left alone above, yet appear as false and 0.35.
  EXPECT_EQ(text, R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{},)"
                  R"("band":{"on":false,"volume":0.5,"guide":false,"metronome":true,"guideVolume":0.35,)"
                  R"("metronomeVolume":0.75}})");
  EXPECT_EQ(parseSettings(text).band, s.band);
  // Older files have no band; odd values keep the defaults.
  EXPECT_EQ(parseSettings(R"({"neck":"Maple"})").band, BandSettings{});
  const BandSettings odd =
      parseSettings(R"({"band":{"on":"no","volume":7,"guide":true,"metronome":1,"guideVolume":-1,"metronomeVolume":"x"}})")
          .band;
  // Field by field: "no" leaves on at true, 7 comes down to 1.0, guide is taken, the number 1 is
  // not a boolean so metronome stays false, -1 comes up to 0.0, and "x" leaves metronomeVolume at
  // 1.0.
  EXPECT_EQ(odd, (BandSettings{true, 1.0, true, false, 0.0, 1.0}));
  EXPECT_EQ(parseSettings(R"({"band":[true]})").band, BandSettings{});
}

// A hand-edited or damaged file cannot put a delay no check could measure into every pluck.
TEST(Settings, InputDelaysOutOfRangeAreBroughtIntoIt) {
  struct Case {
    const char* value;
    double ms;
  };
  // Besides the huge values, the cases sit close to both ends: 251 and -60.5 are moved, while
  // 249.75 and -60 must come back unchanged.
  const Case cases[] = {{"1e308", kLatestDelayMs}, {"-1e308", kEarliestDelayMs}, {"251", kLatestDelayMs},
                        {"-60.5", kEarliestDelayMs}, {"-60", -60}, {"249.75", 249.75}, {"0", 0}};
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"inputDelaysMs":{"Cable · 20":)") + c.value + "}}";
    // at() throws when the route is missing, so a delay that was dropped instead of brought into
    // range fails the test too.
    EXPECT_DOUBLE_EQ(parseSettings(text).inputDelaysMs.at("Cable · 20"), c.ms) << c.value;
  }
}

TEST(Settings, OpenFolderAndWindowAreWrittenOnceKnownAndReadLeniently) {
  Settings s;
  s.openFolder = "/home/ana/Tabs";
  s.window = WindowPlace{40, -20, 1600, 1000, false, true};
  const std::string text = encodeSettings(s);
  EXPECT_EQ(text, R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{},"openFolder":"/home/ana/Tabs",)"
                  R"("window":{"x":40,"y":-20,"width":1600,"height":1000,"maximized":false,"fullScreen":true}})");
  const Settings back = parseSettings(text);
  EXPECT_EQ(back.openFolder, s.openFolder);
  EXPECT_EQ(back.window, s.window);

  struct Case {
    const char* window;
    std::optional<WindowPlace> place;
  };
  // The four numbers stand or fall together: one that is missing, of the wrong type or a width of
  // 0 loses the whole place. A bad "maximized" only falls back to false and leaves the rest.
  const Case cases[] = {
      {R"({"x":1,"y":2,"width":800,"height":600})", WindowPlace{1, 2, 800, 600}},
      {R"({"x":1,"y":2,"width":800,"height":600,"maximized":"yes","fullScreen":true})",
       WindowPlace{1, 2, 800, 600, false, true}},
      {R"({"x":1,"y":2,"width":800})", std::nullopt},
      {R"({"x":1,"y":2,"width":0,"height":600})", std::nullopt},
      {R"({"x":"1","y":2,"width":800,"height":600})", std::nullopt},
      {R"([1,2,800,600])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseSettings(std::string(R"({"window":)") + c.window + "}").window, c.place) << c.window;
  EXPECT_EQ(parseSettings(R"({"openFolder":7})").openFolder, "");
}

TEST(Settings, TheSpeedTrainerIsOffUntilTurnedOnAndWrittenOnlyThen) {
  Settings s;
  EXPECT_FALSE(s.speedTrainer);
  EXPECT_EQ(encodeSettings(s).find("speedTrainer"), std::string::npos) << "older files stay as they were";
  s.speedTrainer = true;
  EXPECT_EQ(encodeSettings(s), R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{},"speedTrainer":true})");
  EXPECT_TRUE(parseSettings(encodeSettings(s)).speedTrainer);
  EXPECT_FALSE(parseSettings(R"({"speedTrainer":"yes"})").speedTrainer);
  // Turned on here, it wins over a file that never had it; untouched here, the file's value stays.
  Settings off;
  EXPECT_TRUE(mergeSettings(off, off, s).speedTrainer);
  EXPECT_TRUE(mergeSettings(s, off, off).speedTrainer);
}

TEST(Settings, MergeLaysOnlyWhatChangedHereOverWhatIsOnDisk) {
  Settings before;
  before.instrument = Instrument::guitar;
  // Each route gets its own fate below: Cable changes here, Mic changes on disk, Old is removed
  // here, and iRig is known only to the disk.
  before.inputDelaysMs = {{"Cable · 20", 30}, {"Mic · 50", 80}, {"Old · 35", 10}};
  Settings now = before;
  now.neck = neckThemeNamed("Maple");
  now.inputDelaysMs["Cable · 20"] = 31;
  now.inputDelaysMs.erase("Old · 35");
  // Meanwhile another Kestrum chose the bass, the tuner's 432 and measured the microphone again.
  Settings onDisk = before;
  onDisk.instrument = Instrument::bass;
  onDisk.tunerA4Hz = 432;
  onDisk.inputDelaysMs["Mic · 50"] = 90;
  onDisk.inputDelaysMs["iRig · 35"] = 12;

  const Settings merged = mergeSettings(onDisk, before, now);
  // The instrument is the same in before and now, so this side has no change to lay down and the
  // bass on disk stays.
  EXPECT_EQ(merged.instrument, Instrument::bass);
  EXPECT_EQ(merged.neck.name, "Maple");
  EXPECT_DOUBLE_EQ(merged.tunerA4Hz, 432);
  // Cable went from 30 to 31 here and wins; Mic is still 80 here, so the disk's 90 stays. Old is
  // still on disk, but its removal here counts as a change and must carry over.
  EXPECT_EQ(merged.inputDelaysMs, (std::map<std::string, double>{{"Cable · 20", 31}, {"Mic · 50", 90}, {"iRig · 35", 12}}));
  EXPECT_EQ(encodeSettings(mergeSettings(before, before, now)), encodeSettings(now)) << "alone, it writes its own";

  // The window and the folder are this Kestrum's once it moved them, another's until then.
  Settings moved = before;
  moved.window = WindowPlace{0, 0, 1280, 720};
  onDisk.openFolder = "/elsewhere";
  const Settings placed = mergeSettings(onDisk, before, moved);
  EXPECT_EQ(placed.window, moved.window);
  EXPECT_EQ(placed.openFolder, "/elsewhere");
  // Unlike parseSettings, which answers damaged text with defaults, this lets a caller tell
  // unreadable text from an empty but valid object.
  EXPECT_FALSE(tryParseSettings("[1]"));
  EXPECT_TRUE(tryParseSettings("{}"));
}

// The player steps a route's delay by hand from what the judge uses, and a reset takes the steps back
// to the last check's measurement, or to no stored delay (the route's default) when none was made.
TEST(Settings, StepsByHandAndTheirResetPerRoute) {
  using Delays = std::map<std::string, double>;
  using Measured = std::map<std::string, std::optional<double>>;
  // The steps run in order on one Settings, so each row expects the state left by all rows before
  // it; moving or adding a row changes what the later ones must say.
  struct Step {
    const char* what;
    std::function<void(Settings&)> act;
    Delays delays;
    // Lists a route only while its delay is stepped by hand. The value is the measurement a reset
    // goes back to, or nullopt when the route was stepped without one.
    Measured measured;
  };
  const std::string cable = "Cable · 20", mic = "Mic · 50";
  // The last argument of stepDelay counts only while the route has no stored delay: Mic goes from
  // 50 to 51, but Cable goes from its 41.6 to 38.6 although 20 is passed.
  const Step steps[] = {
      {"a step from the default", [&](Settings& s) { stepDelay(s, mic, +1, 50); }, {{mic, 51}}, {{mic, std::nullopt}}},
      {"a check", [&](Settings& s) { keepMeasuredDelay(s, cable, 41.6); }, {{cable, 41.6}, {mic, 51}}, {{mic, std::nullopt}}},
      {"steps from the measurement", [&](Settings& s) { for (int i = 0; i < 3; ++i) stepDelay(s, cable, -1, 20); },
       {{cable, 38.6}, {mic, 51}}, {{cable, 41.6}, {mic, std::nullopt}}},
      {"back onto it", [&](Settings& s) { for (int i = 0; i < 3; ++i) stepDelay(s, cable, +1, 20); },
       {{cable, 41.6}, {mic, 51}}, {{mic, std::nullopt}}},
      {"stepped again", [&](Settings& s) { stepDelay(s, cable, +1, 20); }, {{cable, 42.6}, {mic, 51}},
       {{cable, 41.6}, {mic, std::nullopt}}},
      {"a check ends the steps", [&](Settings& s) { keepMeasuredDelay(s, cable, 30); }, {{cable, 30}, {mic, 51}},
       {{mic, std::nullopt}}},
      {"a reset of an unmeasured route", [&](Settings& s) { resetDelay(s, mic); }, {{cable, 30}}, {}},
      {"a reset with nothing stepped", [&](Settings& s) { resetDelay(s, cable); }, {{cable, 30}}, {}},
      {"steps stop at what a check can measure",
       [&](Settings& s) { for (int i = 0; i < 300; ++i) stepDelay(s, cable, +1, 20); },
       {{cable, kLatestDelayMs}}, {{cable, 30}}},
      {"a reset back to the check", [&](Settings& s) { resetDelay(s, cable); }, {{cable, 30}}, {}},
  };
  Settings s;
  for (const Step& step : steps) {
    step.act(s);
    // The loop below visits only the expected routes, so a route left over by a reset would go
    // unseen without this count.
    ASSERT_EQ(s.inputDelaysMs.size(), step.delays.size()) << step.what;
    // Adding and taking away 1 from 41.6 can leave a rounding error, hence the tolerance; the
    // measurement is kept as given and is compared exactly.
    for (const auto& [route, ms] : step.delays) EXPECT_NEAR(s.inputDelaysMs.at(route), ms, 1e-9) << step.what;
    EXPECT_EQ(s.measuredDelaysMs, step.measured) << step.what;
  }
}

// A file stays as it was until a route is stepped; then the measurement travels with it, and a
// measurement without its delay, or of an odd type, leaves the route as measured.
TEST(Settings, StepsAreWrittenBesideTheDelayAndMergedWithIt) {
  Settings s;
  keepMeasuredDelay(s, "Cable · 20", 40);
  EXPECT_EQ(encodeSettings(s), R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{"Cable · 20":40.0}})");
  stepDelay(s, "Cable · 20", +1, 20);
  stepDelay(s, "Mic · 50", -1, 50);
  const std::string text = encodeSettings(s);
  EXPECT_EQ(text, R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{"Cable · 20":41.0,"Mic · 50":49.0},)"
                  R"("measuredDelaysMs":{"Cable · 20":40.0,"Mic · 50":null}})");
  EXPECT_EQ(parseSettings(text).measuredDelaysMs, s.measuredDelaysMs);
  // The 900 comes into range just as a delay does. The entry for c goes because the route has no
  // delay for it to belong to.
  EXPECT_EQ(parseSettings(R"({"inputDelaysMs":{"a":3,"b":4},"measuredDelaysMs":{"a":"x","b":900,"c":1}})").measuredDelaysMs,
            (std::map<std::string, std::optional<double>>{{"b", kLatestDelayMs}}));

  // This Kestrum steps the cable; another one measured the cable meanwhile and stepped the mic.
  Settings before;
  keepMeasuredDelay(before, "Cable · 20", 40);
  Settings now = before;
  stepDelay(now, "Cable · 20", +1, 20);
  Settings onDisk = before;
  keepMeasuredDelay(onDisk, "Cable · 20", 44);
  stepDelay(onDisk, "Mic · 50", +1, 50);
  const Settings merged = mergeSettings(onDisk, before, now);
  // The cable's 41 travels with the 40 it was stepped from, so a reset after the merge leads to 40
  // and not to the disk's 44. The mic was not touched here, so its delay and its empty measurement
  // both come from disk.
  EXPECT_EQ(merged.inputDelaysMs, (std::map<std::string, double>{{"Cable · 20", 41}, {"Mic · 50", 51}}));
  EXPECT_EQ(merged.measuredDelaysMs,
            (std::map<std::string, std::optional<double>>{{"Cable · 20", 40}, {"Mic · 50", std::nullopt}}));
  // A reset here takes the measurement away on disk too.
  Settings reset = now;
  resetDelay(reset, "Cable · 20");
  EXPECT_TRUE(mergeSettings(now, now, reset).measuredDelaysMs.empty());
}

TEST(Settings, ThemesAreEqualByName) {
  NeckTheme odd = neckThemeNamed("Maple");
  odd.wood = 0xFF000000;
  EXPECT_EQ(odd, neckThemeNamed("Maple"));
  EXPECT_NE(neckThemeNamed("Maple"), neckThemeNamed("Ebony"));
  // Stops the test before the index below could run past a shorter list.
  ASSERT_EQ(neckThemes().size(), 3u);
  EXPECT_EQ(neckThemes()[1].name, "Rosewood");
}

}  // namespace
}  // namespace kestrum
