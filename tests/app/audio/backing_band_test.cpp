#include <gtest/gtest.h>

#include <chrono>

#include "../widgets/practice/band_harness.h"
#include "core/data/demo_song.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// The output already holds what it will play over the next tens of ms when play is pressed: the
// count-in's first click is planned for the first sample it can still be heard on, and the run waits
// as long, so that the playhead is where the clicks are heard.
TEST(BackingBandCountIn, TheFirstClickIsHeardOnItsBeatAfterWhatTheOutputHolds) {
  struct Case {
    std::optional<std::int64_t> holdsUs;  // none: an output without a clock of its own
  };
  for (const Case& c : {Case{45'000}, Case{std::nullopt}}) {
    BandHarness h;
    h.recorder->devices = {{"guitar_mono", "Rocksmith Guitar Adapter Mono", {48000}}};
    bool started = false;
    h.ear.start([&](const std::optional<std::string>& error) { started = !error; });
    ASSERT_TRUE(started);
    PracticeRun run(warmUpFor(Instrument::guitar));  // 100 bpm: beats 600 ms apart
    h.band.setRun(&run);
    const std::size_t before = h.engine->played.size();
    const std::int64_t pressUs = steadyMicros();
    if (c.holdsUs) h.engine->earliestUs = pressUs + *c.holdsUs;
    run.play();
    const std::int64_t afterUs = steadyMicros();
    ASSERT_GT(h.engine->played.size(), before) << "the first click is planned at the press";
    const std::int64_t firstUs = h.engine->heardAt.at(VoiceHandle(before + 1));
    if (c.holdsUs) {
      EXPECT_GE(firstUs, pressUs + *c.holdsUs);
      EXPECT_LE(firstUs, afterUs + *c.holdsUs);
      EXPECT_GE(run.leadMs(), double(*h.engine->earliestUs - afterUs) / 1000) << "the playhead waits as long";
      EXPECT_LE(run.leadMs(), double(*c.holdsUs) / 1000);
    } else {
      EXPECT_LE(firstUs, afterUs) << "at once";
      EXPECT_EQ(run.leadMs(), 0);
    }
    // Frames go by: the other three beats of the count-in follow, once each.
    for (int frame = 0; frame < 150; ++frame) {
      run.advance(std::chrono::milliseconds(16));
      h.band.onFrame();
    }
    EXPECT_EQ(h.engine->played.size(), before + 4);
    h.band.setRun(nullptr);
  }
}

}  // namespace
}  // namespace kestrum
