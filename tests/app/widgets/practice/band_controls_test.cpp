/*
 * Checks the band's toggle, guide, metronome and volume controls against a real BackingBand that
 * sits on fake audio and a settings store in a temporary folder. The fixture attaches a
 * PracticeRun to the band. The tests then report inputs through onInput or load songs into the
 * run, and read the result from the widgets, the run's rest position and the store. An input has
 * to be reported before the band's on state is checked, because that state depends on the source
 * being heard.
 */
#include "app/widgets/practice/band_controls.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include "band_harness.h"
#include "platform/messenger.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// own is the index of the player's track in the band, so 0 makes Lead the player's part and leaves
// Drums as the band. With nullopt both tracks belong to the band and there is no own track to
// guide.
TabSong songWithBand(std::optional<int> own) {
  std::vector<BandTrack> tracks{{"Lead", 30, 0, false, 100, {{0, 500, 64, 90}}, 2, {}},
                                {"Drums", 0, 9, true, 100, {{0, 100, 36, 90}}, 2, {}}};
  TabSong song("Song", 120, std::vector<TabNote>{{0, 1, 0, 500, 64, {}}}, Instrument::guitar);
  song.band = Band{std::make_shared<const std::vector<BandTrack>>(std::move(tracks)), own};
  return song;
}

HeardInput heard(EarSource source) {
  HeardInput input;
  input.source = source;
  return input;
}

struct BandControlsTest : ::testing::Test, BandHarness {
  PracticeRun run{songWithBand(0)};
  BandControls controls{band};

  void SetUp() override { band.setRun(&run); }
  // run is a member and the band lives in a base class, so run is destroyed first. Detaching it
  // here keeps the band from holding a pointer to a dead run.
  void TearDown() override { band.setRun(nullptr); }

  template <class T>
  T* child(const char* name) {
    T* found = controls.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
};

TEST_F(BandControlsTest, TheMicrophoneStartsWithoutTheBandAndSaysWhy) {
  auto* button = child<QPushButton>("band");
  band.onInput(heard(EarSource::cable));
  EXPECT_TRUE(button->isChecked());
  EXPECT_TRUE(button->isEnabled());

  band.onInput(heard(EarSource::mic));
  EXPECT_FALSE(band.on());
  EXPECT_FALSE(button->isChecked());
  EXPECT_TRUE(button->toolTip().contains("microphone")) << button->toolTip().toStdString();
  // Turned on by hand on the microphone, it plays, but the stored choice is the cable's.
  button->click();
  EXPECT_TRUE(band.on());
  band.onInput(heard(EarSource::irig));
  EXPECT_TRUE(band.on());
  EXPECT_FALSE(button->toolTip().contains("microphone"));
}

TEST_F(BandControlsTest, WithTheBandOnTheRunStartsWhereTheSongBegins) {
  // The part comes in after the band's four-second intro; 120 bpm counts in for 2 s.
  TabSong late = songWithBand(0);
  late.noteList = std::make_shared<const std::vector<TabNote>>(std::vector<TabNote>{{4000, 1, 0, 500, 64}});
  PracticeRun lateRun{late};
  band.setRun(&lateRun);
  band.onInput(heard(EarSource::cable));
  ASSERT_TRUE(band.on());
  // The band begins at 0, so rest is 0 - 2000 = -2000. Without it the run waits for the first
  // note, and 4000 - 2000 = 2000.
  EXPECT_EQ(lateRun.restMs(), -2000);
  EXPECT_EQ(lateRun.positionMs(), -2000);
  band.setOn(false);
  EXPECT_EQ(lateRun.positionMs(), 2000);
  band.setOn(true);
  band.onInput(heard(EarSource::mic));  // the microphone starts without the band
  EXPECT_EQ(lateRun.restMs(), 2000);

  // A song whose only band track is the player's own has no band to wait for.
  band.onInput(heard(EarSource::cable));
  TabSong alone = late;
  alone.band = Band{std::make_shared<const std::vector<BandTrack>>(std::vector<BandTrack>{(*late.band.tracks)[0]}), 0};
  lateRun.load(alone);
  EXPECT_EQ(lateRun.restMs(), 2000);
  // lateRun dies at the end of this body, before TearDown, so the band has to let go of it here.
  band.setRun(&run);
}

TEST_F(BandControlsTest, ChoicesAreStoredAndComeBack) {
  band.onInput(heard(EarSource::cable));
  child<QPushButton>("band")->click();
  child<QSlider>("band-volume")->setValue(40);
  child<QPushButton>("guide")->click();
  child<QPushButton>("metronome")->click();
  EXPECT_EQ(store->band(), (BandSettings{false, 0.4, true, true}));
  EXPECT_FALSE(child<QSlider>("band-volume")->isEnabled());  // the band is off

  // A second band on the same store stands in for a restart.
  BackingBand again(*store, ear, std::nullopt);
  again.onInput(heard(EarSource::cable));
  EXPECT_FALSE(again.on());
  EXPECT_DOUBLE_EQ(again.volume(), 0.4);
  EXPECT_TRUE(again.guide());
  EXPECT_TRUE(again.metronome());
}

TEST_F(BandControlsTest, SongsWithoutOtherPartsOrOwnTrackDisableTheirButtons) {
  struct Case {
    TabSong song;
    bool band, guide;
  };
  TabSong plain("Warm-up", 100, std::vector<TabNote>{{0, 1, 0, 500, 64, {}}}, Instrument::guitar);
  // The songs go through one run in turn, so the buttons must also switch off again after being
  // enabled.
  for (const Case& c : std::vector<Case>{{songWithBand(0), true, true}, {songWithBand(std::nullopt), true, false},
                                         {plain, false, false}}) {
    run.load(c.song);
    EXPECT_EQ(child<QPushButton>("band")->isEnabled(), c.band) << c.song.title;
    EXPECT_EQ(child<QPushButton>("guide")->isEnabled(), c.guide) << c.song.title;
    EXPECT_TRUE(child<QPushButton>("metronome")->isEnabled());
  }
}

}  // namespace
}  // namespace kestrum
