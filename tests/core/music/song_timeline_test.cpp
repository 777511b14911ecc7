/*
 * Checks how a song's notes are grouped into moments, one for each distinct start time in
 * ascending order, and what is worked out from them: the count-in, the nearest moment to a time,
 * the typical shortest gap, and the names of chords and barres. Lookups take a time in song ms
 * along with the speed, since their reach is measured in real time.
 */
#include <gtest/gtest.h>

#include "core/data/demo_song.h"
#include "core/music/song_timeline.h"

namespace kestrum {
namespace {

// All notes share one string and pitch, so only the times matter. They may be unsorted or
// repeated.
TabSong at(std::vector<int> times) {
  std::vector<TabNote> notes;
  for (int t : times) notes.push_back({t, 1, 0, 100, 64, {}});
  return TabSong("t", 100, std::move(notes), Instrument::guitar);
}

TEST(SongTimeline, GroupsNotesIntoMomentsInTimeOrder) {
  SongTimeline timeline(warmUpFor(Instrument::guitar));
  ASSERT_EQ(timeline.moments().size(), 7u);
  const SongMoment& last = timeline.moments().back();
  EXPECT_EQ(last.timeMs, 3600);
  ASSERT_EQ(last.notes.size(), 2u);
  EXPECT_EQ(last.notes[0].string, 4) << "song order kept inside a moment";
  EXPECT_EQ(timeline.countInMs(), 2400);
  // The rest position lies one count-in before zero, so the run reaches 0 when the count-in is
  // over.
  EXPECT_EQ(timeline.restMs(), -2400);
  EXPECT_EQ(timeline.longestNoteMs(), 500);

  SongTimeline shuffled(at({1200, 0, 1200, 600}));
  ASSERT_EQ(shuffled.moments().size(), 3u);
  EXPECT_EQ(shuffled.moments()[1].timeMs, 600);
  EXPECT_EQ(shuffled.moments()[2].notes.size(), 2u);
}

TEST(SongTimeline, EmptySong) {
  SongTimeline timeline(TabSong("e", 90, std::vector<TabNote>{}, Instrument::bass));
  EXPECT_TRUE(timeline.moments().empty());
  EXPECT_EQ(timeline.firstNoteMs(), 0);
  // Four beats at 90 a minute are 2666.7 ms, rounded to 2667. The count-in depends on the tempo,
  // so a song without notes has one too.
  EXPECT_EQ(timeline.countInMs(), 2667);
  EXPECT_EQ(timeline.restMs(), -2667);
  EXPECT_EQ(timeline.longestNoteMs(), 0);
  EXPECT_FALSE(timeline.momentNear(0, 1.0));
  EXPECT_FALSE(timeline.tightGapMs());
}

TEST(SongTimeline, MomentNearPrefersTheLaterOnTies) {
  // 1100 is equally far from both moments and goes to 1200. The reach is 250 real ms: 1450 still
  // finds 1200 and 1460 does not. At half speed this shrinks to 125 song ms, so 1320, 120 away, is
  // found and 1400 is not.
  SongTimeline timeline(at({1000, 1200}));
  const struct {
    double timeMs, speed;
    std::optional<int> expected;
  } cases[] = {
      {1100, 1.0, 1200}, {1040, 1.0, 1000}, {1450, 1.0, 1200}, {1460, 1.0, std::nullopt},
      {750, 1.0, 1000},  {1400, 0.5, std::nullopt}, {1320, 0.5, 1200},
  };
  for (const auto& c : cases) {
    // Null when no moment is within reach, so it has to be tested before use.
    const SongMoment* m = timeline.momentNear(c.timeMs, c.speed);
    EXPECT_EQ(m ? std::optional<int>(m->timeMs) : std::nullopt, c.expected) << c.timeMs;
  }
}

TEST(SongTimeline, TightGapIgnoresRareShortGaps) {
  // One moment has no gap to measure.
  EXPECT_FALSE(SongTimeline(at({0})).tightGapMs());
  EXPECT_EQ(SongTimeline(at({0, 100})).tightGapMs(), 100);
  // With the 19 steps of 500 this makes 20 gaps, of which the single 30 is 5 % and is passed over.
  // Taking one step away leaves 19 gaps, where the same 30 is a little over 5 % and sets the
  // result.
  std::vector<int> times = {0, 30};  // one grace-note gap among twenty
  for (int i = 1; i <= 19; ++i) times.push_back(30 + 500 * i);
  EXPECT_EQ(SongTimeline(at(times)).tightGapMs(), 500);
  times.pop_back();  // nineteen gaps: the shortest one counts
  EXPECT_EQ(SongTimeline(at(times)).tightGapMs(), 30);
}

TEST(SongTimeline, NamesChordsAndBarres) {
  SongTimeline timeline(warmUpFor(Instrument::guitar));
  EXPECT_FALSE(timeline.moments().front().chordName);
  std::vector<TabNote> barre = {{0, 1, 5, 100, 69, FrettingFinger::indexFinger},
                                {0, 2, 5, 100, 64, FrettingFinger::indexFinger},
                                {0, 3, 6, 100, 61, FrettingFinger::middle},
                                {0, 4, 7, 100, 57, FrettingFinger::ring},
                                {0, 5, 7, 100, 52, FrettingFinger::pinky},
                                {0, 6, 5, 100, 45, FrettingFinger::indexFinger}};
  SongTimeline chord(TabSong("a", 100, barre, Instrument::guitar));
  const SongMoment& m = chord.moments().front();
  EXPECT_EQ(m.chordName, "A");
  ASSERT_TRUE(m.barre);
  // The index finger is on fret 5 at strings 1, 2 and 6. The barre spans from the first to the
  // last of these, although strings 3 to 5 in between are held higher up by other fingers.
  EXPECT_EQ(m.barre->firstString, 1);
  EXPECT_EQ(m.barre->lastString, 6);
}

TEST(SongTimeline, NamesChordsFromTheNotesThatSound) {
  NoteTechniques muted;
  muted.set(Technique::dead);
  // E major's grip with its G string muted: no third sounds, so it is a power chord.
  const std::vector<TabNote> grip = {{0, 1, 0, 100, 64}, {0, 2, 0, 100, 59},
                                     {0, 3, 1, 100, 56, std::nullopt, muted}, {0, 4, 2, 100, 52},
                                     {0, 5, 2, 100, 47}, {0, 6, 0, 100, 40}};
  EXPECT_EQ(SongTimeline(TabSong("a", 100, grip, Instrument::guitar)).moments().front().chordName, "E5");
  std::vector<TabNote> allMuted = grip;
  // With no sounding note there is nothing to name, so the result is empty rather than the name of
  // the grip.
  for (TabNote& n : allMuted) n.techniques = muted;
  EXPECT_EQ(SongTimeline(TabSong("a", 100, allMuted, Instrument::guitar)).moments().front().chordName,
            std::nullopt);
}

}  // namespace
}  // namespace kestrum
