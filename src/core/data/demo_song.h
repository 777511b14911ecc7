#pragma once

#include "core/models/tab_song.h"

namespace kestrum {

// The built-in warm-up of each instrument; every call returns the same object.
const TabSong& warmUpFor(Instrument instrument);

}  // namespace kestrum
