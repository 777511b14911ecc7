/*
 * Runs three name predicates over one table of device names, expecting exactly one to hold for
 * each.
 */
#include "core/audio/input_names.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(InputNames, NamesTellTheKindOfDevice) {
  struct Case {
    const char* name;
    bool cable, irig, mic;
  };
  // Upper case still matches, a name holding both Rocksmith and iRig counts as the cable only, and
  // an empty name falls to the room mic.
  const Case cases[] = {
      {"Rocksmith Guitar Adapter Mono", true, false, false},
      {"ROCKSMITH USB", true, false, false},
      {"Real Tone Cable", true, false, false},
      {"USB guitar adapter", true, false, false},
      {"iRig HD 2", false, true, false},
      {"Rocksmith iRig bundle", true, false, false},
      {"Built-in Microphone", false, false, true},
      {"", false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRocksmithCable(c.name), c.cable) << c.name;
    EXPECT_EQ(isIrig(c.name), c.irig) << c.name;
    EXPECT_EQ(isRoomMic(c.name), c.mic) << c.name;
  }
}

}  // namespace
}  // namespace kestrum
