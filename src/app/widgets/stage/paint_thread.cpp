/*
 * Hands a paint callback to the global thread pool, or calls it in place.
 */
#include "app/widgets/stage/paint_thread.h"

#include <QSemaphore>
#include <QThreadPool>

namespace kestrum {

void runPaint(StagePaintThread thread, const std::function<void()>& paint) {
  if (thread == StagePaintThread::pool) {
    QSemaphore done;
    const bool started = QThreadPool::globalInstance()->tryStart([&] {
      paint();
      done.release();
    });
    if (started) {
      // The pool's lambda refers to paint and done in this frame, so returning before the release
      // would leave it with dangling references.
      done.acquire();
      return;
    }
  }
  paint();
}

}  // namespace kestrum
