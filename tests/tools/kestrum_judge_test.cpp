/*
 * Checks how a score given as JSON becomes a TabSong, and how judgeTake marks a sounding take
 * against such a song. The take tests know both sides: one list of notes is the score, another
 * list of onsets is rendered as the playing, and the marks must match the differences put between
 * them. Most results are read through linesOf, which gives one JSON value per moment and the
 * totals last; the sampled test reads the JudgedTake directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "judge_take.h"
#include "core/data/demo_song.h"
#include "support/pluck_synth.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

// The list is out of time order, and just one note gives string and fret, which are optional. Two
// notes share 1500 ms; the one on string 3 must come second overall, ahead of the 52.
TEST(JudgeScore, ReadsNotesIntoMoments) {
  const TabSong song = parseJudgeScore(R"({"instrument": "bass", "bpm": 90, "notes": [
      {"timeMs": 1500, "durationMs": 400, "midi": 45, "string": 3, "fret": 0},
      {"timeMs": 1000, "durationMs": 400, "midi": 40},
      {"timeMs": 1500, "durationMs": 400, "midi": 52}]})");
  EXPECT_EQ(song.instrument, Instrument::bass);
  EXPECT_EQ(song.bpm, 90);
  ASSERT_EQ(song.notes().size(), 3u);
  EXPECT_EQ(song.notes()[0].midi, 40) << "in time order";
  EXPECT_EQ(song.notes()[1].string, 3);
}

TEST(JudgeScore, RefusesWhatItCannotJudge) {
  // Each text is paired with a part of the message it must give. Messages count notes from 1, midi
  // 200 is beyond MIDI's top note 127, and string 5 is refused in a score for a bass.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not JSON"},
      {"[1, 2]", "not a JSON object"},
      {R"({"bpm": 90, "notes": []})", "\"instrument\""},
      {R"({"instrument": "banjo", "bpm": 90, "notes": []})", "\"guitar\" or \"bass\""},
      {R"({"instrument": "guitar", "bpm": 0, "notes": []})", "\"bpm\""},
      {R"({"instrument": "guitar", "bpm": "fast", "notes": []})", "\"bpm\" is not a number"},
      {R"({"instrument": "guitar", "bpm": 90, "notes": {}})", "not a list"},
      {R"({"instrument": "guitar", "bpm": 90, "notes": [{"timeMs": 0, "midi": 40}]})", "note 1 has no \"durationMs\""},
      {R"({"instrument": "guitar", "bpm": 90, "notes": [{"timeMs": -5, "durationMs": 1, "midi": 40}]})", "\"timeMs\""},
      {R"({"instrument": "guitar", "bpm": 90, "notes": [{"timeMs": 1.5, "durationMs": 1, "midi": 40}]})", "whole number"},
      {R"({"instrument": "guitar", "bpm": 90, "notes": [{"timeMs": 0, "durationMs": 1, "midi": 200}]})", "\"midi\""},
      {R"({"instrument": "bass", "bpm": 90, "notes": [{"timeMs": 0, "durationMs": 1, "midi": 40, "string": 5}]})", "\"string\""},
  };
  for (const auto& [text, message] : cases) {
    try {
      parseJudgeScore(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const JudgeScoreError& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(message)) << text;
    }
  }
}

// Each line has to be a whole JSON value by itself, or parse throws and the test fails.
std::vector<nlohmann::json> linesOf(const JudgedTake& take) {
  std::ostringstream out;
  writeJudgeLines(take, out);
  std::istringstream in(out.str());
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Four notes played into the input 30 ms late, the third one a fifth off, and one moment not
// played at all.
TEST(JudgeTake, JudgesATakeAsTheRunDoes) {
  const std::vector<int> score = {45, 52, 57, 55, 50};
  std::vector<TabNote> notes;
  std::vector<StringPluck> played;
  for (std::size_t i = 0; i < score.size(); ++i) {
    const int ms = 1000 + 500 * static_cast<int>(i);
    notes.push_back(TabNote(ms, 1, 0, 400, score[i]));
    if (i == 4) continue;
    played.push_back({(ms + 30) / 1000.0, i == 2 ? 64 : score[i], 0.4, 0.4, {}, 0.0, 0.2});
  }
  // The sound goes on for a second after the last moment at 3.0 s, so the unplayed moment is
  // passed while input still arrives.
  SynthSettings settings;
  settings.seconds = 4.0;
  const std::vector<double> samples = renderPlucks(played, settings);
  const TabSong song("take", 120, notes, Instrument::guitar);

  // delayMs equals the lateness added to the onsets above: the first pluck sounds at 1.03 s for a
  // moment at 1.00 s.
  const auto lines = linesOf(judgeTake(song, 48000, samples, JudgeOptions{.delayMs = 30, .verdict = {}}));
  ASSERT_EQ(lines.size(), score.size() + 1);
  for (std::size_t i : {0u, 1u, 3u}) {
    EXPECT_EQ(lines[i]["mark"], "hit") << lines[i];
    EXPECT_EQ(lines[i]["heard"], score[i]) << lines[i];
    EXPECT_LT(std::abs(lines[i]["offsetMs"].get<double>()), 40) << lines[i];
    EXPECT_TRUE(lines[i]["strings"].is_null());
  }
  // The third moment asks for 57 and 64 is played, seven semitones higher. The line keeps the note
  // heard but has no offset, and the same pluck is the one stray in the totals.
  EXPECT_EQ(lines[2]["mark"], "miss") << lines[2];
  EXPECT_EQ(lines[2]["heard"], 64) << lines[2];
  EXPECT_TRUE(lines[2]["offsetMs"].is_null());
  EXPECT_EQ(lines[4]["mark"], "miss") << "swept: " << lines[4];
  EXPECT_TRUE(lines[4]["heard"].is_null());
  // Three on time and two missed account for the five moments; strays count plucks and stand
  // outside that sum.
  EXPECT_EQ(lines.back(), nlohmann::json::parse(R"({"onTime": 3, "early": 0, "late": 0, "missed": 2, "strays": 1})"));
}

// The ear's settings are taken by their names and reach the ear: one that makes everything too
// quiet to be an attack leaves every moment missed. A verdict's name or a bad value is no setting.
TEST(JudgeTake, TakesTheEarsSettingsByName) {
  // Refused settings must leave the options untouched, which is why emptiness is checked before
  // the two good ones are added.
  JudgeOptions options;
  for (const char* refused : {"leads=0.5", "onsets.nothing=1", "onsets.memoryMs=", "onsets.memoryMs=abc", "onsets.memoryMs"}) {
    EXPECT_FALSE(setDetectorParam(options, refused)) << refused;
  }
  EXPECT_TRUE(options.detector.empty());
  ASSERT_TRUE(setDetectorParam(options, "reading.restrikeHops=12"));
  ASSERT_TRUE(setDetectorParam(options, "onsets.quietest=1"));
  ASSERT_EQ(options.detector.size(), 2u);

  const std::vector<StringPluck> played = {{1.0, 45, 0.4, 0.4, {}, 0.0, 0.2}, {1.5, 52, 0.4, 0.4, {}, 0.0, 0.2}};
  SynthSettings settings;
  settings.seconds = 2.5;
  const std::vector<double> samples = renderPlucks(played, settings);
  const TabSong song("take", 120, {TabNote(1000, 1, 0, 400, 45), TabNote(1500, 1, 0, 400, 52)}, Instrument::guitar);
  // The same samples are judged twice. The default run proves that the take can be heard as it is,
  // so the two misses in the second run come from the settings.
  EXPECT_EQ(linesOf(judgeTake(song, 48000, samples, JudgeOptions{})).back()["onTime"], 2);
  EXPECT_EQ(linesOf(judgeTake(song, 48000, samples, options)).back()["missed"], 2);
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// The warm-ups played on time on sampled guitars and a bass of both SoundFonts the ear may be
// tuned on, judged as the practice run judges them: all on time, no wrong or extra note.
TEST(JudgeTake, SampledWarmUpsPlayedOnTimeAreAllOnTime) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  for (const char* font : {"timgm6mb", "csound"}) {
    for (int program : {24, 25, 27, 30, 33}) {
      const SampledSound sound{font, program};
      const Instrument instrument = sound.instrument();
      std::vector<TabNote> notes;
      std::vector<std::pair<double, int>> onsets;
      // Each note is copied, then moved a second later, so nothing is played in the first second.
      // The onsets are taken from the moved time, which keeps score and playing in step.
      for (TabNote note : warmUpFor(instrument).notes()) {
        note.timeMs += 1000;
        onsets.emplace_back(note.timeMs / 1000.0, note.midi);
        notes.push_back(note);
      }
      const PlayedCase take = renderSampled(timedScore("warm-up", instrument, onsets, 0.45), sound);
      const JudgedTake judged = judgeTake(TabSong("warm-up", 100, notes, instrument), take.sampleRate, take.samples, {});
      const int moments = static_cast<int>(judged.moments.size());
      EXPECT_EQ(judged.totals.onTime, moments) << sound.name();
      EXPECT_EQ(judged.totals.strays, 0) << sound.name();
    }
  }
}

}  // namespace
}  // namespace kestrum
