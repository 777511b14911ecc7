#include "app/widgets/practice/band_mixer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <map>

#include "band_harness.h"
#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "app/widgets/practice/band_controls.h"
#include "platform/messenger.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// Lead is the player's own part; Bass, Keys and Drums play beside it; Empty has nothing to play.
TabSong fourPiece(std::optional<int> own = 0) {
  std::vector<BandTrack> tracks{{"Lead", 30, 0, false, 100, {{0, 500, 64, 90}}, 2, {}},
                                {"Bass", 33, 1, false, 100, {{0, 500, 40, 90}}, 2, {}},
                                {"Keys", 0, 2, false, 100, {{0, 500, 60, 90}}, 2, {}},
                                {"Empty", 0, 3, false, 100, {}, 2, {}},
                                {"Drums", 0, 9, true, 100, {{0, 100, 36, 90}}, 2, {}}};
  TabSong song("Song", 120, std::vector<TabNote>{{0, 1, 0, 500, 64, {}}}, Instrument::guitar);
  song.band = Band{std::make_shared<const std::vector<BandTrack>>(std::move(tracks)), own};
  return song;
}

struct BandMixerTest : ::testing::Test, BandHarness {
  PracticeRun run{fourPiece()};
  std::unique_ptr<BandMixer> mixer;

  void SetUp() override {
    band.setRun(&run);
    mixer = std::make_unique<BandMixer>(band);
    mixer->resize(mixer->sizeHint());
  }
  void TearDown() override {
    mixer.reset();
    band.setRun(nullptr);
  }

  template <class T>
  T* child(const QString& name) {
    return mixer->findChild<T*>(name);
  }
  // The colour a part's name is written in, from its glyphs' fully inked pixels.
  QColor inkOf(const QString& label) {
    const QImage image = snapshot(*mixer);
    const QRect area = areaOf(*child<QLabel>(label), *mixer);
    for (std::uint32_t ink : {colors::kText, colors::kDim})
      if (countNear(image, area, colors::qcolor(ink), 8) > 3) return colors::qcolor(ink);
    return Qt::transparent;
  }
  bool gold(const QString& button) {
    const QImage image = snapshot(*mixer);
    const QRect area = areaOf(*child<QPushButton>(button), *mixer);
    return countNear(image, area, colors::qcolor(colors::kAccent)) > area.width() * area.height() / 3;
  }
};

TEST_F(BandMixerTest, OneRowPerPartBesideThePlayer) {
  for (const char* name : {"Bass", "Keys", "Drums"}) {
    bool found = false;
    for (QLabel* label : mixer->findChildren<QLabel*>()) found |= label->text() == name;
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(child<QPushButton>("mute-0"), nullptr);  // the player's own part
  EXPECT_EQ(child<QPushButton>("mute-3"), nullptr);  // nothing to play
  EXPECT_NE(child<QPushButton>("solo-4"), nullptr);
  EXPECT_FALSE(child<QLabel>("mixer-empty")->isVisibleTo(mixer.get()));

  // Another song brings its own rows; one without other parts says so.
  TabSong alone = fourPiece();
  alone.band = Band{std::make_shared<const std::vector<BandTrack>>(std::vector<BandTrack>{(*alone.band.tracks)[0]}), 0};
  run.load(alone);
  EXPECT_EQ(child<QPushButton>("mute-1"), nullptr);
  EXPECT_TRUE(child<QLabel>("mixer-empty")->isVisibleTo(mixer.get()));
  run.load(fourPiece());
  EXPECT_NE(child<QPushButton>("mute-1"), nullptr);
}

TEST_F(BandMixerTest, MuteSoloAndFadersChangeTheSongsMixAndShowIt) {
  const QColor text = colors::qcolor(colors::kText), dim = colors::qcolor(colors::kDim);
  child<QPushButton>("mute-2")->click();
  EXPECT_TRUE(band.trackMix(2).muted);
  EXPECT_TRUE(gold("mute-2"));
  EXPECT_FALSE(gold("mute-1"));
  EXPECT_EQ(inkOf("track-2"), dim);
  EXPECT_EQ(inkOf("track-1"), text);

  // A solo leaves the other parts unheard, and they are named dim.
  child<QPushButton>("solo-4")->click();
  EXPECT_TRUE(band.trackMix(4).solo);
  EXPECT_TRUE(gold("solo-4"));
  EXPECT_EQ(inkOf("track-1"), dim);
  EXPECT_EQ(inkOf("track-4"), text);

  child<QSlider>("fader-1")->setValue(30);
  EXPECT_DOUBLE_EQ(band.trackMix(1).volume, 0.3);
  child<QSlider>("guide-volume")->setValue(70);
  EXPECT_DOUBLE_EQ(band.guideVolume(), 0.7);
  child<QSlider>("metronome-volume")->setValue(50);
  EXPECT_DOUBLE_EQ(band.metronomeVolume(), 0.5);
  EXPECT_EQ(band.mix(), (SongMix{0.8, 0.7, 0.5, {{}, {0.3}, {1, true}, {}, {1, false, true}}}));

  // The mixer follows changes made elsewhere (the band's own setters, a recalled mix).
  band.setTrackMix(4, {});
  EXPECT_FALSE(child<QPushButton>("solo-4")->isChecked());
  EXPECT_EQ(inkOf("track-1"), text);
  band.recallMix(SongMix{0.5, 0.2, 0.9, {{}, {0.6, true}}}, {});
  EXPECT_EQ(child<QSlider>("fader-1")->value(), 60);
  EXPECT_TRUE(child<QPushButton>("mute-1")->isChecked());
  EXPECT_FALSE(child<QPushButton>("mute-2")->isChecked());
  EXPECT_EQ(child<QSlider>("metronome-volume")->value(), 90);
}

TEST_F(BandMixerTest, AVolumeChosenIsWhereTheNextSongStartsButPartsStartAfresh) {
  child<QSlider>("guide-volume")->setValue(20);
  child<QPushButton>("mute-1")->click();
  run.load(fourPiece());
  EXPECT_DOUBLE_EQ(band.guideVolume(), 0.2);
  EXPECT_FALSE(band.trackMix(1).muted);
  EXPECT_FALSE(child<QPushButton>("mute-1")->isChecked());
  EXPECT_DOUBLE_EQ(store->band().guideVolume, 0.2);
  // Without the player's own part there is no guide to set.
  run.load(fourPiece(std::nullopt));
  EXPECT_FALSE(child<QSlider>("guide-volume")->isEnabled());
}

TEST_F(BandMixerTest, TheMetronomeClicksAtItsOwnVolume) {
  // Heard through the recorder (no exclusive host), so the clicks play on the shared output.
  recorder->devices = {{"guitar_mono", "Rocksmith Guitar Adapter Mono", {48000}}};
  bool started = false;
  ear.start([&](const std::optional<std::string>& error) { started = !error; });
  ASSERT_TRUE(started);
  TabSong song = fourPiece();
  song.bars = {{0, 2000, 4}};
  run.load(song);
  band.setMetronome(true);
  child<QSlider>("metronome-volume")->setValue(50);
  const std::size_t before = engine->played.size();
  run.play();
  // Past the count-in and over the song's first beats, a frame at a time.
  for (int frame = 0; frame < 300; ++frame) {
    run.advance(std::chrono::milliseconds(16));
    band.onFrame();
  }
  // A fader half way: the metronome's clicks at a quarter of their amplitude, as the band's faders
  // fall; the count-in's stay at full.
  std::map<double, int> volumes;
  for (std::size_t i = before; i < engine->played.size(); ++i) ++volumes[engine->volumes.at(VoiceHandle(i + 1))];
  EXPECT_GE(volumes[0.25], 2);
  EXPECT_EQ(volumes.size(), volumes.count(1.0) + 1) << "only the count-in's full clicks beside them";
}

TEST(BandControlsMixer, TheMixButtonOpensTheMixerUnderIt) {
  BandHarness h;
  BackingBand& band = h.band;
  PracticeRun run{fourPiece()};
  band.setRun(&run);
  {
    BandControls controls{band};
    EXPECT_EQ(controls.mixer(), nullptr);
    controls.findChild<QPushButton*>("band-mix")->click();
    ASSERT_NE(controls.mixer(), nullptr);
    EXPECT_TRUE(controls.mixer()->isVisible());
    EXPECT_TRUE(controls.mixer()->windowFlags() & Qt::Popup);
    EXPECT_NE(controls.mixer()->findChild<QPushButton*>("mute-1"), nullptr);
  }
  band.setRun(nullptr);
}

}  // namespace
}  // namespace kestrum
