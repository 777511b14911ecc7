#pragma once

#include <functional>

namespace kestrum {

// Where a layer is painted. On the GUI thread, Qt's raster engine splits every large fill across
// its global thread pool and waits for the pieces; on a thread of that pool it keeps each fill on
// its own thread. The caller blocks until the painting is done either way, so whatever the
// painting reads cannot change under it.
enum class StagePaintThread { gui, pool };

// Runs `paint` on the chosen thread and returns once it has finished. Falls back to the calling
// thread when the pool has no thread to spare.
void runPaint(StagePaintThread thread, const std::function<void()>& paint);

}  // namespace kestrum
