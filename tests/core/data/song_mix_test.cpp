/*
 * Encodes a SongMix, compares the exact JSON and reads it back, then gives parseSongMix odd and
 * damaged text.
 */
#include "core/data/song_mix.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(SongMix, IsWrittenAndReadBackAndReadLeniently) {
  const SongMix mix{0.6, 0.25, 0.5, {{}, {0.5, true}, {1, false, true}}};
  EXPECT_EQ(encodeSongMix(mix), R"({"band":0.6,"guide":0.25,"metronome":0.5,"tracks":[)"
                                R"({"volume":1.0,"muted":false,"solo":false},{"volume":0.5,"muted":true,"solo":false},)"
                                R"({"volume":1.0,"muted":false,"solo":true}]})");
  EXPECT_EQ(parseSongMix(encodeSongMix(mix)), mix);
  struct Case {
    const char* text;
    std::optional<SongMix> mix;
  };
  // Text that is not a JSON object gives nullopt, while an empty object gives the defaults. In the
  // long case the 5 still takes its place as a default track, so the solo track stays third and
  // does not slide onto another track's index.
  for (const Case& c : std::vector<Case>{
           {"{}", SongMix{}},
           {"not json", std::nullopt},
           {"[1]", std::nullopt},
           // Odd values keep their defaults; volumes out of range are brought into it.
           {R"({"band":7,"guide":-1,"metronome":"x","tracks":[{"volume":2,"muted":1},5,{"solo":true}]})",
            SongMix{1.0, 0.0, 1.0, {{1.0}, {}, {1, false, true}}}},
           {R"({"tracks":{"volume":0.5}})", SongMix{}},
       }) {
    EXPECT_EQ(parseSongMix(c.text), c.mix) << c.text;
  }
}

}  // namespace
}  // namespace kestrum
