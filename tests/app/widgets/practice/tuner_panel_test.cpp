/*
 * Tests the tuner in two layers: the function that turns a frequency into texts and a needle, and
 * the panel that shows them for sound coming through the fake cable. The panel holds the ear's
 * sample and pluck handlers while it is open and puts the earlier ones back on closing, so the
 * fixture sets its pluck handler before any panel is made. Synthetic strings are fed in small
 * blocks, and the readings are checked straight after.
 */
#include "app/widgets/practice/tuner_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <cmath>
#include <numbers>

#include "../../audio/fake_cable_ear.h"
#include "core/audio/pitch.h"

namespace kestrum {
namespace {

TEST(TunerView, ShowsTheNoteItsStringTheCentsAndWhetherItIsInTune) {
  const std::vector<int> guitar = {64, 59, 55, 50, 45, 40};
  const std::vector<int> bass = {43, 38, 33, 28};
  const std::vector<int> dropD = {64, 59, 55, 50, 45, 38};
  const std::vector<int> halfDown = {63, 58, 54, 49, 44, 39};
  const std::vector<int> fiveStrings = {43, 38, 33, 28, 23};
  struct Case {
    double midi;  // what sounds, in fractional MIDI at A4 = 440
    double a4Hz;
    const std::vector<int>& strings;
    QString note, string, cents;
    bool inTune;
  };
  // Note and cents come from the nearest semitone, while the string is judged against its own
  // pitch. 51.8 is 20 cents below E3 but 1.8 semitones above the D string, so it says tune down.
  // The 2.9 and 3.4 cent cases both read as 3 and differ in the verdict, so that uses the
  // unrounded value. 440 Hz against a reference of 432 is 1200 * log2(440 / 432), about 32 cents
  // sharp.
  const Case cases[] = {
      {40, 440, guitar, "E2", "String 6 \u00b7 E", "0 cents", true},
      {40.33, 440, guitar, "E2", "String 6 \u00b7 E", "+33 cents", false},
      {45 - 0.029, 440, guitar, "A2", "String 5 \u00b7 A", "\u22123 cents", true},
      {45 - 0.034, 440, guitar, "A2", "String 5 \u00b7 A", "\u22123 cents", false},
      {47.6, 440, guitar, "C3", "", "\u221240 cents", false},  // 2.4 semitones from the D string
      {51.8, 440, guitar, "E3", "String 4 \u00b7 D \u00b7 tune down", "\u221220 cents", false},  // far sharp
      {69, 432, guitar, "A4", "", "+32 cents", false},
      {69 + 1200 * std::log2(432.0 / 440) / 100, 432, guitar, "A4", "", "0 cents", true},
      {28, 440, bass, "E1", "String 4 \u00b7 E", "0 cents", true},
      {43, 440, bass, "G2", "String 1 \u00b7 G", "0 cents", true},
      // The song's own tuning names the strings.
      {38, 440, dropD, "D2", "String 6 \u00b7 D", "0 cents", true},
      {40, 440, dropD, "E2", "String 6 \u00b7 D \u00b7 tune down", "0 cents", false},  // left in E
      {36.8, 440, dropD, "C\u266f2", "String 6 \u00b7 D \u00b7 tune up", "\u221220 cents", false},
      {39.1, 440, halfDown, "E\u266d2", "String 6 \u00b7 E\u266d", "+10 cents", false},
      {23, 440, fiveStrings, "B0", "String 5 \u00b7 B", "0 cents", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.midi);
    // The case's pitch is turned into hertz at A4 = 440 whatever its a4Hz is, so a different
    // reference changes the reading and not the sound.
    const TunerView view = tunerViewOf(hertzOfMidi(c.midi), c.a4Hz, c.strings);
    EXPECT_EQ(view.note, c.note);
    EXPECT_EQ(view.string, c.string);
    EXPECT_EQ(view.cents, c.cents);
    EXPECT_EQ(view.inTune, c.inTune);
    ASSERT_TRUE(view.needle);
    // The nearest semitone is never more than 50 cents away.
    EXPECT_LE(std::abs(*view.needle), 50);
    EXPECT_TRUE(view.hint.isEmpty());
  }
  const TunerView silent = tunerViewOf(std::nullopt, 440, guitar);
  EXPECT_EQ(silent.hint, "Play one string");
  EXPECT_TRUE(silent.note.isEmpty());
  EXPECT_FALSE(silent.needle);
}

// A steady string with a few harmonics.
std::vector<double> string(double hz, double seconds) {
  std::vector<double> samples(static_cast<std::size_t>(seconds * 48000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hz * double(i) / 48000;
    // The three partials add up to at most 0.2 * 1.6 = 0.32, well inside full scale, so nothing
    // clips.
    samples[i] = 0.2 * (std::sin(phase) + 0.4 * std::sin(2 * phase) + 0.2 * std::sin(3 * phase));
  }
  return samples;
}

class TunerPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ear().onPluck = [this](const Pluck&, double) { ++screenPlucks_; };
  }
  GuitarEar& ear() { return *cable_.ear; }
  void play(const std::vector<double>& samples) {
    // Blocks of 256 samples, the last one cut to what is left: half a second is 24000 samples, or
    // 93 full blocks and one of 192.
    for (std::size_t at = 0; at < samples.size(); at += 256)
      cable_.recorder->feed(testing::pcmOf({samples.begin() + long(at),
                                            samples.begin() + long(std::min(samples.size(), at + 256))}));
  }

  testing::FakeCableEar cable_;
  int screenPlucks_ = 0;
};

TEST_F(TunerPanelTest, ReadsTheEarsBlocksAndKeepsThePlucksWhileOpen) {
  TunerPanel panel(ear(), {64, 59, 55, 50, 45, 40}, 440, {});
  EXPECT_EQ(panel.findChild<QLabel*>("tuner-hint")->text(), "Play one string");
  EXPECT_FALSE(panel.findChild<TunerNeedle*>()->cents());

  play(string(hertzOfMidi(45 - 0.1), 0.5));  // A, ten cents flat
  EXPECT_EQ(screenPlucks_, 0) << "the run hears nothing while the tuner is open";
  EXPECT_EQ(panel.findChild<QLabel*>("tuner-note")->text(), "A2");
  EXPECT_EQ(panel.findChild<QLabel*>("tuner-string")->text(), "String 5 \u00b7 A");
  EXPECT_EQ(panel.findChild<QLabel*>("tuner-cents")->text(), "\u221210 cents");
  EXPECT_TRUE(panel.findChild<QLabel*>("tuner-hint")->text().isEmpty());
  ASSERT_TRUE(panel.findChild<TunerNeedle*>()->cents());
  EXPECT_NEAR(*panel.findChild<TunerNeedle*>()->cents(), -10, 1);
  EXPECT_FALSE(panel.findChild<TunerNeedle*>()->inTune());

  play(string(hertzOfMidi(45), 0.3));
  EXPECT_TRUE(panel.findChild<TunerNeedle*>()->inTune());
  EXPECT_EQ(panel.findChild<QLabel*>("tuner-cents")->text(), "0 cents");

  // Half a second of silence must clear the old reading and bring the hint back.
  play(std::vector<double>(48000 / 2, 0.0));
  EXPECT_EQ(panel.findChild<QLabel*>("tuner-hint")->text(), "Play one string");

  panel.reject();
  // No sample handler was set before the panel opened, so an empty one is what it has to restore.
  EXPECT_FALSE(ear().onSamples) << "the blocks go back to nobody";
  ear().onPluck(Pluck{64}, 1);
  EXPECT_EQ(screenPlucks_, 1) << "and the plucks back to the screen";
}

TEST_F(TunerPanelTest, ReferencePitchStepsWithinItsRangeAndIsReported) {
  std::vector<double> reported;
  auto* panel = showTuner(nullptr, ear(), {64, 59, 55, 50, 45, 40}, 448, [&](double hz) { reported.push_back(hz); });
  auto* higher = panel->findChild<QAbstractButton*>("tuner-a4-up");
  auto* lower = panel->findChild<QAbstractButton*>("tuner-a4-down");
  EXPECT_EQ(panel->findChild<QLabel*>("tuner-a4")->text(), "448 Hz");
  // From 448 the first two clicks reach 450, the top of the range, and the third lands on a button
  // that is switched off. That is why 450 is reported once.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(higher, Qt::LeftButton);
  EXPECT_EQ(panel->a4Hz(), 450);
  EXPECT_FALSE(higher->isEnabled());
  QTest::mouseClick(lower, Qt::LeftButton);
  EXPECT_EQ(reported, (std::vector<double>{449, 450, 449}));
  EXPECT_EQ(panel->findChild<QLabel*>("tuner-a4")->text(), "449 Hz");

  // The reading follows the reference: A at 440 Hz is 3.9 cents flat of A at 441.
  QPointer<TunerPanel> open = panel;
  // Eight steps down from 449 to 441. The note played is an A at 220 Hz, and a shift of the
  // reference is the same number of cents in any octave.
  for (int i = 0; i < 8; ++i) QTest::mouseClick(lower, Qt::LeftButton);
  EXPECT_EQ(panel->a4Hz(), 441);
  play(string(hertzOfMidi(57), 0.5));
  EXPECT_EQ(panel->view().cents, "\u22124 cents");

  QTest::keyClick(panel, Qt::Key_Escape);
  // The panel has no parent to delete it, and the deferred deletion needs a push as no event loop
  // is running.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(open) << "Escape closes it, and it deletes itself";
}

}  // namespace
}  // namespace kestrum
