#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace kestrum {

// Runs the event loop until ready() holds or the time is up; says whether it holds. Unlike
// QTest::qWaitFor it never sleeps, which would hold up each of the web engine's many small steps.
template <class Ready>
bool waitFor(Ready ready, int timeoutMs = 60000) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;  // looks at the clock now and then when nothing else happens
  wake.start(50);
  while (!ready() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return ready();
}

}  // namespace kestrum
