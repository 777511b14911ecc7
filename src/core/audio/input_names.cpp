/*
 * Sorts inputs by words in their names; each later kind excludes the earlier ones, so exactly one
 * holds.
 */
#include "core/audio/input_names.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kestrum {

namespace {

// Only the name is lowered, so word must be lower case; unsigned char keeps tolower defined for
// non-ASCII bytes.
bool says(std::string_view name, std::string_view word) {
  std::string text(name);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text.find(word) != std::string::npos;
}

}  // namespace

bool isRocksmithCable(std::string_view name) {
  return says(name, "rocksmith") || says(name, "real tone") || says(name, "guitar adapter");
}

bool isIrig(std::string_view name) { return !isRocksmithCable(name) && says(name, "irig"); }

bool isRoomMic(std::string_view name) { return !isRocksmithCable(name) && !isIrig(name); }

}  // namespace kestrum
