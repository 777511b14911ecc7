/*
 * Works the transport dock with button clicks, hand-made mouse events and direct changes to the
 * run, then reads back the widgets, the painted pixels and the signals. The dock acts on the run
 * itself for play, speed and position, but for loops it merely asks, by signal. The tests
 * therefore play the owner's part: they record what was asked, and set the run's loop and the
 * dock's loop bars themselves. Time moves when a test advances the run, and animations and layouts
 * are pushed to their end by hand.
 */
#include "app/widgets/practice/transport_dock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <map>
#include <optional>
#include <vector>

#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "run_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// Part seconds are cut off, not rounded, so 59999.9 stays at 0:59. Minutes are not folded into
// hours: 3600000 ms is 60:00.
TEST(ClockLabel, WholeSecondsUnpaddedMinutes) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},        {7300, "0:07"},     {59999.9, "0:59"},
      {60000, "1:00"},    {754999, "12:34"},  {3600000, "60:00"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(clockLabel(ms), text) << ms;
}

// Bars of 2400 ms, end to end from zero, so four of them cover 0 to 9600. Loop ranges in the tests
// are built from these edges.
std::vector<SongBar> bars(int count) {
  std::vector<SongBar> out;
  for (int i = 0; i < count; ++i) out.push_back({i * 2400, (i + 1) * 2400, 4});
  return out;
}

// A dock over its own run, with a log of the loop requests it sends. The run is declared first
// because the dock is given its address, and so it is also destroyed last.
struct Dock {
  PracticeRun run;
  TransportDock dock;
  std::vector<std::pair<int, int>> chosenBars;
  std::vector<std::pair<double, double>> spans;
  int toggles = 0;

  explicit Dock(TabSong song) : run(std::move(song)), dock(&run) {
    // The width is fixed because the rows, and the distances of the drags below, depend on it.
    dock.resize(1100, dock.sizeHint().height());
    dock.show();
    QObject::connect(&dock, &TransportDock::loopBarsChosen,
                     [this](int a, int b) { chosenBars.push_back({a, b}); });
    QObject::connect(&dock, &TransportDock::loopToggled, [this] { ++toggles; });
    QObject::connect(&dock, &TransportDock::loopSpanChosen,
                     [this](double from, double to) { spans.push_back({from, to}); });
  }
  template <class T = QWidget>
  T* find(const char* name) {
    T* child = dock.findChild<T*>(name);
    EXPECT_TRUE(child) << name;
    return child;
  }
  // The small buttons are found by their exact tool tip, so a changed wording fails here with the
  // tip that was looked for.
  QToolButton* withTip(const QString& tip) {
    for (QToolButton* b : dock.findChildren<QToolButton*>())
      if (b->toolTip() == tip) return b;
    ADD_FAILURE() << tip.toStdString();
    return nullptr;
  }
  QString speedText() {
    // The percentage is the second label inside the stepper, so this depends on the order in which
    // its labels are created.
    return find<QWidget>("speed")->findChildren<QLabel*>().at(1)->text();
  }
  QString clock() { return find<QWidget>("clock")->accessibleName(); }
};

// The bars end at 9600 but the song's length is 9300, and the length is what the slider and clock
// show.
TabSong fourBars() { return singles({0, 600, 1200, 3000, 5000, 7000, 9000}, bars(4)); }

TEST(TransportDock, WithoutPlayOnlyTheSpeedStepperWorks) {
  Dock d(fourBars());
  auto* play = d.find<PlayButton>("play");
  EXPECT_TRUE(play->isEnabled());
  d.dock.setCanPlay(false);
  for (const char* name : {"restart", "play", "loop", "position"})
    EXPECT_FALSE(d.find<QWidget>(name)->isEnabled()) << name;
  QToolButton* slower = d.withTip("Slower (\u2212)");
  QToolButton* faster = d.withTip("Faster (+)");
  EXPECT_TRUE(slower->isEnabled());
  EXPECT_FALSE(faster->isEnabled()) << "at 100 %";
  EXPECT_EQ(d.speedText(), "100%");
  slower->click();
  EXPECT_DOUBLE_EQ(d.run.speed(), 0.95);
  EXPECT_EQ(d.speedText(), "95%");
  EXPECT_TRUE(faster->isEnabled());
  // One click went before, so nine more steps of 5 go from 95 % to 50 %, where the slower button
  // must switch off.
  for (int i = 0; i < 9; ++i) slower->click();
  EXPECT_EQ(d.speedText(), "50%");
  EXPECT_FALSE(slower->isEnabled());

  // The play button is grey without play, gold with it.
  const QPoint centre = areaOf(*play, d.dock).center() + QPoint(0, 14);
  EXPECT_TRUE(isNear(snapshot(d.dock).pixelColor(centre), colors::qcolor(colors::kLine), 20));
  d.dock.setCanPlay(true);
  EXPECT_TRUE(isNear(snapshot(d.dock).pixelColor(centre), colors::qcolor(colors::kAccent), 20));
}

TEST(TransportDock, PlayButtonFollowsTheRun) {
  Dock d(fourBars());
  auto* play = d.find<PlayButton>("play");
  EXPECT_EQ(play->toolTip(), "Play (Space)");
  EXPECT_EQ(play->accessibleName(), "Play");
  // A point 4 px above a disc of radius 24, where just the glow can reach. It is sampled before
  // and after play and compared by red, since the glow blends with the background and has no exact
  // colour of its own.
  const QPoint aboveDisc = areaOf(*play, d.dock).center() - QPoint(0, 24 + 4);
  const QColor unlit = snapshot(d.dock).pixelColor(aboveDisc);
  play->click();
  EXPECT_TRUE(d.run.playing());
  EXPECT_EQ(play->toolTip(), "Pause (Space)");
  EXPECT_EQ(play->accessibleName(), "Pause");
  EXPECT_TRUE(play->glowing());
  const QColor lit = snapshot(d.dock).pixelColor(aboveDisc);
  EXPECT_GT(lit.red() - unlit.red(), 8) << "a gold glow around the disc";
  d.run.pause();
  EXPECT_EQ(play->toolTip(), "Play (Space)");
  EXPECT_FALSE(play->glowing());
  // The run is paused at this point, so restart has to set it playing as well as move it back.
  d.find<QToolButton>("restart")->click();
  EXPECT_TRUE(d.run.playing());
  EXPECT_EQ(d.run.positionMs(), d.run.restMs());
}

TEST(TransportDock, PlayButtonGrowsUnderTheMouseAndShrinksWhilePressed) {
  Dock d(fourBars());
  auto* play = d.find<PlayButton>("play");
  // Jumps the button's animations to their last value instead of waiting. It has to follow each
  // event, because the event is what starts the next animation.
  auto settle = [&] {
    for (auto* a : play->findChildren<QVariantAnimation*>()) a->setCurrentTime(a->duration());
  };
  const QPointF at(26, 26);
  QEnterEvent enter(at, at, play->mapToGlobal(at));
  QApplication::sendEvent(play, &enter);
  settle();
  EXPECT_TRUE(play->glowing());
  EXPECT_DOUBLE_EQ(play->scale(), 1.07);
  QMouseEvent press(QEvent::MouseButtonPress, at, play->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(play, &press);
  settle();
  EXPECT_DOUBLE_EQ(play->scale(), 0.94);
  QMouseEvent release(QEvent::MouseButtonRelease, at, play->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(play, &release);
  // The release ends the click, which starts the run, and the size returns to 1.07 and not 1.0
  // because the mouse is still over the button.
  settle();
  EXPECT_TRUE(d.run.playing());
  EXPECT_DOUBLE_EQ(play->scale(), 1.07);

  // No leave event is sent, so losing play alone must undo the glow and the growth.
  d.dock.setCanPlay(false);
  settle();
  EXPECT_FALSE(play->glowing()) << "no glow while it cannot play";
  EXPECT_DOUBLE_EQ(play->scale(), 1.0);
  EXPECT_EQ(play->cursor().shape(), Qt::ArrowCursor);
}

TEST(TransportDock, LoopButtonAndBarSteppers) {
  Dock d(fourBars());
  auto* loop = d.find<QPushButton>("loop");
  EXPECT_EQ(loop->text(), "Loop");
  EXPECT_EQ(loop->toolTip(), "Loop (L)");
  QToolButton* fromEarlier = d.withTip("Start the loop a bar earlier");
  EXPECT_FALSE(fromEarlier->isVisibleTo(&d.dock)) << "no steppers without a loop";
  // The click sends the signal and leaves the looping to the owner, so the test sets the loop
  // itself below.
  loop->click();
  EXPECT_EQ(d.toggles, 1);

  // The same loop told twice: to the run in milliseconds, and to the dock as zero-based bars,
  // which the steppers work from. Four bars of 2400 ms give 9600.
  d.run.setLoop(LoopRange{0, 9600});
  d.dock.setLoopBars(0, 3);
  EXPECT_EQ(loop->text(), "Looping");
  EXPECT_EQ(loop->toolTip(), "Stop looping (L)");
  EXPECT_GT(countNear(snapshot(d.dock), areaOf(*loop, d.dock), colors::qcolor(colors::kAccent)),
            loop->width() * loop->height() / 2);
  EXPECT_TRUE(fromEarlier->isVisibleTo(&d.dock));

  struct Case {
    int start, end;
    bool fromEarlier, fromLater, toEarlier, toLater;
  };
  // A loop cannot leave the song or shrink below one bar. So {0, 3} can only shrink, {1, 1} can
  // only grow, and {2, 3} can do anything but end later.
  const Case cases[] = {
      {0, 3, false, true, true, false},
      {1, 1, true, false, false, true},
      {2, 3, true, true, true, false},
  };
  const char* tips[] = {"Start the loop a bar earlier", "Start the loop a bar later",
                        "End the loop a bar earlier", "End the loop a bar later"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start * 10 + c.end);
    d.dock.setLoopBars(c.start, c.end);
    auto labels = d.dock.findChildren<QLabel*>();
    const bool enabled[] = {c.fromEarlier, c.fromLater, c.toEarlier, c.toLater};
    // What each button should ask for, one end moved by one bar. From {2, 3} these are {1, 3}, {3,
    // 3} and {2, 2}, and nothing from the fourth button, which is off. A click does not move the
    // dock's own bars, so the four requests share one starting point.
    const std::pair<int, int> asked[] = {
        {c.start - 1, c.end}, {c.start + 1, c.end}, {c.start, c.end - 1}, {c.start, c.end + 1}};
    for (int i = 0; i < 4; ++i) {
      QToolButton* button = d.withTip(tips[i]);
      EXPECT_EQ(button->isEnabled(), enabled[i]) << tips[i];
      d.chosenBars.clear();
      button->click();
      using Asked = std::vector<std::pair<int, int>>;
      const Asked expected = enabled[i] ? Asked{asked[i]} : Asked{};
      EXPECT_EQ(d.chosenBars, expected) << tips[i];
    }
    std::vector<QString> texts;
    for (QLabel* label : labels) texts.push_back(label->text());
    // Bars count from zero in the code and from one on the labels, so {1, 1} shows as 2.
    EXPECT_NE(std::find(texts.begin(), texts.end(), QString::number(c.start + 1)), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), QString::number(c.end + 1)), texts.end());
  }
}

TEST(TransportDock, TheFilesSectionsEachLoopTheirBars) {
  TabSong marked = singles({0, 3000, 5000, 9000, 11000}, bars(5));
  // A section runs from its marker to the bar before the next marker, and the last one to the end
  // of the song. The chorus starts at index 1 and the outro at 4, so the chorus loops 1 to 3 and
  // reads as bars 2 to 4.
  marked.markers = {{"Intro", 0}, {"Chorus", 1}, {"Outro", 4}};
  Dock d(marked);
  auto* sections = d.find<QPushButton>("sections");
  EXPECT_TRUE(sections->isVisibleTo(&d.dock));
  EXPECT_EQ(sections->toolTip(), "Loop a section of the song");
  ASSERT_TRUE(sections->menu());
  const QList<QAction*> actions = sections->menu()->actions();
  std::vector<QString> texts;
  for (QAction* action : actions) texts.push_back(action->text());
  EXPECT_EQ(texts, (std::vector<QString>{"Intro \u00b7 bar 1", "Chorus \u00b7 bars 2\u20134", "Outro \u00b7 bar 5"}));
  const std::pair<int, int> loops[] = {{0, 0}, {1, 3}, {4, 4}};
  for (int i = 0; i < 3; ++i) {
    d.chosenBars.clear();
    actions[i]->trigger();
    EXPECT_EQ(d.chosenBars, (std::vector<std::pair<int, int>>{loops[i]})) << i;
  }
  d.dock.setCanPlay(false);
  EXPECT_FALSE(sections->isEnabled());

  // A song without markers (as in lane mode) has no such button.
  PracticeRun plain(fourBars());
  d.dock.setRun(&plain);
  EXPECT_FALSE(sections->isVisibleTo(&d.dock));
  d.dock.setRun(&d.run);
  EXPECT_TRUE(sections->isVisibleTo(&d.dock));
}

// Wide enough for one row without the loop's steppers, not with them: the slider goes under the
// transport while looping, and stays where it is at the next change of state.
TEST(TransportDock, TheRowsFollowTheLoopsSteppersAtOnce) {
  Dock d(fourBars());
  auto* slider = d.find<QSlider>("position");
  d.dock.setLoopBars(0, 3);
  d.dock.resize(800, d.dock.height());
  const auto settle = [] {
    // Showing or hiding the steppers can make one layout request lead to another in a parent, so
    // several passes are made before the geometry is read.
    for (int pass = 0; pass < 4; ++pass) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QApplication::processEvents();
    }
  };
  std::map<bool, int> rowOf;
  // Goes both ways twice, so a row change that works once but leaves something stale behind is
  // caught.
  for (bool looping : {true, false, true, false}) {
    SCOPED_TRACE(looping);
    d.run.setLoop(looping ? std::optional(LoopRange{0, 9600}) : std::nullopt);
    settle();
    const QRect settled = slider->geometry();
    // The speed ends where it began, so the controls show the same as before. If the slider moves
    // now, the earlier layout had not been finished.
    d.run.setSpeed(0.9);  // any change the controls show
    d.run.setSpeed(1.0);
    settle();
    EXPECT_EQ(slider->geometry(), settled);
    rowOf[looping] = slider->mapTo(&d.dock, QPoint(0, 0)).y();
  }
  EXPECT_GT(rowOf[true], rowOf[false]) << "under the transport while looping";
}

TEST(TransportDock, OneBarSongHasNoBarSteppersEvenWhileLooping) {
  Dock d(singles({0, 600}, bars(1)));
  // The run does loop and the button says so, but with a single bar neither end could move, so
  // there is nothing to step.
  d.run.setLoop(LoopRange{0, 2400});
  EXPECT_EQ(d.find<QPushButton>("loop")->text(), "Looping");
  EXPECT_FALSE(d.withTip("Start the loop a bar earlier")->isVisibleTo(&d.dock));
}

TEST(TransportDock, PositionAndClockFollowFramesFromZero) {
  Dock d(fourBars());  // length 9300
  auto* slider = d.find<QSlider>("position");
  EXPECT_EQ(slider->maximum(), 9300);
  d.run.play();
  // The run's position is below zero during the count-in, while slider and clock hold at zero.
  playTo(d.run, -1000);  // inside the count-in
  EXPECT_EQ(slider->value(), 0);
  EXPECT_EQ(d.clock(), "0:00 / 0:09");
  playTo(d.run, 1500);
  EXPECT_EQ(slider->value(), 1500);
  EXPECT_EQ(d.clock(), "0:01 / 0:09");
  // At half speed the clock runs in real time: the same place is twice as far in.
  d.run.setSpeed(0.5);
  // A frame of no length: it makes the dock read the run again without moving it. 1500 / 0.5 is
  // 3000 ms and 9300 / 0.5 is 18600, hence 0:03 / 0:18.
  d.run.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(slider->value(), 1500);
  EXPECT_EQ(d.clock(), "0:03 / 0:18");
  // 1500 / 0.55 is about 2727 ms and 9300 / 0.55 about 16909, both cut to whole seconds.
  d.run.setSpeed(0.55);  // a speed step alone, with no frame, moves the clock too
  EXPECT_EQ(d.clock(), "0:02 / 0:16");

  PracticeRun empty(singles({}));
  d.dock.setRun(&empty);
  // An empty song has no length, but the slider keeps a range of one step.
  EXPECT_EQ(slider->maximum(), 1);
  EXPECT_EQ(d.clock(), "0:00 / 0:00");
}

TEST(TransportDock, ScrubbingPausesAndResumesWithACountIn) {
  Dock d(fourBars());
  auto* slider = d.find<QSlider>("position");
  d.run.play();
  playTo(d.run, 1000);
  // setSliderDown sends the slider's pressed and released signals, as a hand on the handle would.
  slider->setSliderDown(true);  // grabbed
  EXPECT_FALSE(d.run.playing());
  slider->setValue(3000);
  EXPECT_EQ(d.run.positionMs(), 3000);
  slider->setValue(5000);
  slider->setSliderDown(false);  // let go
  EXPECT_TRUE(d.run.playing());
  ASSERT_TRUE(d.run.countIn());
  // The count-in leads to the last place scrubbed to, not to 3000 or to where the run was grabbed.
  EXPECT_DOUBLE_EQ(d.run.countIn()->endMs, 5000);

  // Grabbed while paused, so letting go must leave it paused: what happens on release depends on
  // the state at the grab.
  d.run.pause();
  slider->setSliderDown(true);
  slider->setValue(7000);
  slider->setSliderDown(false);
  EXPECT_FALSE(d.run.playing());
  EXPECT_EQ(d.run.positionMs(), 7000);
}

TEST(TransportDock, PressingTheTrackJumpsThere) {
  Dock d(fourBars());
  d.dock.show();
  auto* slider = d.find<QSlider>("position");
  d.run.play();
  const QPointF at(slider->width() * 0.75, slider->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, slider->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &press);
  EXPECT_FALSE(d.run.playing()) << "grabbed";
  // Expected at 6975 ms, give or take 465, since the handle's own width shifts how pixels map to
  // values.
  EXPECT_NEAR(d.run.positionMs(), 9300 * 0.75, 9300 * 0.05);
  QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &release);
  EXPECT_TRUE(d.run.playing());
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

using namespace kestrum::testing;

// Builds events as Qt would: a move names no button of its own and carries the pressed ones in
// held, and a release passes NoButton there because the button is already up.
void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Pixels of the gold shading (warm: far more red than blue) in a part of the slider.
int warmPixels(QWidget& slider, double fromShare, double toShare) {
  const QImage image = snapshot(slider);
  int warm = 0;
  for (int x = int(image.width() * fromShare); x < int(image.width() * toShare); ++x)
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      // The limit on green keeps plain red out, which would pass the test on red and blue alone.
      if (c.red() - c.blue() > 80 && c.green() > 90) ++warm;
    }
  return warm;
}

TEST(TransportDock, ADragAlongThePositionOffersThoseBarsAsALoopWhileAClickStillJumps) {
  struct Case {
    const char* what;
    // The wobble is at most 5 px, as the slider is no wider than the dock's 1100. That is too
    // short for a drag, so it has to end as a click.
    double from, to;  // shares of the slider's width
    bool span;
  };
  const Case cases[] = {
      {"a drag to the right", 0.30, 0.70, true},
      {"a drag to the left", 0.75, 0.40, true},
      {"a wobble of a click", 0.50, 0.50 + 5.0 / 1100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dock d(fourBars());  // 9300 ms long
    auto* slider = d.find<PositionSlider>("position");
    const double length = 9300;
    const double tolerance = length * 0.03;
    d.run.play();
    playTo(d.run, 1000);
    const auto at = [&](double share) { return QPointF(slider->width() * share, slider->height() / 2.0); };
    const double low = std::min(c.from, c.to), high = std::max(c.from, c.to);
    // The strip is trimmed by 2 % at both ends to keep clear of the span's edges. The count before
    // the drag is the baseline, as the slider may have warm pixels of its own.
    const int warmBefore = warmPixels(*slider, low + 0.02, high - 0.02);

    mouse(slider, QEvent::MouseButtonPress, at(c.from), Qt::LeftButton);
    EXPECT_FALSE(d.run.playing()) << "grabbed";
    mouse(slider, QEvent::MouseMove, at((c.from + c.to) / 2), Qt::LeftButton);
    mouse(slider, QEvent::MouseMove, at(c.to), Qt::LeftButton);
    EXPECT_EQ(slider->span().has_value(), c.span);
    if (c.span) {
      // The span keeps the order of the drag: first is where it was grabbed, second where the
      // mouse is now. The drag to the left gives about 6975 and then 3720, so a reader of the span
      // must not take it as sorted.
      EXPECT_NEAR(slider->span()->first, length * c.from, tolerance);
      EXPECT_NEAR(slider->span()->second, length * c.to, tolerance);
      EXPECT_GT(warmPixels(*slider, low + 0.02, high - 0.02), warmBefore + 100) << "shaded gold while held";
    }
    mouse(slider, QEvent::MouseButtonRelease, at(c.to), Qt::NoButton);
    EXPECT_FALSE(slider->span());
    EXPECT_TRUE(d.run.playing()) << "let go, it plays on";
    ASSERT_TRUE(d.run.countIn());
    if (c.span) {
      ASSERT_EQ(d.spans.size(), 1u);
      EXPECT_NEAR(d.spans[0].first, length * c.from, tolerance);
      EXPECT_NEAR(d.spans[0].second, length * c.to, tolerance);
      // The playhead is back where it was: the loop the span makes decides where it plays.
      EXPECT_DOUBLE_EQ(d.run.countIn()->endMs, 1000);
      EXPECT_LE(warmPixels(*slider, low + 0.02, high - 0.02), warmBefore);
    } else {
      EXPECT_TRUE(d.spans.empty());
      EXPECT_NEAR(d.run.countIn()->endMs, length * c.from, tolerance) << "jumped where it was clicked";
    }
  }
}

TEST(TransportDock, TheHandleStillScrubsWhereverItIsDragged) {
  Dock d(fourBars());
  auto* slider = d.find<PositionSlider>("position");
  d.run.seek(4650);  // the handle half way
  // The empty frame brings the slider's handle to the new position. Without it the press below
  // could land on bare track, where a drag marks a span instead of scrubbing.
  d.run.advance(std::chrono::milliseconds(0));
  const QPointF handle(slider->width() / 2.0, slider->height() / 2.0);
  mouse(slider, QEvent::MouseButtonPress, handle, Qt::LeftButton);
  mouse(slider, QEvent::MouseMove, handle + QPointF(slider->width() * 0.25, 0), Qt::LeftButton);
  EXPECT_FALSE(slider->span());
  // From half way plus a quarter of the width: 4650 + 2325 is 6975 ms.
  EXPECT_NEAR(d.run.positionMs(), 9300 * 0.75, 9300 * 0.03);
  mouse(slider, QEvent::MouseButtonRelease, handle + QPointF(slider->width() * 0.25, 0), Qt::NoButton);
  EXPECT_TRUE(d.spans.empty());
  EXPECT_NEAR(d.run.positionMs(), 9300 * 0.75, 9300 * 0.03);
}

}  // namespace
}  // namespace kestrum
