/*
 * Checks the JSON text that practice settings are kept as: a speed, a loop and a lane of timed
 * chords. One test pins the encoded text to the character and reads it back; the other feeds
 * hand-written text to the parser. The parser refuses on two levels: text that is no JSON object
 * gives no settings at all, while an odd member inside an object is adjusted or left out on its
 * own.
 */
#include "core/data/song_practice.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(SongPractice, ComesBackAsItWasKept) {
  SongPractice practice;
  practice.speed = 0.75;
  practice.loop = LoopBars{2, 5};
  practice.lane = {{*blockNamed("G"), 2000}, {*blockNamed("C"), 400}};
  const std::string text = encodeSongPractice(practice);
  EXPECT_EQ(text, R"({"speed":0.75,"loop":{"from":2,"to":5},"lane":[{"chord":"G","ms":2000},{"chord":"C","ms":400}]})");
  EXPECT_EQ(parseSongPractice(text), practice);
  EXPECT_EQ(parseSongPractice(encodeSongPractice({})), SongPractice{}) << "full speed, no loop, no lane";
}

TEST(SongPractice, OddValuesKeepTheirDefaults) {
  struct Case {
    const char* text;
    double speed;
    std::optional<LoopBars> loop;
    std::size_t laneChords;
  };
  // A loop with one bad end is dropped whole, while equal ends are allowed. In the mixed lane G
  // and the untimed Am are the two that count.
  const Case cases[] = {
      {R"({"speed":0.7})", 0.7, {}, 0},           // a speed kept at tenths
      {R"({"speed":0.73})", 0.75, {}, 0},         // brought to a step
      {R"({"speed":0.1})", 0.5, {}, 0},           // within 50 … 100 %
      {R"({"speed":3})", 1.0, {}, 0},
      {R"({"speed":"fast"})", 1.0, {}, 0},
      {R"({"loop":{"from":3,"to":3}})", 1.0, LoopBars{3, 3}, 0},
      {R"({"loop":{"from":4,"to":3}})", 1.0, {}, 0},
      {R"({"loop":{"from":-1,"to":3}})", 1.0, {}, 0},
      {R"({"loop":{"from":1.5,"to":3}})", 1.0, {}, 0},
      {R"({"loop":{"from":1}})", 1.0, {}, 0},
      {R"({"loop":[1,2]})", 1.0, {}, 0},
      {R"({"lane":[{"chord":"G","ms":2000},{"chord":"No such chord","ms":2000},7,{"ms":100},{"chord":"Am"}]})", 1.0, {}, 2},
      {R"({"lane":"G C"})", 1.0, {}, 0},
  };
  for (const Case& c : cases) {
    const std::optional<SongPractice> practice = parseSongPractice(c.text);
    ASSERT_TRUE(practice) << c.text;
    EXPECT_DOUBLE_EQ(practice->speed, c.speed) << c.text;
    EXPECT_EQ(practice->loop, c.loop) << c.text;
    EXPECT_EQ(practice->lane.size(), c.laneChords) << c.text;
  }
  // Lengths are pulled into range, not refused: 50 ms becomes the shortest, 1e9 the longest, and
  // D, without ms, gets kDroppedChordMs.
  const SongPractice durations = *parseSongPractice(R"({"lane":[{"chord":"G","ms":50},{"chord":"C","ms":1e9},{"chord":"D"}]})");
  EXPECT_EQ(durations.lane[0].durationMs, kShortestLaneChordMs);
  EXPECT_EQ(durations.lane[1].durationMs, kLongestLaneChordMs);
  EXPECT_EQ(durations.lane[2].durationMs, kDroppedChordMs);
  for (const char* text : {"", "[]", "7", "{", "null"}) EXPECT_FALSE(parseSongPractice(text)) << text;
}

}  // namespace
}  // namespace kestrum
