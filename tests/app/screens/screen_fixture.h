#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "app/data/settings_store.h"
#include "host/guitar_monitor_channels.h"

namespace kestrum::testing {

inline QByteArray settingsFileOf(SettingsStore& store) {
  store.flush();
  QFile file(store.filePath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Shows a widget as an active window at the size of the program's window, so keys reach it.
inline bool showActive(QWidget& widget) {
  widget.resize(1280, 720);
  widget.show();
  widget.activateWindow();
  return QTest::qWaitForWindowActive(&widget);
}

// The host's channels without an exclusive path, for an ear on fake devices.
struct FakeHost {
  Messenger messenger;
  NoExclusiveAudio noExclusive;
  MonitorControls controls;
  GuitarMonitorChannels channels{messenger, noExclusive, controls};
};

}  // namespace kestrum::testing
