// kestrum: the program. Opens the window on the application module and serves the guitar channels.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

#include "app/kestrum_app.h"
#include "app/theme/kestrum_theme.h"
#include "host/guitar_monitor_channels.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#ifdef KESTRUM_PIPEWIRE
#include "host/pipewire_audio.h"
#endif
#ifdef _WIN32
#include "host/wasapi/wasapi_audio.h"
#include "host/wasapi/windows_console.h"
#endif
#include "platform/data_folder.h"
#include "platform/hidden_web_page.h"
#include "platform/messenger.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  kestrum::wasapi::attachParentConsole();
#endif
  // Qt WebEngine's URL scheme and shared contexts must be set before the application object exists.
  kestrum::prepareWebEngine();
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kestrum"));
  // A second start (a double click, the desktop's launcher again) brings the running window forward.
  kestrum::SingleInstance instance(
      kestrum::instanceName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
  if (!instance.claim()) {
    std::fprintf(stderr, "Kestrum is already open: its window was brought to the front.\n");
    return 0;
  }

  kestrum::loadFonts(kestrum::dataFolder() + "/fonts");
  kestrum::applyKestrumTheme(qapp);

  kestrum::MonitorControls monitorControls;
  kestrum::MonitorHeart monitorHeart(monitorControls);
#ifdef KESTRUM_PIPEWIRE
  // The guitar's low-latency path; without a PipeWire server "start" answers ok false and the ear
  // takes the shared path.
  kestrum::PipeWireAudio exclusiveAudio(monitorHeart);
#elif defined(_WIN32)
  // The guitar cable in WASAPI exclusive mode; without one "start" answers ok false.
  kestrum::wasapi::WasapiAudio exclusiveAudio(monitorHeart);
#else
  kestrum::NoExclusiveAudio exclusiveAudio;
#endif
  kestrum::GuitarMonitorChannels monitor(kestrum::Messenger::process(), exclusiveAudio, monitorControls);
  monitor.deliverFrom(monitorHeart);

  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();  // the program path
  // Declared after the monitor, the window goes first: the screens stop listening, then the
  // monitor's channels close.
  kestrum::MainWindow window(kestrum::startKestrum(arguments));
  instance.onAsked([&window] { window.bringToFront(); });
  window.showWhenReady();
  return qapp.exec();
}
