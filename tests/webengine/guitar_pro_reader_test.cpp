/*
 * Runs GuitarProReader against web pages and checks what its callback delivers: an ImportedScore
 * or a PlayerError. Some tests use the installed reader page with real or damaged files; others
 * write a small index.html into a PageFolder, so that the page's answer or failure is known
 * beforehand. readNow turns the callback into a return value by running the event loop, and
 * messageOf makes both outcomes comparable as text. Several tests read again with the same reader,
 * since it has to stay usable after a failure.
 */
#include "app/import/guitar_pro_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include "wait_for.h"
#include <optional>
#include <set>
#include <utility>

#include <QTimer>

#include "page_folder.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// Starts a read and runs the event loop until the callback answers, for up to 60 s. The answer
// must not come from within read itself, so outcome is checked before the loop runs. With no
// answer in time the caller gets an error that says so, and the test can go on to report it.
ReadOutcome readNow(GuitarProReader& reader, const QByteArray& bytes) {
  std::optional<ReadOutcome> outcome;
  reader.read(bytes, [&](ReadOutcome read) { outcome = std::move(read); });
  EXPECT_FALSE(outcome) << "answered before control went back to the loop";
  EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
  return outcome ? std::move(*outcome) : ReadOutcome(PlayerError::state("no answer"));
}

// A success gives the fixed text "read a score", so one comparison can expect either end, and a
// failed assertion shows the reason.
std::string messageOf(const ReadOutcome& outcome) {
  const auto* error = std::get_if<PlayerError>(&outcome);
  return error ? error->what() : "read a score";
}

QByteArray sample(const QString& name) {
  QFile file(QString(KESTRUM_GP_SAMPLES) + "/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return file.readAll();
}

// A reader page whose kestrumRead answers with the given expression of its argument b64.
QByteArray pageAnswering(const QByteArray& expression) {
  return "<script>function kestrumRead(b64) { return " + expression + "; }</script>";
}

// The title repeats the argument, so a test can see which bytes reached the page: "riff" comes
// back as "cmlmZg==". Tempo and bars are left out, and the reader still accepts the score.
const QByteArray kOneTrack = R"({title: b64, tracks: [{name: 'Lead', notes: [{timeMs: 0, durationMs: 500, string: 1, fret: 3, midi: 67}]}]})";

TEST(GuitarProReader, ReadsRealFilesThroughTheInstalledPage) {
  GuitarProReader reader(KESTRUM_READER_FOLDER);

  const ReadOutcome serenade = readNow(reader, sample("alphatab/guitarpro5/serenade.gp5"));
  ASSERT_TRUE(std::holds_alternative<ImportedScore>(serenade)) << messageOf(serenade);
  const ImportedScore& score = std::get<ImportedScore>(serenade);
  EXPECT_EQ(score.title, "Serenade to a Dream");
  EXPECT_EQ(score.tempoBpm, 94);
  ASSERT_EQ(score.tracks.size(), 4u);
  EXPECT_EQ(score.tracks[0].name, "Lead");
  EXPECT_EQ(score.tracks[2].instrument(), Instrument::bass);
  EXPECT_EQ(score.tracks[0].notes.size(), 472u);
  EXPECT_FALSE(score.bars.empty());

  // The browser decodes the code page fully, dash included.
  const ReadOutcome accented = readNow(reader, sample("generated/cp1252-title.gp5"));
  ASSERT_TRUE(std::holds_alternative<ImportedScore>(accented)) << messageOf(accented);
  EXPECT_EQ(std::get<ImportedScore>(accented).title, "F\u00fcr Elise \u2013 Gr\u00f6\u00dfe");

  EXPECT_EQ(messageOf(readNow(reader, "not a guitar pro file")), "That file is damaged or is not a Guitar Pro file.");
}

struct FailureCase {
  const char* what;
  std::optional<QByteArray> indexHtml;  // none: no reader folder at all; empty: a folder without it
  std::chrono::milliseconds startLimit;
  std::string message;

  friend void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.what; }
};

class GuitarProReaderFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(GuitarProReaderFailure, EndsTheReadWithItsMessage) {
  const FailureCase& failure = GetParam();
  PageFolder folder;
  if (failure.indexHtml && !failure.indexHtml->isEmpty()) folder.write("index.html", *failure.indexHtml);
  GuitarProReader reader(failure.indexHtml ? folder.path() : folder.path() + "/missing", failure.startLimit);
  EXPECT_EQ(messageOf(readNow(reader, "riff")), failure.message);
}

INSTANTIATE_TEST_SUITE_P(
    InTheOrderTheyArise, GuitarProReaderFailure,
    testing::Values(
        FailureCase{"no reader folder", std::nullopt, 20s, "The Guitar Pro reader files are missing."},
        FailureCase{"no index.html", "", 20s, "Could not load the file reader (net::ERR_FILE_NOT_FOUND)."},
        FailureCase{"page never finishes loading", "<script>for (;;) {}</script>", 300ms,
                    "The file reader took too long to start."},
        FailureCase{"no kestrumRead", "<body></body>", 20s, "Could not read that Guitar Pro file."},
        FailureCase{"a number", pageAnswering("42"), 20s, "Could not read that Guitar Pro file."},
        FailureCase{"a list", pageAnswering("[{tracks: []}]"), 20s, "Could not read that Guitar Pro file."},
        FailureCase{"an error", pageAnswering("{error: 'That riff is too hot.', tracks: []}"), 20s,
                    "That riff is too hot."},
        FailureCase{"no track list", pageAnswering("{title: 'Riff'}"), 20s,
                    "The file reader did not return any tracks."}),
    [](const testing::TestParamInfo<FailureCase>& info) {
      // GoogleTest allows just letters, digits and underscores in these names: "no index.html"
      // becomes "no_index_html". Names must be unique, so two cases must not become equal here.
      // The cast is needed because isalnum is undefined for negative char values.
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(GuitarProReader, SaysSoWhenTheWebEngineIsMissing) {
  // The read has to happen while the variable points nowhere, so the message is fetched first and
  // compared after the variable is gone. Left set, it would reach later tests in the same process.
  qputenv("QTWEBENGINEPROCESS_PATH", "/nowhere/QtWebEngineProcess");
  GuitarProReader reader(KESTRUM_READER_FOLDER);
  const std::string message = messageOf(readNow(reader, "riff"));
  qunsetenv("QTWEBENGINEPROCESS_PATH");
  EXPECT_EQ(message, "Could not load the file reader (QtWebEngineProcess not found).");
}

TEST(GuitarProReader, KeepsTheStartedPageForLaterReads) {
  // The page counts its calls: a page loaded again would start counting from one.
  PageFolder folder({{"index.html", "<script>let calls = 0;</script>" +
                                        pageAnswering(QByteArray(kOneTrack).replace("title: b64", "title: 'call ' + ++calls"))}});
  GuitarProReader reader(folder.path());
  for (const char* title : {"call 1", "call 2", "call 3"}) {
    const ReadOutcome outcome = readNow(reader, "riff");
    ASSERT_TRUE(std::holds_alternative<ImportedScore>(outcome)) << messageOf(outcome);
    EXPECT_EQ(std::get<ImportedScore>(outcome).title, title);
  }
  // dispose drops the page but leaves the reader usable: the next read loads the page again, and
  // its count starts at 1.
  reader.dispose();
  const ReadOutcome afresh = readNow(reader, "riff");
  ASSERT_TRUE(std::holds_alternative<ImportedScore>(afresh)) << messageOf(afresh);
  EXPECT_EQ(std::get<ImportedScore>(afresh).title, "call 1");
}

TEST(GuitarProReader, StartsAgainAfterAFailedStart) {
  PageFolder folder;
  // The same reader is used before and after the page exists, so a failed start must not be
  // remembered.
  GuitarProReader reader(folder.path());
  EXPECT_EQ(messageOf(readNow(reader, "riff")), "Could not load the file reader (net::ERR_FILE_NOT_FOUND).");

  folder.write("index.html", pageAnswering(kOneTrack));
  const ReadOutcome outcome = readNow(reader, "riff");
  ASSERT_TRUE(std::holds_alternative<ImportedScore>(outcome)) << messageOf(outcome);
  EXPECT_EQ(std::get<ImportedScore>(outcome).title, "cmlmZg==");  // the Base64 of the bytes sent
}

// Files whose reading never finishes: past the time limit the read fails as a damaged file, the
// program keeps running its loop meanwhile, and the next read gets a fresh page.
TEST(GuitarProReader, EndsAReadThatNeverFinishes) {
  GuitarProReader reader(KESTRUM_READER_FOLDER, GuitarProReader::kStartLimit, nullptr, 2s);
  int ticks = 0;
  QTimer ticker;
  // At 50 ms a tick, a 2 s read leaves room for about 40 ticks; more than 20 shows that the loop
  // ran through at least half of the wait. The count is set back to 0 for each file.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  for (const char* name : {"never-ends-1.gpx", "never-ends-2.gpx", "never-ends-3.gpx"}) {
    QFile file(QString(KESTRUM_GP_DAMAGED) + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    ticks = 0;
    EXPECT_EQ(messageOf(readNow(reader, file.readAll())), "That file is damaged or is not a Guitar Pro file.") << name;
    EXPECT_GT(ticks, 20) << name << ": the loop stalled while the page was busy";

    const ReadOutcome next = readNow(reader, sample("alphatab/guitarpro5/serenade.gp5"));
    ASSERT_TRUE(std::holds_alternative<ImportedScore>(next)) << messageOf(next);
    EXPECT_EQ(std::get<ImportedScore>(next).title, "Serenade to a Dream");
  }
}

// Two voices in one bar: the part holds one note per string at a time, as a player plays it.
TEST(GuitarProReader, KeepsOneNotePerStringFromMergedVoices) {
  GuitarProReader reader(KESTRUM_READER_FOLDER);
  const ReadOutcome voices = readNow(reader, sample("pyguitarpro/Voices.gp5"));
  ASSERT_TRUE(std::holds_alternative<ImportedScore>(voices)) << messageOf(voices);
  const ImportedScore& score = std::get<ImportedScore>(voices);
  ASSERT_EQ(score.tracks.size(), 1u);
  const std::vector<TabNote> notes = score.toSong(score.tracks[0], "Voices").notes();
  EXPECT_EQ(notes.size(), 15u);
  // insert returns false in second for a pair already in the set, so two notes on one string at
  // the same start time fail.
  std::set<std::pair<int, int>> sounding;
  for (const TabNote& note : notes) EXPECT_TRUE(sounding.insert({note.timeMs, note.string}).second) << note.timeMs;
}

// A file of several pieces arrives whole and in order, read as bytes where the page can and as
// Base64 text where it cannot.
TEST(GuitarProReader, HandsALargeFileOverInPieces) {
  // Two full pieces and a rest of 12345 bytes, so both the joins and a short last piece are
  // tested.
  QByteArray bytes(2 * ReadScripts::kPieceBytes + 12345, Qt::Uninitialized);
  quint32 seed = 7;
  // A fixed seed gives the same bytes in each run. The top byte is kept because the low bits of
  // such a generator repeat quickly.
  for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  quint32 hash = 2166136261u;
  // The same hash as in the page's script; it depends on byte order, so swapped pieces show up.
  // The quint8 cast matters where char is signed: 0x80 would otherwise widen to 0xFFFFFF80 and
  // differ from the 128 the page sees.
  for (const char byte : bytes) hash = (hash ^ static_cast<quint8>(byte)) * 16777619u;

  // Math.imul keeps the low 32 bits and >>> 0 makes them unsigned, so the title matches
  // std::to_string of the C++ value. An empty track list is accepted here, unlike a missing one.
  const QByteArray hashOfBytes =
      "<script>function kestrumReadBytes(bytes) { let h = 2166136261; for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;"
      " return {title: String(h), tracks: []}; }</script>";
  const struct {
    const char* what;
    QByteArray page;
    std::string title;
  } cases[] = {
      {"bytes", hashOfBytes, std::to_string(hash)},
      {"Base64 text", pageAnswering("{title: b64, tracks: []}"), bytes.toBase64().toStdString()},
  };
  for (const auto& [what, page, title] : cases) {
    PageFolder folder({{"index.html", page}});
    GuitarProReader reader(folder.path());
    const ReadOutcome outcome = readNow(reader, bytes);
    ASSERT_TRUE(std::holds_alternative<ImportedScore>(outcome)) << what << ": " << messageOf(outcome);
    // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print the whole Base64 text on a
    // mismatch.
    EXPECT_TRUE(std::get<ImportedScore>(outcome).title == title) << what;
  }
}

TEST(GuitarProReader, RefusesBytesLargerThanAnyGuitarProFile) {
  PageFolder folder({{"index.html", pageAnswering(kOneTrack)}});
  GuitarProReader reader(folder.path());
  EXPECT_EQ(messageOf(readNow(reader, QByteArray(kLargestGuitarProFile + 1, 'x'))), kTooLarge);
  EXPECT_EQ(messageOf(readNow(reader, "riff")), "read a score");
}

// A file that makes the page take memory without end ends its renderer, whether it fills the
// script heap or memory outside it, and is called damaged; the next file gets a fresh page.
TEST(GuitarProReader, EndsAReadThatTakesTooMuchMemory) {
  // Both loops keep what they allocate, so nothing can be collected. fill writes to each buffer,
  // so its memory is really used and not just reserved.
  const struct {
    const char* what;
    QByteArray endless;
  } cases[] = {
      {"buffers", "for (const kept = [];;) kept.push(new Uint8Array(1 << 20).fill(7))"},
      {"objects", "for (const kept = [];;) kept.push({at: kept.length, text: 'n' + kept.length})"},
  };
  for (const auto& [what, endless] : cases) {
    PageFolder folder({{"index.html", pageAnswering("atob(b64) === 'endless' ? (() => { " + endless + " })() : " + kOneTrack)}});
    GuitarProReader reader(folder.path());
    EXPECT_EQ(messageOf(readNow(reader, "endless")), kDamaged) << what;
    // Running past the time limit is also called damaged, so lastReadEnd is what tells that memory
    // ended this read.
    EXPECT_EQ(reader.lastReadEnd(), ReadEnd::memoryCeiling) << what;
    EXPECT_EQ(messageOf(readNow(reader, "riff")), "read a score") << what;
  }
}

// A larger file may take more: what a file of a megabyte may use ends the read of a small one.
TEST(GuitarProReader, AllowsLargerFilesMoreMemory) {
  // The page holds 520 buffers of 1 MiB whatever it is sent. The ceiling must lie below that for
  // the 4 bytes of "riff" and above it for a file of 1 MiB.
  PageFolder folder({{"index.html", pageAnswering("(() => { const kept = []; for (let i = 0; i < 520; ++i) "
                                                  "kept.push(new Uint8Array(1 << 20).fill(7)); return " + kOneTrack + "; })()")}});
  GuitarProReader reader(folder.path());
  EXPECT_EQ(messageOf(readNow(reader, "riff")), kDamaged);
  EXPECT_EQ(reader.lastReadEnd(), ReadEnd::memoryCeiling);
  EXPECT_EQ(messageOf(readNow(reader, QByteArray(1 << 20, 'x'))), "read a score");
}

TEST(GuitarProReader, ReadsOneFileAtATime) {
  PageFolder folder({{"index.html", pageAnswering(kOneTrack)}});
  GuitarProReader reader(folder.path());
  std::optional<ReadOutcome> first;
  reader.read("one", [&](ReadOutcome read) { first = std::move(read); });
  // The second read is refused without disturbing the first, whose title is the Base64 of "one".
  // Even the refusal has to come through the loop, as readNow checks.
  EXPECT_EQ(messageOf(readNow(reader, "two")), "Another file is still being read.");
  ASSERT_TRUE(waitFor([&] { return first.has_value(); }, 60000));
  EXPECT_EQ(std::get<ImportedScore>(*first).title, "b25l");
}

}  // namespace
}  // namespace kestrum
