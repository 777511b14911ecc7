// The practice screen as a real window on an X server, driven by real X input (xdotool), as a
// player drives it: after the file dialog and the part chooser close, Space and L work at once,
// without a click on the window first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include "app/data/settings_store.h"
#include "app/import/track_chooser.h"
#include "app/screens/practice_screen.h"
#include "platform/hidden_web_page.h"
#include "wait_for.h"

namespace kestrum {
namespace {

void xdotool(const QStringList& arguments) { ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString(); }

template <class Widget>
Widget* shownWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* widget = qobject_cast<Widget*>(window); widget && widget->isVisible()) return widget;
  }
  return nullptr;
}

TEST(WindowFocus, KeysReachTheScreenAtOnceAfterTheFileDialogAndThePartChooser) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  PracticeScreen screen(*store);
  screen.resize(1280, 720);
  screen.show();
  ASSERT_TRUE(waitFor([&] { return screen.isVisible() && screen.windowHandle()->isExposed(); }, 10000));
  // With no window manager nothing activates a new window: the player's first click does.
  xdotool({"windowfocus", "--sync", QString::number(screen.winId())});
  ASSERT_TRUE(waitFor([&] { return screen.isActiveWindow(); }, 10000));

  auto* open = screen.findChild<QAbstractButton*>("open");
  const QPoint at = open->mapToGlobal(open->rect().center());
  xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  ASSERT_TRUE(waitFor([] { return shownWindow<QFileDialog>() && shownWindow<QFileDialog>()->isActiveWindow(); }, 10000));
  xdotool({"type", "--delay", "2", QString(KESTRUM_GP_SAMPLES) + "/alphatab/guitarpro5/serenade.gp5"});
  xdotool({"key", "Return"});

  ASSERT_TRUE(waitFor([] { return shownWindow<TrackChooser>() && shownWindow<TrackChooser>()->isActiveWindow(); }, 60000));
  xdotool({"key", "Return"});  // the part offered first: the guitar part with the most to play
  ASSERT_TRUE(waitFor([&] { return !screen.opening() && !shownWindow<TrackChooser>(); }, 10000));
  EXPECT_EQ(screen.songRun().timeline().song().title, "Serenade to a Dream \u2014 Rhythm");

  xdotool({"key", "space"});
  EXPECT_TRUE(waitFor([&] { return screen.songRun().playing(); }, 3000)) << "Space did not reach the screen";
  xdotool({"key", "l"});
  EXPECT_TRUE(waitFor([&] { return screen.songRun().loop().has_value(); }, 3000)) << "L did not reach the screen";
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  kestrum::prepareWebEngine();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
