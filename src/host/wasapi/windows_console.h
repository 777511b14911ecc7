#pragma once

namespace kestrum::wasapi {

// Started from a command prompt, the program writes to it; started from a debugger without one, it opens
// a console of its own; started from the desktop, it has none.
void attachParentConsole();

}  // namespace kestrum::wasapi
