#include "host/wasapi/windows_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace kestrum::wasapi {

namespace {

// A window program's standard streams lead nowhere until they are reopened on the console. Streams
// already redirected (to a file or a pipe) stay where they are.
void reopenOnConsole(FILE* stream, DWORD handle) {
  const HANDLE current = GetStdHandle(handle);
  if (current != nullptr && current != INVALID_HANDLE_VALUE && GetFileType(current) != FILE_TYPE_CHAR) return;
  if (std::freopen("CONOUT$", "w", stream)) return;
  // Reopening failed: share the descriptor of a stream that works.
  const int console = _fileno(stream == stdout ? stderr : stdout);
  if (console >= 0) _dup2(console, _fileno(stream));
}

}  // namespace

void attachParentConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!IsDebuggerPresent() || !AllocConsole()) return;
  }
  reopenOnConsole(stdout, STD_OUTPUT_HANDLE);
  reopenOnConsole(stderr, STD_ERROR_HANDLE);
  std::ios::sync_with_stdio();
}

}  // namespace kestrum::wasapi
