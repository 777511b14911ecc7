/*
 * Checks the input bar from both sides: what it shows for a given InputBarState, and which signals
 * its buttons and slider send back. The small builders make typical inputs, state() wraps them,
 * and a test hands the result to setState and reads back texts, tooltips, pressable buttons or
 * painted pixels. The Bar struct turns the connected signals into strings in one list, so a test
 * can compare what was sent and in what order. The level meter is fed separately, through a
 * notifier that the bar is given by pointer.
 */
#include "app/widgets/practice/input_bar.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <vector>

#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "app/widgets/input_sources.h"
#include "app/widgets/level_meter.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// An exclusive cable with its speaker path ready and no iRig present. Tests copy it and change
// single fields, so a change here shifts the expectations of many cases.
HeardInput cableInput() {
  HeardInput input;
  input.label = "Rocksmith Guitar Adapter";
  input.source = EarSource::cable;
  input.speakerAllowed = input.speakerReady = true;
  input.cablePresent = input.micPresent = true;
  input.exclusive = true;
  input.delayMs = 20;
  return input;
}

// The speaker fields and exclusive keep their defaults, which is what the tests of a locked
// speaker button rely on. The cable is marked present so that its source button can still be
// pressed.
HeardInput micInput() {
  HeardInput input;
  input.label = "Built-in Microphone";
  input.source = EarSource::mic;
  input.cablePresent = input.micPresent = true;
  return input;
}

// The source is left at its default. The name of a connected iRig speaker is passed on its own
// because it changes the advice in the status line.
HeardInput offInput(std::optional<std::string> irigSpeaker = std::nullopt) {
  HeardInput input;
  input.label = "Off";
  input.micPresent = true;
  input.irigSpeaker = std::move(irigSpeaker);
  return input;
}

// A state built field by field: aggregates with omitted members trip -Wextra.
InputBarState state(std::optional<HeardInput> input, bool failed = false, bool looking = false,
                    double volume = 1.0, bool speakerOn = false,
                    std::optional<double> storedDelayMs = std::nullopt) {
  InputBarState out;
  out.input = std::move(input);
  out.failed = failed;
  out.looking = looking;
  out.volume = volume;
  out.speakerOn = speakerOn;
  out.storedDelayMs = storedDelayMs;
  return out;
}

TEST(InputBarText, StatusLineAndTimingButton) {
  HeardInput shared = cableInput();
  shared.exclusive = false;
  HeardInput irig = cableInput();
  irig.source = EarSource::irig;
  irig.label = "iRig HD 2";
  HeardInput serverLost = offInput();
  serverLost.serverLost = true;
  // The order of precedence matters here. A failed state shows the "No input" text even when it
  // carries a cable's label, while a lost server wins over failed and shows the waiting text.
  const std::pair<InputBarState, const char*> cases[] = {
      {state(cableInput(), true), "No input. Plug in the Rocksmith cable, then press Look again."},
      {state(std::nullopt), "Looking for an input\u2026"},
      {state(cableInput()), "Rocksmith Guitar Adapter \u00b7 exclusive"},
      {state(shared), "Rocksmith Guitar Adapter"},
      {state(irig), "iRig HD 2"},
      {state(micInput()), "Microphone \u00b7 speakers stay off"},
      {state(offInput("iRig Speaker")),
       "iRig Speaker is connected. Turn iRig on, or plug in the Rocksmith cable."},
      {state(offInput()), "Inputs are off. Plug in the Rocksmith cable, or turn the mic on."},
      {state(serverLost, true), "Waiting for the sound server\u2026"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(statusLabel(state), QString::fromUtf8(text));

  EXPECT_EQ(timingButtonText(std::nullopt), "Timing check");
  // The delay is rounded to whole milliseconds with halves going up: 41.6 gives 42 and 42.5 gives
  // 43.
  EXPECT_EQ(timingButtonText(41.6), "Timing 42 ms");
  EXPECT_EQ(timingButtonText(42.5), "Timing 43 ms");
}

// A shown bar with its signals recorded. level is declared before bar because the bar takes its
// address, so it is constructed earlier and destroyed later.
struct Bar {
  ValueNotifier<double> level;
  InputBar bar{&level};
  std::vector<std::string> events;

  Bar() {
    bar.resize(1200, bar.sizeHint().height());
    bar.show();
    QObject::connect(&bar, &InputBar::picked,
                     [this](EarSource s) { events.push_back("pick " + std::string(nameOf(s))); });
    QObject::connect(&bar, &InputBar::lookAgain, [this] { events.push_back("look"); });
    QObject::connect(&bar, &InputBar::timingCheck, [this] { events.push_back("timing"); });
    QObject::connect(&bar, &InputBar::tune, [this] { events.push_back("tune"); });
    QObject::connect(&bar, &InputBar::speakerChosen,
                     [this](bool on) { events.push_back(on ? "speaker on" : "speaker off"); });
    QObject::connect(&bar, &InputBar::delayStepped,
                     [this](int step) { events.push_back(step < 0 ? "delay less" : "delay more"); });
    QObject::connect(&bar, &InputBar::delayReset, [this] { events.push_back("delay reset"); });
    QObject::connect(&bar, &InputBar::volumeChosen, [this](double v) {
      // The signal carries a fraction, recorded as a whole percentage: 0.8 becomes "volume 80".
      // Rounding keeps floating-point noise out of the string comparison.
      events.push_back("volume " + std::to_string(std::lround(v * 100)));
    });
  }
  QPushButton* button(const char* name) { return bar.findChild<QPushButton*>(name); }
  QSlider* volume() { return bar.findChild<QSlider*>("volume"); }
  QString status() { return bar.findChild<QWidget*>("input-status")->accessibleName(); }
  // The buttons that can be pressed, in the order cable, irig, mic, timing, tuner, look again, speaker.
  std::vector<bool> pressable() {
    // A hidden button and a disabled one both count as false. The expected vectors in the tests
    // rely on this order of names, so a new button has to be added to them as well.
    std::vector<bool> out;
    for (const char* name :
         {"input-cable", "input-irig", "input-mic", "timing-check", "tuner", "look-again", "speaker"})
      out.push_back(button(name)->isVisibleTo(&bar) && button(name)->isEnabled());
    return out;
  }
};

TEST(InputBar, BeforeTheFirstReportNothingCanBePressed) {
  Bar b;
  EXPECT_EQ(b.status(), "Looking for an input\u2026");
  EXPECT_FALSE(b.button("timing-check")->isVisibleTo(&b.bar));
  EXPECT_EQ(b.button("look-again")->text(), "Look again");
  EXPECT_EQ(b.pressable(), std::vector<bool>(7, false));
  EXPECT_FALSE(b.volume()->isEnabled());
  EXPECT_EQ(b.button("speaker")->text(), "Speaker off");

  // No input together with failed set is the state after an unsuccessful opening. It differs from
  // the first state, which also has no input but is still looking.
  b.bar.setState(state(std::nullopt, true));  // opening failed: only look again
  EXPECT_EQ(b.pressable(), (std::vector<bool>{false, false, false, false, false, true, false}));
  b.button("look-again")->click();
  EXPECT_EQ(b.events, std::vector<std::string>{"look"});
}

TEST(InputBar, MicrophoneCannotBeMonitoredOrTimed) {
  Bar b;
  // The speaker is asked for on purpose, with the volume at a half, to show that the microphone
  // overrides the wish: the button reads off and the slider stays locked.
  b.bar.setState(state(micInput(), false, false, 0.5, true));
  EXPECT_EQ(b.status(), "Microphone \u00b7 speakers stay off");
  QPushButton* timing = b.button("timing-check");
  EXPECT_TRUE(timing->isVisibleTo(&b.bar));
  EXPECT_EQ(timing->toolTip(), "Needs a cable. The mic would hear the click.");
  // The tuner listens through the microphone too.
  EXPECT_EQ(b.pressable(), (std::vector<bool>{true, false, true, false, true, true, false}));
  EXPECT_FALSE(b.volume()->isEnabled());
  EXPECT_EQ(b.button("speaker")->text(), "Speaker off") << "even with the speaker wanted";
}

TEST(InputBar, ExclusiveCableWithAStoredDelay) {
  Bar b;
  b.bar.setState(state(cableInput(), false, false, 0.25, true, 41.6));
  EXPECT_EQ(b.status(), "Rocksmith Guitar Adapter \u00b7 exclusive");
  QPushButton* timing = b.button("timing-check");
  EXPECT_EQ(timing->text(), "Timing 42 ms");
  EXPECT_EQ(timing->toolTip(), "Measure how far behind the string this input is");
  EXPECT_EQ(b.pressable(), (std::vector<bool>{true, false, true, true, true, true, true}));
  // The slider counts in thousandths, so a volume of 0.25 stands at 250.
  EXPECT_EQ(b.volume()->value(), 250);
  EXPECT_EQ(b.button("speaker")->text(), "Speaker on");

  // The click asks for the opposite of the state shown. The speaker was on, so the signal carries
  // false and is recorded as "speaker off".
  b.button("speaker")->click();
  timing->click();
  b.button("tuner")->click();
  b.button("input-mic")->click();
  b.button("input-irig")->click();  // absent: nothing
  b.volume()->setValue(800);
  // The list must match exactly. It has no entry for the absent iRig, and none for the volume of
  // 0.25 that setState put on the slider: setting the state must not be reported as a choice by
  // the user, or the bar and its owner could answer each other.
  EXPECT_EQ(b.events,
            (std::vector<std::string>{"speaker off", "timing", "tune", "pick mic", "volume 80"}));

  // The third argument is looking. While the search runs, the sources, timing check, tuner and
  // look again are locked, but the speaker can still be switched.
  b.bar.setState(state(cableInput(), false, true, 0.25, true, 41.6));
  EXPECT_EQ(b.button("look-again")->text(), "Looking\u2026");
  EXPECT_EQ(b.pressable(), (std::vector<bool>{false, false, false, false, false, false, true}));
}

TEST(InputSources, SelectedPresentAndAbsentLooks) {
  Bar b;
  b.bar.setState(state(cableInput()));
  const QImage image = snapshot(b.bar);
  auto area = [&](const char* name) { return areaOf(*b.button(name), b.bar); };
  const QRect cable = area("input-cable");
  // The selected source is filled with the accent colour, so more than half of its area must
  // match. The next check looks for the dark lettering on that fill, with a wider tolerance
  // because glyph edges are blended.
  EXPECT_GT(countNear(image, cable, colors::qcolor(colors::kAccent)), cable.width() * cable.height() / 2);
  EXPECT_GT(countNear(image, cable, colors::qcolor(0xFF2A241C), 24), 0);
  EXPECT_EQ(countNear(image, area("input-mic"), colors::qcolor(colors::kAccent)), 0);
  // Present and pressable in muted text; absent in dim text.
  EXPECT_GT(countNear(image, area("input-mic"), colors::qcolor(colors::kMuted)), 10);
  // A few stray pixels are allowed, since blended glyph edges can come close to the muted colour.
  EXPECT_LT(countNear(image, area("input-irig"), colors::qcolor(colors::kMuted)), 3);
  EXPECT_GT(countNear(image, area("input-irig"), colors::qcolor(colors::kDim)), 10);
}

TEST(InputBar, MonitoringThatLagsSaysSoWithABetterPath) {
  HeardInput shared = cableInput();
  shared.exclusive = false;
  HeardInput exclusive = cableInput();
  HeardInput notReady = shared;
  notReady.speakerReady = false;
  struct Case {
    const char* what;
    HeardInput input;
    bool speakerOn;
    std::optional<double> lagMs;
    bool warned;
  };
  const Case cases[] = {
      {"shared, lagging", shared, true, 63, true},
      {"shared, just playable", shared, true, 25, false},
      {"shared, lag not known", shared, true, std::nullopt, false},
      {"speaker off", shared, false, 63, false},
      {"exclusive", exclusive, true, 63, false},
      {"no speaker path", notReady, true, 63, false},
      {"microphone", micInput(), true, 63, false},
  };
  // One bar goes through the cases in order. The first one shows the warning, so the second also
  // proves that it is taken away again.
  Bar b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputBarState s = state(c.input, false, false, 1.0, c.speakerOn);
    // state() has no parameter for the lag, so it is set afterwards. A lag that is not known stays
    // nullopt and must not warn.
    s.monitorLagMs = c.lagMs;
    b.bar.setState(s);
    QWidget* lag = b.bar.findChild<QWidget*>("monitor-lag");
    ASSERT_NE(lag, nullptr);
    EXPECT_EQ(lag->isVisibleTo(&b.bar), c.warned);
    // Checked in both directions: the sentence must be there when warned and absent otherwise, so
    // a hidden label may not keep the text of an earlier case.
    EXPECT_EQ(lag->accessibleName().startsWith("Monitoring lags 63 ms on this output."), c.warned);
    EXPECT_EQ(monitorLagText(s).isEmpty(), !c.warned);
  }
  InputBarState s = state(shared, false, false, 1.0, true);
  s.monitorLagMs = 62.6;
  EXPECT_TRUE(monitorLagText(s).startsWith("Monitoring lags 63 ms on this output. "));
  // The wording of the advice is left open. The test asks just for more text after the first
  // sentence.
  EXPECT_GT(monitorLagText(s).size(), QString("Monitoring lags 63 ms on this output. ").size()) << "and what to do";
  b.bar.setState(s);
  EXPECT_EQ(b.status(), "Rocksmith Guitar Adapter") << "the status line keeps saying what is heard";
}

// The delay in use is stepped by hand, on every route (the microphone has no check), from the
// keyboard too, and the reset shows only once there is something to take back.
TEST(InputBar, TheDelayStepsByHandAndItsResetShowsOnceStepped) {
  Bar b;
  // The delay controls are QToolButtons, which Bar::button cannot find because it searches for
  // QPushButton.
  auto tool = [&](const char* name) { return b.bar.findChild<QToolButton*>(name); };
  auto shown = [&](const char* name) { return tool(name)->isVisibleTo(&b.bar) && tool(name)->isEnabled(); };
  EXPECT_FALSE(tool("delay-more")->isVisibleTo(&b.bar)) << "no route before the first report";

  b.bar.setState(state(cableInput(), false, false, 1.0, true, 41.6));
  EXPECT_TRUE(shown("delay-less"));
  EXPECT_TRUE(shown("delay-more"));
  EXPECT_FALSE(tool("delay-reset")->isVisibleTo(&b.bar));
  EXPECT_EQ(tool("delay-less")->toolTip(), "Input delay 42 ms. One ms less judges your notes a little later.");
  EXPECT_EQ(tool("delay-more")->toolTip(), "Input delay 42 ms. One ms more judges your notes a little earlier.");
  tool("delay-less")->click();
  tool("delay-more")->setFocus();
  // Return on the focused button must step just like a click. The list below then holds one entry
  // for the click and one for the key, so a double report would fail.
  QTest::keyClick(tool("delay-more"), Qt::Key_Return);
  EXPECT_EQ(b.events, (std::vector<std::string>{"delay less", "delay more"}));

  InputBarState stepped = state(cableInput(), false, false, 1.0, true, 43);
  stepped.delayStepped = true;
  // The delay in use (43) and the one the check measured (41.6) are separate fields. The timing
  // button shows the first, and the reset tooltip names the second, rounded to 42.
  stepped.checkedDelayMs = 41.6;
  b.bar.setState(stepped);
  EXPECT_EQ(b.button("timing-check")->text(), "Timing 43 ms");
  EXPECT_TRUE(shown("delay-reset"));
  EXPECT_EQ(tool("delay-reset")->toolTip(), "Back to the 42 ms the timing check measured");
  tool("delay-reset")->click();
  EXPECT_EQ(b.events.back(), "delay reset");

  // The microphone: never measured, stepped from its usual delay.
  HeardInput mic = micInput();
  mic.delayMs = 50;
  // The delay in use is 49, one step below the usual 50. checkedDelayMs stays unset, so the reset
  // tooltip falls back to the input's own delayMs.
  InputBarState micStepped = state(mic, false, false, 1.0, false, 49);
  micStepped.delayStepped = true;
  b.bar.setState(micStepped);
  EXPECT_FALSE(b.button("timing-check")->isEnabled());
  EXPECT_TRUE(shown("delay-less"));
  EXPECT_EQ(tool("delay-reset")->toolTip(), "Back to this input's usual 50 ms, as before any step");
  // With no stored delay the tooltip takes the input's own 50 ms and adds that it was not
  // measured.
  b.bar.setState(state(mic));
  EXPECT_EQ(tool("delay-more")->toolTip(), "Input delay 50 ms, not measured. One ms more judges your notes a little earlier.");

  // Enabled icons in the text colour, disabled ones dim, while the input is reopened.
  const QImage enabled = snapshot(b.bar);
  // The area is taken once and used for both images, which works as long as reopening the input
  // does not move the button.
  const QRect more = areaOf(*tool("delay-more"), b.bar);
  EXPECT_GT(countNear(enabled, more, colors::qcolor(colors::kText)), 4);
  b.bar.setState(state(mic, false, true));
  EXPECT_FALSE(shown("delay-more"));
  const QImage looking = snapshot(b.bar);
  EXPECT_LT(countNear(looking, more, colors::qcolor(colors::kText)), 2);
  EXPECT_GT(countNear(looking, more, colors::qcolor(colors::kDim)), 4);
}

TEST(InputBar, OnlyTheMeterFollowsTheLevel) {
  Bar b;
  auto* meter = b.bar.findChild<LevelMeter*>("level-meter");
  ASSERT_TRUE(meter);
  b.level.set(0.19);
  EXPECT_DOUBLE_EQ(meter->level(), 0.19);
  ValueNotifier<double> other(0.05);
  b.bar.setLevel(&other);
  // Swapping the notifier must show its current value at once, without waiting for a change. The
  // old notifier is then set to 0.1 and the meter has to stay at 0.05, which proves that it was
  // disconnected.
  EXPECT_DOUBLE_EQ(meter->level(), 0.05);
  b.level.set(0.1);
  EXPECT_DOUBLE_EQ(meter->level(), 0.05);
}

}  // namespace
}  // namespace kestrum
