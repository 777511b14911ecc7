// kestrum: the program. Opens the window on the application module and serves the guitar channels.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include "app/kestrum_app.h"
#include "app/theme/kestrum_theme.h"
#include "host/main_window.h"

namespace {

// Qt WebEngine has to be prepared before the application object exists: the contexts it renders
// with are shared, and the reader page's URL scheme must be known.
void prepareWebEngine() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

}  // namespace

int main(int argc, char** argv) {
  prepareWebEngine();
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kestrum"));

  kestrum::loadFonts(QCoreApplication::applicationDirPath() + "/data/fonts");
  kestrum::applyKestrumTheme(qapp);

  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();  // the program path
  kestrum::MainWindow window(kestrum::startKestrum(arguments));
  window.showWhenReady();
  return qapp.exec();
}
