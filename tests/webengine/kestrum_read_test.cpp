/*
 * Runs the reader program as a child process on sample files and checks its exit code and the JSON
 * it prints on standard output. One test passes a good file together with three that must fail,
 * and expects one line per path in the order of the arguments, with exit code 2 for the run. The
 * other reads a single file for its section markers and expects 0. Both wait for the process to
 * end before reading, so the output is parsed whole.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace kestrum {
namespace {

TEST(KestrumRead, PrintsOneLinePerFileAndFailsForBadOnes) {
  const QString samples(KESTRUM_GP_SAMPLES);
  // Far larger than any Guitar Pro file, and refused before it is read (its bytes are never written).
  QTemporaryDir folder;
  const QString huge = folder.filePath("huge.gp");
  QFile hugeFile(huge);
  ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly) && hugeFile.resize(200LL << 20));
  hugeFile.close();
  QProcess tool;
  // Keeps standard error out of the lines that are split and parsed as JSON below.
  tool.setProcessChannelMode(QProcess::SeparateChannels);
  // The damaged file never finishes reading: its time limit ends it and the tool goes on.
  tool.start(KESTRUM_READ_PROGRAM, {samples + "/alphatab/guitarpro5/serenade.gp5", samples + "/README.md",
                                    QString(KESTRUM_GP_DAMAGED) + "/never-ends-1.gpx", huge});
  // The two minutes have to cover the time limit that ends the damaged file as well as the other
  // reads.
  ASSERT_TRUE(tool.waitForFinished(120000));
  EXPECT_EQ(tool.exitCode(), 2);
  // Without trimmed() a closing newline would give split() a fifth, empty element.
  const QList<QByteArray> lines = tool.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 4);

  const auto score = nlohmann::json::parse(lines[0].toStdString());
  EXPECT_EQ(score["title"], "Serenade to a Dream");
  EXPECT_EQ(score["tempoBpm"], 94);
  EXPECT_EQ(score["barCount"], 78);
  EXPECT_EQ(score["markers"], nlohmann::json::array());
  ASSERT_EQ(score["tracks"].size(), 4u);
  const auto& bass = score["tracks"][2];
  EXPECT_EQ(bass["name"], "Bass");
  EXPECT_EQ(bass["strings"], 4);
  EXPECT_EQ(bass["instrument"], "bass");
  EXPECT_EQ(bass["noteCount"], 112);
  EXPECT_EQ(bass["song"]["title"], "Serenade to a Dream \u2014 Bass");
  EXPECT_EQ(bass["song"]["bpm"], 94);
  ASSERT_EQ(bass["song"]["notes"].size(), 112u);
  // The equality holds both ways: an open string (fret 0) must have a null finger, and a fretted
  // note must have one.
  for (const auto& note : bass["song"]["notes"]) EXPECT_EQ(note["fret"] == 0, note["finger"].is_null()) << note.dump();

  // Tuned a whole step down: each track says so, string 1 first, and how its notes are played.
  const std::vector<std::vector<int>> tunings = {
      {62, 57, 53, 48, 43, 38}, {62, 57, 53, 48, 43, 38}, {41, 36, 31, 26}, {62, 57, 53, 48, 43, 38}};
  // In MIDI numbers the standard high E is 64 and a bass G is 43, so 62 and 41 are each two
  // semitones down.
  for (std::size_t i = 0; i < tunings.size(); ++i) {
    EXPECT_EQ(score["tracks"][i]["tuning"], tunings[i]) << i;
    EXPECT_EQ(score["tracks"][i]["capo"], 0) << i;
  }
  // A set drops repeats, so the check says which techniques occur, not how often.
  std::set<std::string> leadTechniques;
  for (const auto& note : score["tracks"][0]["song"]["notes"]) {
    for (const auto& name : note["techniques"]) leadTechniques.insert(name.get<std::string>());
  }
  EXPECT_EQ(leadTechniques, (std::set<std::string>{"hammer", "letRing", "pull"}));

  // Only a read the reader had to end says how it ended.
  const std::pair<std::string, nlohmann::json> failures[] = {
      {"That file is damaged or is not a Guitar Pro file.", nullptr},
      {"That file is damaged or is not a Guitar Pro file.", "time limit"},
      {"That file is too large to be a Guitar Pro file.", nullptr},
  };
  for (int i = 0; i < 3; ++i) {
    const auto line = nlohmann::json::parse(lines[i + 1].toStdString());
    EXPECT_EQ(line["error"], failures[i].first) << line.dump();
    // value() gives null when the key is absent, which is what the nullptr rows match.
    EXPECT_EQ(line.value("ended", nlohmann::json()), failures[i].second) << line.dump();
  }
}

TEST(KestrumRead, PrintsTheSectionMarkersOnTheirBars) {
  QProcess tool;
  tool.start(KESTRUM_READ_PROGRAM, {QString(KESTRUM_GP_SAMPLES) + "/alphatab/guitarpro5/effects.gp5"});
  ASSERT_TRUE(tool.waitForFinished(120000));
  EXPECT_EQ(tool.exitCode(), 0);
  const auto score = nlohmann::json::parse(tool.readAllStandardOutput().trimmed().toStdString());
  EXPECT_EQ(score["barCount"], 32);
  // Bars count from 0, so the last marker, at 29, lies within the 32 bars. The vectors are
  // compared in order, so the markers must also come sorted as here.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Dead Notes", 0}, {"Grace", 1},    {"Accentuations", 2}, {"Harmonics", 3}, {"Hammer", 4},
      {"Bends", 6},      {"Tremolo", 8},  {"Slides", 13},       {"Vibrato", 15},  {"Trills", 16},
      {"Others", 17},    {"Fingering", 23}, {"Stroke", 24},     {"Titles", 27},   {"Ranges", 29}};
  std::vector<std::pair<std::string, int>> markers;
  for (const auto& marker : score["markers"]) markers.push_back({marker["name"], marker["bar"]});
  EXPECT_EQ(markers, expected);
}

}  // namespace
}  // namespace kestrum
