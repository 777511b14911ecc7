#pragma once

#include <QString>

namespace kestrum {

// The program's data (fonts, the reader page): the folder "data" beside the program in a build, or
// share/kestrum beside the program's bin folder once installed.
QString dataFolder();

}  // namespace kestrum
