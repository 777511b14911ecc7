/*
 * Checks how a file reader's JSON record becomes an ImportedScore, and how one of its tracks then
 * becomes a TabSong. The tests share one path: small helpers build a record around a valid note, a
 * case changes a key or two, fromJson reads it, and the result is compared field by field. A
 * record with an error or without a track list throws a PlayerError; below that level bad values
 * are rounded, replaced by defaults or dropped, so one odd entry does not cost the rest of the
 * song. Later tests follow bars, markers, tuning, techniques and the backing band through the same
 * path, several of them on into toSong.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/import/imported_score.h"
#include "core/models/player_error.h"

namespace kestrum {
namespace {

using nlohmann::json;

// The valid note that most cases vary. Its numbers agree with each other: string 3 is open at MIDI
// 55 in the standard tuning used further down, and fret 2 makes that 57.
const json kNote = {{"timeMs", 0}, {"durationMs", 500}, {"string", 3}, {"fret", 2}, {"midi", 57}};

// Takes the object by value, so kNote stays as it is and calls can be nested to change several
// keys.
json with(json object, const std::string& key, json value) {
  object[key] = std::move(value);
  return object;
}

json without(json object, const std::string& key) {
  object.erase(key);
  return object;
}

// The title "Song" and tempo 100 set here come back in the ToSong expectations, so changing them
// breaks that test.
json record(json tracks) { return {{"title", "Song"}, {"tempoBpm", 100}, {"tracks", std::move(tracks)}}; }

json trackOf(json notes) { return {{"name", "Lead"}, {"notes", std::move(notes)}}; }

// Returns the message of the PlayerError that fromJson throws, after checking that its kind is
// format. An empty result means that nothing was thrown; an exception of another type is not
// caught here and fails the test.
std::string failure(const json& r) {
  try {
    ImportedScore::fromJson(r);
  } catch (const PlayerError& error) {
    EXPECT_EQ(error.kind(), PlayerError::Kind::format);
    return error.what();
  }
  return "";
}

TEST(ImportedScore, RefusesRecordsWithoutATrackList) {
  const std::string noTracks = "The file reader did not return any tracks.";
  EXPECT_EQ(failure(json::object()), noTracks);
  EXPECT_EQ(failure({{"tracks", {{"notes", json::array()}}}}), noTracks);  // an object, no list
  EXPECT_EQ(failure(json::array()), noTracks);
  // An error in the record wins over the track list, whether that list is present and empty, as
  // here, or absent, as in the next check. A number is turned into text, 42 into "42", and a null
  // error counts as none. Without an error an empty track list is no failure.
  EXPECT_EQ(failure({{"error", "That file is damaged."}, {"tracks", json::array()}}),
            "That file is damaged.");
  EXPECT_EQ(failure({{"error", 42}}), "42");
  EXPECT_EQ(ImportedScore::fromJson({{"error", nullptr}, {"tracks", json::array()}}).tracks.size(), 0u);
}

TEST(ImportedScore, ReadsNotesLeniently) {
  struct Case {
    const char* what;
    json entry;
    std::optional<TabNote> note;
  };
  // The numbers in each TabNote are time, string, fret, duration and MIDI number, then the finger,
  // with {} for none. Fractions are rounded before the range is checked: finger 2.4 becomes 2, the
  // middle finger, but 4.5 becomes 5 and is left out. A bad finger costs only the finger, whereas
  // a missing, non-numeric or far too large value in one of the five numbers costs the whole note.
  // String and fret are not checked against an instrument, so string 9 and fret -3 pass.
  const std::vector<Case> cases = {
      {"plain", kNote, TabNote{0, 3, 2, 500, 57, {}}},
      {"finger on an open string", with(with(kNote, "fret", 0), "finger", 2), TabNote{0, 3, 0, 500, 57, {}}},
      {"finger rounds", with(kNote, "finger", 2.4), TabNote{0, 3, 2, 500, 57, FrettingFinger::middle}},
      {"finger 4.5 rounds away", with(kNote, "finger", 4.5), TabNote{0, 3, 2, 500, 57, {}}},
      {"finger 5", with(kNote, "finger", 5), TabNote{0, 3, 2, 500, 57, {}}},
      {"finger 0", with(kNote, "finger", 0), TabNote{0, 3, 2, 500, 57, {}}},
      {"finger text", with(kNote, "finger", "1"), TabNote{0, 3, 2, 500, 57, {}}},
      {"half rounds away from zero", with(kNote, "timeMs", 250.5), TabNote{251, 3, 2, 500, 57, {}}},
      {"negative half", with(kNote, "timeMs", -250.5), TabNote{-251, 3, 2, 500, 57, {}}},
      {"odd strings and frets stay", with(with(kNote, "string", 9), "fret", -3),
       TabNote{0, 9, -3, 500, 57, {}}},
      {"quoted number", with(kNote, "timeMs", "250"), std::nullopt},
      {"missing duration", without(kNote, "durationMs"), std::nullopt},
      {"midi null", with(kNote, "midi", nullptr), std::nullopt},
      {"fret true", with(kNote, "fret", true), std::nullopt},
      {"string as object", with(kNote, "string", json::object()), std::nullopt},
      {"time beyond any song", with(kNote, "timeMs", 1e300), std::nullopt},
      {"huge whole number", with(kNote, "durationMs", 9223372036854775807LL), std::nullopt},
      {"no object", json::array({0, 500, 3, 2, 57}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The second note keeps the track alive when the entry is refused, since a track without
    // readable notes is skipped. It sits on string 4 so that it does not compete with an entry on
    // string 3 at the same time.
    const ImportedScore score = ImportedScore::fromJson(record({trackOf({c.entry, with(kNote, "string", 4)})}));
    ASSERT_EQ(score.tracks.size(), 1u) << c.what;
    const std::vector<TabNote>& notes = score.tracks[0].notes;
    EXPECT_EQ(notes.size(), c.note ? 2u : 1u) << c.what;
    if (c.note) {
      // The entry is looked for at the front even when it reads as 251 ms and its companion as 0,
      // so this relies on the notes keeping the record's order.
      EXPECT_EQ(notes.front(), *c.note) << c.what;
    }
  }
}

TEST(ImportedScore, KeepsOneNotePerStringAtATime) {
  // Two voices meeting on a string, and an exact repeat: the first note on the string stays.
  const json notes = {kNote, with(kNote, "fret", 5), with(kNote, "string", 2), kNote, with(kNote, "timeMs", 500)};
  const ImportedScore score = ImportedScore::fromJson(record({trackOf(notes)}));
  ASSERT_EQ(score.tracks.size(), 1u);
  // Fret 5 and the repeat share both time 0 and string 3 with the first note, so they go. Only an
  // equal start time counts: the note at 500 stays, and ToSong below keeps one at 200 although the
  // 500 ms note before it on that string has not ended.
  EXPECT_EQ(score.tracks[0].notes, (std::vector<TabNote>{{0, 3, 2, 500, 57, {}}, {0, 2, 2, 500, 57, {}},
                                                         {500, 3, 2, 500, 57, {}}}));
}

TEST(ImportedScore, TrackDefaults) {
  struct Case {
    json track;
    std::string name;
    int strings;
    Instrument instrument;
  };
  const json notes = json::array({kNote});
  // Without a tuning the string count decides the instrument: 4 gives a bass, while 5, 6 and 7
  // give a guitar. The name has no say, as the last case shows: "4" is text, so the count falls
  // back to 6 and a track called Bass reads as a guitar. A count of 3.6 rounds to 4.
  const std::vector<Case> cases = {
      {{{"name", "  Lead \t"}, {"notes", notes}, {"strings", 4}}, "Lead", 4, Instrument::bass},
      {{{"name", "   "}, {"notes", notes}, {"strings", 5}}, "Guitar", 5, Instrument::guitar},
      {{{"name", 7}, {"notes", notes}, {"strings", 7}}, "Guitar", 7, Instrument::guitar},
      {{{"notes", notes}}, "Guitar", 6, Instrument::guitar},
      {{{"name", "Bass"}, {"notes", notes}, {"strings", 3.6}}, "Bass", 4, Instrument::bass},
      {{{"name", "Bass"}, {"notes", notes}, {"strings", "4"}}, "Bass", 6, Instrument::guitar},
  };
  for (const Case& c : cases) {
    const ImportedScore score = ImportedScore::fromJson(record({c.track}));
    ASSERT_EQ(score.tracks.size(), 1u) << c.track;
    // A lone generic name is renamed after its role.
    EXPECT_EQ(score.tracks[0].name, c.name == "Guitar" ? "Single notes" : c.name) << c.track;
    EXPECT_EQ(score.tracks[0].strings, c.strings) << c.track;
    EXPECT_EQ(score.tracks[0].instrument(), c.instrument) << c.track;
  }
}

TEST(ImportedScore, SkipsTracksWithoutNotes) {
  // Five ways to have no notes: an empty list, text in place of the list, a track that is a
  // number, a list with nothing readable in it, and no list at all. The last track is the one
  // left.
  const ImportedScore score = ImportedScore::fromJson(
      record({trackOf(json::array()), trackOf("notes"), 5, trackOf({json::object(), "x"}),
              json{{"name", "Lead"}}, trackOf({kNote})}));
  ASSERT_EQ(score.tracks.size(), 1u);
  EXPECT_EQ(ImportedScore::fromJson(record({trackOf(json::array())})).tracks.size(), 0u);
}

TEST(ImportedScore, TitleTempoAndBars) {
  struct Case {
    json title;
    json tempo;
    std::string readTitle;
    int tempoBpm;
  };
  // A tempo must still be positive after rounding: 89.6 gives 90, but 0.4 rounds to 0 and falls
  // back to 120, as do text, negative and huge values. A title that is no text reads as empty,
  // which lets toSong use its fallback.
  for (const Case& c : std::vector<Case>{{" Song ", 89.6, "Song", 90},
                                         {json(), 0, "", 120},
                                         {3, -90, "", 120},
                                         {"Song", "fast", "Song", 120},
                                         {"Song", 0.4, "Song", 120},
                                         {"Song", 1e12, "Song", 120}}) {
    json r = record({trackOf({kNote})});
    r["title"] = c.title;
    r["tempoBpm"] = c.tempo;
    const ImportedScore score = ImportedScore::fromJson(r);
    EXPECT_EQ(score.title, c.readTitle) << c.title;
    EXPECT_EQ(score.tempoBpm, c.tempoBpm) << c.tempo;
  }

  json r = record({trackOf({kNote})});
  // Bars that end where they start, end earlier or have no start are dropped. Beats that are 0,
  // missing or text become 4.
  r["bars"] = {{{"startMs", 0}, {"endMs", 2000}, {"beats", 3}},
               {{"startMs", 2000}, {"endMs", 2000}},
               {{"startMs", 2000}, {"endMs", 1000}},
               {{"startMs", 2000}, {"endMs", 4000.4}, {"beats", 0}},
               {{"startMs", 4000}, {"endMs", 6000}},
               {{"startMs", 6000}, {"endMs", 8000}, {"beats", "3"}},
               {{"endMs", 9000}},
               "bar"};
  // The end at 4000.4 is rounded to 4000 before bars are compared; otherwise the next bar,
  // starting at 4000, would count as overlapping and be lost.
  EXPECT_EQ(ImportedScore::fromJson(r).bars,
            (std::vector<SongBar>{{0, 2000, 3}, {2000, 4000, 4}, {4000, 6000, 4}, {6000, 8000, 4}}));
  // Out of order, as a record may list them: sorted, and a bar overlapping an earlier one dropped.
  r["bars"] = {{{"startMs", 4000}, {"endMs", 6000}},
               {{"startMs", 0}, {"endMs", 2000}},
               {{"startMs", 1000}, {"endMs", 3000}},
               {{"startMs", 2000}, {"endMs", 4000}},
               {{"startMs", 5000}, {"endMs", 5500}}};
  // Overlap is measured against the bars kept so far. Once sorted, 1000 to 3000 collides with 0 to
  // 2000 and goes, so 2000 to 4000 is compared with the end at 2000 and stays. The bar from 5000
  // to 5500 lies inside 4000 to 6000 and goes too.
  EXPECT_EQ(ImportedScore::fromJson(r).bars,
            (std::vector<SongBar>{{0, 2000, 4}, {2000, 4000, 4}, {4000, 6000, 4}}));
  r["bars"] = "none";
  EXPECT_TRUE(ImportedScore::fromJson(r).bars.empty());
}

TEST(ImportedScore, MarkersStayOnTheirBarsThroughTheBarsKept) {
  json r = record({trackOf({kNote})});
  // The record's bar 1 is empty and dropped, bar 3 comes first in time: the score's bars are
  // the record's 3, 0, 2.
  r["bars"] = {{{"startMs", 2000}, {"endMs", 4000}},
               {{"startMs", 4000}, {"endMs", 4000}},
               {{"startMs", 4000}, {"endMs", 6000}},
               {{"startMs", 0}, {"endMs", 2000}}};
  // A marker's bar is an index into the record's own list, so it has to be translated after bars
  // are dropped and sorted. Verse points at record bar 0, which starts at 2000 and ends up as
  // score bar 1. "Second" loses to Intro, which is listed earlier for the same bar; index 4 is
  // past the four bars.
  r["markers"] = {{{"name", " Verse "}, {"bar", 0}},
                  {{"name", "Dropped"}, {"bar", 1}},
                  {{"name", "Intro"}, {"bar", 3}},
                  {{"name", "Second"}, {"bar", 3}},
                  {{"name", "Chorus"}, {"bar", 2.0}},
                  {{"name", ""}, {"bar", 2}},
                  {{"name", "Beyond"}, {"bar", 4}},
                  {{"name", 7}, {"bar", 0}},
                  {{"name", "No bar"}},
                  "marker"};
  const ImportedScore score = ImportedScore::fromJson(r);
  // Markers come out in the order of the score's bars, not in the record's, with their names
  // trimmed.
  const std::vector<SongMarker> markers = {{"Intro", 0}, {"Verse", 1}, {"Chorus", 2}};
  EXPECT_EQ(score.markers, markers);
  EXPECT_EQ(score.toSong(score.tracks[0], "riff").markers, markers);
  r["markers"] = "none";
  EXPECT_TRUE(ImportedScore::fromJson(r).markers.empty());
}

TEST(ImportedScore, ToSong) {
  struct Case {
    std::string scoreTitle, trackName, fallback, songTitle;
  };
  // The base of the title is the score's title, or the fallback if that is empty. The track name
  // is added after a dash unless it is empty or equal to the base, so "riff" with "riff" does not
  // become a doubled title.
  for (const Case& c : std::vector<Case>{{"Song", "Song", "riff", "Song"},
                                         {"Song", "Bass", "riff", "Song \u2014 Bass"},
                                         {"", "Bass", "riff", "riff \u2014 Bass"},
                                         {"", "riff", "riff", "riff"},
                                         {"Song", "", "riff", "Song"}}) {
    ImportedScore score;
    score.title = c.scoreTitle;
    ImportedTrack track;
    track.name = c.trackName;
    EXPECT_EQ(score.toSong(track, c.fallback).title, c.songTitle);
  }

  json r = record({{{"name", "Bass"}, {"strings", 4}, {"notes", {kNote, with(kNote, "timeMs", 200)}}}});
  r["bars"] = {{{"startMs", 0}, {"endMs", 2400}}};
  const ImportedScore score = ImportedScore::fromJson(r);
  const TabSong song = score.toSong(score.tracks[0], "riff");
  EXPECT_EQ(song.title, "Song \u2014 Bass");
  EXPECT_EQ(song.bpm, 100);
  EXPECT_EQ(song.instrument, Instrument::bass);
  EXPECT_EQ(song.bars, score.bars);
  ASSERT_EQ(song.notes().size(), 2u);
  // Fingers are chosen on the way to the song: the score's note has none, and the song's copy gets
  // the index finger. Taking it off again must give back the score's note, which shows that
  // nothing else in the note changed.
  EXPECT_EQ(song.notes()[1].finger, FrettingFinger::indexFinger);
  EXPECT_EQ(song.notes()[1].withFinger(std::nullopt), score.tracks[0].notes[1]);
}

TEST(ImportedScore, TuningCapoAndWhichInstrument) {
  struct Case {
    const char* what;
    json extra;
    int strings;
    std::vector<int> tuning;
    int capo;
    Instrument instrument;
  };
  // Pitch counts as well as the number of strings once a tuning is read: four strings down to 26
  // are a bass, but the ukulele's four, none below 60, are a guitar, and six strings down to 23
  // are a bass. A "bass" of true overrides the tuning; the text "yes" does not. One bad value,
  // such as 128 or "E4", or a length other than the string count, discards the whole tuning. A
  // capo is rounded, 2.6 to 3, and -1 becomes 0.
  const std::vector<Case> cases = {
      {"old record", json::object(), 6, {}, 0, Instrument::guitar},
      {"old four-string record", {{"strings", 4}}, 4, {}, 0, Instrument::bass},
      {"a step down, capo 2", {{"tuning", {62, 57, 53, 48, 43, 38}}, {"capo", 2}}, 6, {62, 57, 53, 48, 43, 38}, 2,
       Instrument::guitar},
      {"five-string bass", {{"strings", 5}, {"tuning", {43, 38, 33, 28, 23}}}, 5, {43, 38, 33, 28, 23}, 0,
       Instrument::bass},
      {"six-string bass", {{"tuning", {48, 43, 38, 33, 28, 23}}}, 6, {48, 43, 38, 33, 28, 23}, 0, Instrument::bass},
      {"bass a step down", {{"strings", 4}, {"tuning", {41, 36, 31, 26}}}, 4, {41, 36, 31, 26}, 0, Instrument::bass},
      {"drop C guitar", {{"tuning", {62, 57, 53, 48, 43, 36}}}, 6, {62, 57, 53, 48, 43, 36}, 0, Instrument::guitar},
      {"seven-string guitar", {{"strings", 7}, {"tuning", {64, 59, 55, 50, 45, 40, 35}}}, 7,
       {64, 59, 55, 50, 45, 40, 35}, 0, Instrument::guitar},
      {"ukulele", {{"strings", 4}, {"tuning", {69, 64, 60, 67}}}, 4, {69, 64, 60, 67}, 0, Instrument::guitar},
      {"the file says bass", {{"tuning", {64, 59, 55, 50, 45, 40}}, {"bass", true}}, 6, {64, 59, 55, 50, 45, 40}, 0,
       Instrument::bass},
      {"tuning of another string count", {{"tuning", {43, 38, 33, 28}}}, 6, {}, 0, Instrument::guitar},
      {"tuning beyond MIDI", {{"tuning", {64, 59, 55, 50, 45, 128}}}, 6, {}, 0, Instrument::guitar},
      {"tuning of texts", {{"tuning", {"E4", 59, 55, 50, 45, 40}}, {"bass", "yes"}}, 6, {}, 0, Instrument::guitar},
      {"capo rounds", {{"capo", 2.6}}, 6, {}, 3, Instrument::guitar},
      {"capo below 0", {{"capo", -1}}, 6, {}, 0, Instrument::guitar},
      {"capo as text", {{"capo", "2"}}, 6, {}, 0, Instrument::guitar},
  };
  for (const Case& c : cases) {
    json track = trackOf({kNote});
    // Adds the case's keys to a plain track or replaces them, so a case without "strings" tests
    // the default of 6.
    track.update(c.extra);
    const ImportedScore score = ImportedScore::fromJson(record({track}));
    ASSERT_EQ(score.tracks.size(), 1u) << c.what;
    const ImportedTrack& read = score.tracks[0];
    EXPECT_EQ(read.strings, c.strings) << c.what;
    EXPECT_EQ(read.tuning, c.tuning) << c.what;
    EXPECT_EQ(read.capo, c.capo) << c.what;
    EXPECT_EQ(read.instrument(), c.instrument) << c.what;
    const TabSong song = score.toSong(read, "riff");
    EXPECT_EQ(song.instrument, c.instrument) << c.what;
    EXPECT_EQ(song.capo, c.capo) << c.what;
    const std::vector<int> open(song.openStrings().begin(), song.openStrings().end());
    // Open strings are given without the capo: the case with capo 2 still expects 62 for its first
    // string. If no tuning was read, the song's own list stays empty and is not filled with a
    // standard one.
    if (!c.tuning.empty()) EXPECT_EQ(open, c.tuning) << c.what;
    else EXPECT_EQ(song.tuning, std::vector<int>{}) << c.what;
  }
}

TEST(ImportedScore, ReadsTechniquesLeniently) {
  struct Case {
    const char* what;
    json extra;
    std::vector<std::string_view> names;
    std::vector<BendPoint> bend;
    SlideIn slideIn;
    SlideOut slideOut;
    HarmonicKind harmonic;
    float harmonicFret;
  };
  const auto none = SlideIn::none;
  const auto noOut = SlideOut::none;
  const auto noHarmonic = HarmonicKind::none;
  // Bend, slide and harmonic need both the name and usable details; either one alone leaves no
  // trace in the note. Names are case-sensitive, so "Bend" is unknown, and they come back in a
  // fixed order whatever the record's order. In the malformed bend, 2.4 rounds to 2, the point at
  // 90 is pulled back to 60, broken points go, and the rest is sorted into {0, 2}, {60, 4}, {60,
  // 4}. A harmonic's fret keeps its fraction, since 2.4 is not 2.
  const std::vector<Case> cases = {
      {"plain", json::object(), {}, {}, none, noOut, noHarmonic, 0},
      {"names in any order, unknown ones and texts only",
       {{"techniques", {"tremolo", "Bend", "ghost", 3, "wah", "palmMute", "dead", "accent", "tap", "vibrato"}}},
       {"vibrato", "palmMute", "dead", "tap", "ghost", "accent", "tremolo"}, {}, none, noOut, noHarmonic, 0},
      {"full bend", {{"techniques", {"bend"}}, {"bendPoints", {{0, 0}, {15, 4}, {60, 4}}}}, {"bend"},
       {{0, 0}, {15, 4}, {60, 4}}, none, noOut, noHarmonic, 0},
      {"bend points out of order and malformed",
       {{"techniques", {"bend"}}, {"bendPoints", {{60, 4}, {0, 2.4}, {30}, "x", {90, 4}, {10, "2"}}}}, {"bend"},
       {{0, 2}, {60, 4}, {60, 4}}, none, noOut, noHarmonic, 0},
      {"bend without points", {{"techniques", {"bend"}}, {"bendPoints", "none"}}, {}, {}, none, noOut, noHarmonic, 0},
      {"points without the name", {{"bendPoints", {{0, 0}, {60, 4}}}}, {}, {}, none, noOut, noHarmonic, 0},
      {"slide in and out", {{"techniques", {"slide"}}, {"slideIn", "fromBelow"}, {"slideOut", "legato"}}, {"slide"},
       {}, SlideIn::fromBelow, SlideOut::legato, noHarmonic, 0},
      {"unknown slide kind", {{"techniques", {"slide"}}, {"slideOut", "sideways"}}, {}, {}, none, noOut, noHarmonic, 0},
      {"natural harmonic", {{"techniques", {"harmonic"}}, {"harmonic", "natural"}, {"harmonicFret", 2.4}},
       {"harmonic"}, {}, none, noOut, HarmonicKind::natural, 2.4F},
      {"harmonic without kind", {{"techniques", {"harmonic"}}, {"harmonicFret", 12}}, {}, {}, none, noOut, noHarmonic,
       0},
      {"kinds without the names", {{"slideIn", "fromAbove"}, {"harmonic", "pinch"}}, {}, {}, none, noOut, noHarmonic,
       0},
      {"techniques no list", {{"techniques", "bend"}}, {}, {}, none, noOut, noHarmonic, 0},
  };
  for (const Case& c : cases) {
    json note = kNote;
    note.update(c.extra);
    const ImportedScore score = ImportedScore::fromJson(record({trackOf({note})}));
    ASSERT_EQ(score.tracks.size(), 1u) << c.what;
    const NoteTechniques& t = score.tracks[0].notes.at(0).techniques;
    EXPECT_EQ(t.names(), c.names) << c.what;
    EXPECT_EQ(std::vector<BendPoint>(t.bendPoints().begin(), t.bendPoints().end()), c.bend) << c.what;
    EXPECT_EQ(t.slideIn, c.slideIn) << c.what;
    EXPECT_EQ(t.slideOut, c.slideOut) << c.what;
    EXPECT_EQ(t.harmonicKind, c.harmonic) << c.what;
    EXPECT_FLOAT_EQ(t.harmonicFret, c.harmonicFret) << c.what;
  }
}

TEST(ImportedScore, LinksSlursAndSlidesAlongTheStringAndMarksRuns) {
  // Builds a note of 250 ms. The MIDI number follows the fret alone, whatever the string, as this
  // test compares only the links and spans.
  const auto at = [](int timeMs, int string, int fret, json techniques) {
    json note = {{"timeMs", timeMs}, {"durationMs", 250}, {"string", string}, {"fret", fret}, {"midi", 60 + fret},
                 {"techniques", std::move(techniques)}};
    return note;
  };
  json slide = at(750, 2, 5, {"slide", "palmMute"});
  slide["slideOut"] = "shift";
  // A pull-off on string 3 two notes on (a note on string 2 between), a shift slide on string 2,
  // palm mute over three beats, a rest, then one more; let ring on the last note only.
  const json notes = {at(0, 3, 7, {"palmMute"}),  at(250, 2, 3, {"palmMute"}), at(250, 1, 0, json::array()),
                      at(500, 3, 5, {"pull", "palmMute"}), slide, at(1000, 2, 7, json::array()),
                      at(1500, 3, 5, {"palmMute", "letRing"})};
  const ImportedScore score = ImportedScore::fromJson(record({trackOf(notes)}));
  ASSERT_EQ(score.tracks.size(), 1u);
  struct Linked {
    int toNextMs, fromPreviousMs, palmMuteSpanMs, letRingSpanMs;
    bool operator==(const Linked&) const = default;
  };
  std::vector<Linked> read;
  for (const TabNote& n : score.tracks[0].notes) {
    read.push_back({n.techniques.toNextMs, n.techniques.fromPreviousMs, n.techniques.palmMuteSpanMs,
                    n.techniques.letRingSpanMs});
  }
  // Each row is toNextMs, fromPreviousMs, palm mute span and let ring span. The pull-off at 500
  // links back to the note at 0, so that note gets 500 forward and the pull-off 500 back; the
  // slide at 750 gets 250 forward, but its target is not marked. A span runs from the note's own
  // start to the end of its run: the run ends at 1000, giving 1000, 750, 500 and 250. The unmuted
  // note at 250 does not break it, because a muted one starts with it.
  const std::vector<Linked> expected = {{500, 0, 1000, 0}, {0, 0, 750, 0}, {0, 0, 0, 0}, {0, 500, 500, 0},
                                        {250, 0, 250, 0},  {0, 0, 0, 0},   {0, 0, 250, 250}};
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i], expected[i]) << "note " << i;
  }
}

TEST(ImportedScore, ReadsTheBandLenientlyAndGivesEachSongItsOwnTrack) {
  // A band note has a key and a velocity instead of string and fret, and its time keeps the
  // fraction 12.5, where a tab note's would be rounded.
  const json bandNote = {{"timeMs", 12.5}, {"durationMs", 250}, {"key", 36}, {"velocity", 100}};
  json r = record({with(trackOf({kNote}), "bandTrack", 1), with(trackOf({kNote}), "bandTrack", 3)});
  // The first track's bends cover the edges of the wheel's range: 16383 is the highest value of a
  // 14-bit wheel and stays, while 16384 and -1 are dropped. The drums show the difference between
  // clamping and dropping: program 300 becomes 127 and volume -5 becomes 0, but a note with key
  // 128 or no duration is left out.
  r["band"] = {
      {{"name", " Bass "}, {"program", 33}, {"channel", 4}, {"volume", 90}, {"notes", {kNote}}, {"bendRange", 16},
       {"bends", {{{"timeMs", 80}, {"value", 9000}}, {{"timeMs", 40}, {"value", 16383}}, {{"timeMs", 90}, {"value", 16384}},
                  {{"timeMs", 90}, {"value", -1}}, {{"value", 8192}}, {{"timeMs", 90}, {"value", "8192"}}, 3}}},
      {{"name", "Drums"}, {"percussion", true}, {"program", 300}, {"volume", -5},
       {"notes", {with(bandNote, "timeMs", 500), bandNote, with(bandNote, "velocity", 0),
                  with(bandNote, "key", 128), with(bandNote, "durationMs", 0), without(bandNote, "timeMs"),
                  with(bandNote, "key", "36"), 7}}},
      "not a track",
  };
  const ImportedScore score = ImportedScore::fromJson(r);
  ASSERT_EQ(score.band->size(), 3u);
  const BandTrack& bass = (*score.band)[0];
  EXPECT_EQ(bass.name, "Bass");
  EXPECT_EQ(bass.program, 33);
  EXPECT_EQ(bass.channel, 4);
  EXPECT_FALSE(bass.percussion);
  EXPECT_EQ(bass.volume, 90);
  EXPECT_TRUE(bass.notes.empty());  // a tab note has no key
  EXPECT_EQ(bass.bendRange, 16);
  // Sorted by time; none off the wheel or untimed.
  EXPECT_EQ(bass.bends, (std::vector<BandBend>{{40, 16383}, {80, 9000}}));
  const BandTrack& drums = (*score.band)[1];
  EXPECT_TRUE(drums.percussion);
  EXPECT_EQ(drums.program, 127);
  EXPECT_EQ(drums.volume, 0);
  EXPECT_EQ(drums.bendRange, 2);  // General MIDI's when the record names none
  // Sorted by time; velocity at least 1; no key outside MIDI, no empty or untimed note.
  EXPECT_EQ(drums.notes, (std::vector<BandNote>{{12.5, 250, 36, 100}, {12.5, 250, 36, 1}, {500, 250, 36, 100}}));
  // An unreadable entry becomes a default track instead of being removed, because "bandTrack" is
  // an index into this list and removing one would shift those after it.
  EXPECT_EQ((*score.band)[2], BandTrack{});

  const TabSong linked = score.toSong(score.tracks[0], "riff");
  // The tracks are held by shared pointer, so this compares addresses: the song shares the score's
  // list and does not copy it.
  EXPECT_EQ(linked.band.tracks, score.band);
  EXPECT_EQ(linked.band.ownTrack, 1);
  EXPECT_EQ(score.toSong(score.tracks[1], "riff").band.ownTrack, std::nullopt);  // beyond the band
}

TEST(ImportedScore, RecordsWithoutABandStillRead) {
  const ImportedScore score = ImportedScore::fromJson(record({trackOf({kNote})}));
  // The band can be dereferenced even if the record names none; it is an empty list, not null.
  EXPECT_TRUE(score.band->empty());
  const TabSong song = score.toSong(score.tracks[0], "riff");
  EXPECT_TRUE(song.band.empty());
  EXPECT_EQ(song.band.ownTrack, std::nullopt);
}

}  // namespace
}  // namespace kestrum
