// Test entry for the web engine: the page scheme is registered before the one QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/hidden_web_page.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kestrum::prepareWebEngine();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
