// The real application on a real X display (tests/e2e/under_xvfb.sh): the warm-up played twice
// with Space, then the run summary card's Progress button shows the two runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/kestrum_app.h"
#include "app/screens/practice_screen.h"
#include "app/widgets/history/progress_view.h"
#include "app/widgets/practice/run_summary_card.h"

namespace kestrum {
namespace {

TEST(ProgressUnderXvfb, TheWarmUpPlayedTwiceShowsTwoPoints) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_xvfb.sh";
  QTemporaryDir dir;
  SettingsStore::openIn(dir.path())->setInstrument(Instrument::guitar);
  KestrumApp app(SettingsStore::openIn(dir.path()));
  app.resize(1280, 720);
  app.show();
  app.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
  auto* screen = qobject_cast<PracticeScreen*>(app.screen());
  ASSERT_TRUE(screen);
  auto* card = screen->findChild<RunSummaryCard*>("run-summary");

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    QTest::keyClick(screen, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->songRun().playing(); }, 3000));
    // The first note played: a run in which nothing is heard is not kept.
    const SongMoment& first = screen->songRun().timeline().moments().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->songRun().positionMs() >= first.timeMs; }, 10000));
    screen->songRun().pluck(first.notes.front().midi, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->shown(); }, 20000));
  }
  auto* progress = card->findChild<QAbstractButton*>("progress");
  ASSERT_TRUE(progress && progress->isVisible());
  QTest::mouseClick(progress, Qt::LeftButton);
  ProgressView* view = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    view = screen->findChild<ProgressView*>("progress-view");
    return view && view->isVisible() && QTest::qWaitForWindowExposed(view, 100);
  }, 5000));

  SharesChart* chart = view->shares();
  ASSERT_EQ(chart->lines().size(), 1u) << "one speed";
  ASSERT_EQ(chart->lines().begin()->second.size(), 2u) << "two runs";
  // Both points are on the screen: the window's own pixels show the dots in the line's colour.
  const QImage shown = view->grab().toImage();
  const QPoint offset = chart->mapTo(view, QPoint(0, 0));
  for (std::size_t i : {0u, 1u}) {
    const QPoint at = chart->pointAt(i).toPoint() + offset;
    int dotPixels = 0;
    for (int y = at.y() - 2; y <= at.y() + 2; ++y)
      for (int x = at.x() - 2; x <= at.x() + 2; ++x)
        if (shown.pixelColor(x, y) == SharesChart::colorFor(100)) ++dotPixels;
    EXPECT_GE(dotPixels, 15) << "point " << i;
  }

  // The window manager's close button on the main window still closes it, progress and all.
  QProcess close;
  close.start(KESTRUM_CLOSE_WINDOW, {QString::number(app.winId())});
  ASSERT_TRUE(close.waitForFinished(5000));
  ASSERT_EQ(close.exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !app.isVisible(); }, 5000)) << "the close request was ignored";
}

}  // namespace
}  // namespace kestrum
