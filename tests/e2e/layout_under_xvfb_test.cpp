// The practice screen of the real application on a real X display (tests/e2e/under_xvfb.sh) at
// three window sizes: the stage takes the room the window gives, and every control stays in view.
// With KESTRUM_SHOTS set to a folder, each size's picture is saved there to be looked at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/kestrum_app.h"
#include "app/screens/practice_screen.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/practice/position_slider.h"
#include "app/widgets/stage/stage_view.h"

namespace kestrum {
namespace {

// The controls of the page that are shown but lie, even in part, outside the window.
QStringList cutOff(QWidget& window) {
  QStringList out;
  const QRect shown = window.rect();
  QList<QWidget*> controls;
  for (auto* button : window.findChildren<QAbstractButton*>()) controls << button;
  for (auto* slider : window.findChildren<QAbstractSlider*>())
    if (!qobject_cast<QScrollBar*>(slider)) controls << slider;
  for (QWidget* control : controls) {
    if (!control->isVisibleTo(&window)) continue;
    const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
    if (!shown.contains(at)) {
      out << QStringLiteral("%1 %2 at %3,%4 %5x%6")
                 .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName())
                 .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
    }
  }
  return out;
}

// Where each part of the page lies, to tell what took the room when a check fails.
std::string pageParts(QWidget& window) {
  QStringList parts;
  if (auto* page = window.findChild<QWidget*>("practice-page"))
    for (auto* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->isVisible())
        parts << QStringLiteral("%1 %2: y %3 h %4 (min %5)")
                     .arg(QString::fromLatin1(child->metaObject()->className()), child->objectName())
                     .arg(child->y()).arg(child->height()).arg(child->minimumSizeHint().height());
  return parts.join(QStringLiteral("\n")).toStdString();
}

// The program's window at a size, showing the practice screen in the program's look.
struct ShownApp {
  QTemporaryDir dir;
  std::unique_ptr<KestrumApp> app;
  PracticeScreen* screen = nullptr;

  explicit ShownApp(QSize size) {
    loadFonts(QCoreApplication::applicationDirPath() + "/data/fonts");
    applyKestrumTheme(*qApp);
    SettingsStore::openIn(dir.path())->setInstrument(Instrument::guitar);
    app = std::make_unique<KestrumApp>(SettingsStore::openIn(dir.path()));
    app->resize(size);
    app->show();
    if (QTest::qWaitForWindowExposed(app.get())) screen = qobject_cast<PracticeScreen*>(app->screen());
  }
};

TEST(LayoutUnderXvfb, TheStageGrowsWithTheWindowAndEveryControlStaysInView) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_xvfb.sh";
  struct Case {
    QSize size;
    double stageShare;  // of the window's height, at least
  };
  for (const Case& c : {Case{{960, 600}, 0.35}, Case{{1280, 720}, 0.45}, Case{{1920, 1080}, 0.55}}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
    ShownApp shown(c.size);
    ASSERT_TRUE(shown.screen);
    QWidget& app = *shown.app;
    PracticeScreen* screen = shown.screen;
    QTest::qWait(200);  // the layout settles
    ASSERT_EQ(app.size(), c.size);
    screen->toggleLoop();  // the dock at its widest: the loop's FROM and TO steppers shown
    QTest::qWait(100);

    for (auto* area : screen->findChildren<QScrollArea*>()) {
      if (!area->widget() || area->widget()->objectName() != "practice-page") continue;
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "the page scrolls sideways";
      EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the page scrolls\n" << pageParts(app);
    }
    auto* stage = screen->findChild<StageView*>("staff");
    ASSERT_TRUE(stage);
    EXPECT_GE(stage->height(), c.stageShare * c.size.height()) << "stage " << stage->height() << " px high";
    EXPECT_GE(stage->metrics().noteRadius(), 11) << "discs stay legible";
    const QStringList off = cutOff(app);
    EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("\n")).toStdString();

    if (const QString shots = qEnvironmentVariable("KESTRUM_SHOTS"); !shots.isEmpty()) {
      QDir().mkpath(shots);
      app.grab().save(QDir(shots).filePath(QStringLiteral("practice-%1x%2.png").arg(c.size.width()).arg(c.size.height())));
    }
  }
}

// In lane mode the palette scrolls on its own: the lane, the stage and the controls stay in view.
TEST(LayoutUnderXvfb, InLaneModeThePaletteScrollsNotThePage) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_xvfb.sh";
  struct Case {
    QSize size;
    bool paletteScrolls;  // the window cannot hold the whole palette
  };
  for (const Case& c : {Case{{1280, 720}, true}, Case{{1920, 1080}, false}}) {
    const QSize size = c.size;
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    ShownApp shown(size);
    ASSERT_TRUE(shown.screen);
    QWidget& app = *shown.app;
    PracticeScreen* screen = shown.screen;
    screen->findChild<QAbstractButton*>("chords")->click();
    QTest::qWait(200);
    for (auto* area : screen->findChildren<QScrollArea*>()) {
      if (area->widget() && area->widget()->objectName() == "practice-page") {
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the page scrolls\n" << pageParts(app);
      }
    }
    auto* palette = screen->findChild<QScrollArea*>("chord-palette-scroll");
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->verticalScrollBar()->maximum() > 0, c.paletteScrolls);
    const QStringList off = cutOff(app);
    EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("\n")).toStdString();
    if (const QString shots = qEnvironmentVariable("KESTRUM_SHOTS"); !shots.isEmpty())
      app.grab().save(QDir(shots).filePath(QStringLiteral("lane-%1x%2.png").arg(size.width()).arg(size.height())));
  }
}

// Eight bars of 2400 ms, a note on each beat.
TabSong eightBars() {
  std::vector<TabNote> notes;
  std::vector<SongBar> bars;
  for (int bar = 0; bar < 8; ++bar) {
    bars.push_back({bar * 2400, (bar + 1) * 2400});
    for (int beat = 0; beat < 4; ++beat) notes.push_back({bar * 2400 + beat * 600, 2, 1, 300, 60, {}});
  }
  return TabSong("Eight bars", 100, std::move(notes), Instrument::guitar, std::move(bars));
}

// A loop over two bars deep in a song: two presses of B, or one drag across the stage, in a real
// window with real key and mouse events.
TEST(LoopsUnderXvfb, TwoBarsInTwoKeysOrOneDrag) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_xvfb.sh";
  ShownApp shown({1280, 720});
  ASSERT_TRUE(shown.screen);
  PracticeScreen& screen = *shown.screen;
  screen.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown.app.get()));
  screen.showSong(eightBars());
  screen.activeRun().seek(5 * 2400 + 700);  // in bar 6
  for (int press = 0; press < 2; ++press) QTest::keyClick(&screen, Qt::Key_B);
  EXPECT_EQ(screen.loopStartBar(), 5);
  EXPECT_EQ(screen.loopEndBar(), 6);
  EXPECT_EQ(screen.activeRun().loop(), (LoopRange{5 * 2400, 7 * 2400}));

  screen.toggleLoop();
  screen.activeRun().seek(2 * 2400);
  auto* stage = screen.findChild<StageView*>("staff");
  ASSERT_TRUE(stage);
  const StageMetrics& m = stage->metrics();
  const auto xAt = [&](double ms) {
    return static_cast<int>(m.playheadX() + (ms - screen.activeRun().positionMs()) * m.scrollSpeed / 1000);
  };
  const int y = static_cast<int>(m.stringY(3));
  const QPoint from(xAt(2 * 2400 + 300), y), to(xAt(3 * 2400 + 1200), y);
  ASSERT_LT(to.x(), stage->width());
  QTest::mousePress(stage, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 8; ++step) QTest::mouseMove(stage, from + (to - from) * step / 8);
  QTest::mouseRelease(stage, Qt::LeftButton, {}, to);
  EXPECT_EQ(screen.loopStartBar(), 2);
  EXPECT_EQ(screen.loopEndBar(), 3);
  EXPECT_EQ(screen.activeRun().loop(), (LoopRange{2 * 2400, 4 * 2400}));
}

// Runs xdotool on the display, then lets the program take what the X server sent it.
void xdotool(const QStringList& args) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(tool.waitForFinished(10000)) << args.join(' ').toStdString();
  EXPECT_EQ(tool.exitCode(), 0) << args.join(' ').toStdString() << ": " << tool.readAll().toStdString();
  QTest::qWait(40);
}

// Presses the left button at one point of a widget, moves to the other in steps and lets go, as a
// hand does, through the X server.
void dragThroughX(QWidget& widget, QPoint from, QPoint to) {
  const auto moveTo = [&](QPoint at) {
    const QPoint global = widget.mapToGlobal(at);
    xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
  };
  moveTo(from);
  xdotool({"mousedown", "1"});
  for (int step = 1; step <= 8; ++step) moveTo(from + (to - from) * step / 8);
  xdotool({"mouseup", "1"});
}

// The same two bars with what a player has: xdotool's keys and mouse through the X server, into
// the program's window. B twice; a drag across the stage; a drag along the position slider.
TEST(LoopsUnderXvfb, TwoBarsByXdotoolInTwoKeysOrOneDrag) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_xvfb.sh";
  ShownApp shown({1280, 720});
  ASSERT_TRUE(shown.screen);
  PracticeScreen& screen = *shown.screen;
  screen.showSong(eightBars());
  xdotool({"windowfocus", "--sync", QString::number(shown.app->winId())});
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown.app.get()));
  const auto expectLoop = [&](int first, int last) {
    EXPECT_EQ(screen.loopStartBar(), first);
    EXPECT_EQ(screen.loopEndBar(), last);
    EXPECT_EQ(screen.activeRun().loop(), (LoopRange{first * 2400, (last + 1) * 2400}));
  };

  screen.activeRun().seek(5 * 2400 + 700);  // in bar 6
  xdotool({"key", "b", "b"});
  {
    SCOPED_TRACE("B, B");
    expectLoop(5, 6);
  }

  screen.toggleLoop();
  screen.activeRun().seek(2 * 2400);
  QTest::qWait(50);
  auto* stage = screen.findChild<StageView*>("staff");
  ASSERT_TRUE(stage);
  const StageMetrics& m = stage->metrics();
  const auto xAt = [&](double ms) {
    return static_cast<int>(m.playheadX() + (ms - screen.activeRun().positionMs()) * m.scrollSpeed / 1000);
  };
  const int y = static_cast<int>(m.stringY(3));
  ASSERT_LT(xAt(3 * 2400 + 1200), stage->width());
  dragThroughX(*stage, {xAt(2 * 2400 + 300), y}, {xAt(3 * 2400 + 1200), y});
  {
    SCOPED_TRACE("across the stage");
    expectLoop(2, 3);
  }

  screen.toggleLoop();
  screen.activeRun().seek(0);
  auto* position = screen.findChild<PositionSlider*>("position");
  ASSERT_TRUE(position);
  // Without the loop's steppers the dock may take one row again: the slider moves and resizes.
  for (int settled = 0, width = -1; settled < 3; ++settled) {
    if (position->width() != width) settled = 0;
    width = position->width();
    QTest::qWait(50);
  }
  // Bar middles, as far from the bars' edges as the handle's width could shift them.
  const auto along = [&](double ms) {
    return QPoint(static_cast<int>(position->width() * ms / position->maximum()), position->height() / 2);
  };
  dragThroughX(*position, along(6 * 2400 + 1200), along(4 * 2400 + 1200));
  {
    SCOPED_TRACE("along the position slider, right to left");
    expectLoop(4, 6);
  }
}

}  // namespace
}  // namespace kestrum
