// The song history against its goals, on a history of 50 songs, one of them with 10,000 runs of
// 300 judged moments each:
// - recording a run costs the GUI thread at most 5 ms (the write itself is on the writer thread);
// - opening the shelf and opening the progress view, each at most 100 ms, query and paint;
// - and, for start-up, opening the file (checked and migrated) against the same 100 ms.
// Each benchmark reports its mean in ms and "of_goal", that mean as a share of its goal.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/song_history_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <memory>

#include "app/data/song_history.h"
#include "app/widgets/history/progress_view.h"
#include "app/widgets/history/song_shelf.h"
#include "core/music/practice_run.h"
#include "core/music/run_record.h"

using namespace kestrum;

namespace {

constexpr int kRuns = 10000;
constexpr int kMomentsPerRun = 300;
constexpr int kBars = 60;
constexpr int kSongs = 50;

SongEntry songNumber(int i) {
  return {{fileHashOf(QByteArray::number(i)), 0}, QStringLiteral("/music/song %1.gp5").arg(i),
          QStringLiteral("Song %1").arg(i), QStringLiteral("Lead"), Instrument::guitar};
}

// 300 moments, five to a bar over 60 bars, every seventh missed, the rest spread around the beat.
RunRecord sampleRun(int n) {
  RunRecord r;
  r.speed = n % 3 == 0 ? 0.7 : n % 3 == 1 ? 0.8 : 1.0;
  for (int i = 0; i < kMomentsPerRun; ++i) {
    const int bar = 1 + i / (kMomentsPerRun / kBars);
    if ((i + n) % 7 == 0) {
      r.moments.push_back({bar, ScoreMark::miss, std::nullopt});
      ++r.counts.missed;
    } else {
      const double offset = ((i * 37 + n * 11) % 300) - 150.0;
      const ScoreMark mark = std::abs(offset) <= 80 ? ScoreMark::hit : offset < 0 ? ScoreMark::early : ScoreMark::late;
      r.moments.push_back({bar, mark, offset});
      ++(mark == ScoreMark::hit ? r.counts.onTime : mark == ScoreMark::early ? r.counts.early : r.counts.late);
    }
  }
  return r;
}

// The history, built once: the schema through SongHistory, the 10,000 runs in one bulk transaction.
struct Library {
  QTemporaryDir dir;
  std::unique_ptr<SongHistory> history;

  Library() {
    {
      auto made = SongHistory::openIn(dir.path());
      for (int i = 0; i < kSongs; ++i) {
        made->rememberSong(songNumber(i), 1000 + i);
        if (i > 0) made->recordRun(songNumber(i), sampleRun(i), 2000 + i);
      }
      made->flush();
    }
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bulk"));
      db.setDatabaseName(dir.filePath(SongHistory::kFileName));
      db.open();
      db.transaction();
      QSqlQuery song(db);
      song.prepare(QStringLiteral("SELECT id FROM songs WHERE file_hash = ?"));
      song.addBindValue(songNumber(0).key.fileHash);
      song.exec();
      song.next();
      const qint64 songId = song.value(0).toLongLong();
      QSqlQuery run(db);
      run.prepare(QStringLiteral("INSERT INTO runs (song_id, played_at, speed, hit, early, late, missed, strays,"
                                 " best_streak, on_time_share) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 5, ?)"));
      QSqlQuery moment(db);
      moment.prepare(QStringLiteral("INSERT INTO judgements (run_id, bar, mark, offset_ms) VALUES (?, ?, ?, ?)"));
      for (int n = 0; n < kRuns; ++n) {
        const RunRecord r = sampleRun(n);
        for (const QVariant& v : {QVariant(songId), QVariant(100000 + n), QVariant(r.speed), QVariant(r.counts.onTime),
                                  QVariant(r.counts.early), QVariant(r.counts.late), QVariant(r.counts.missed),
                                  QVariant(r.onTimeShare())})
          run.addBindValue(v);
        run.exec();
        const qint64 runId = run.lastInsertId().toLongLong();
        for (const JudgedMoment& m : r.moments) {
          moment.bindValue(0, runId);
          moment.bindValue(1, m.bar);
          moment.bindValue(2, QString::fromLatin1(nameOf(m.mark).data()));
          moment.bindValue(3, m.offsetMs ? QVariant(*m.offsetMs) : QVariant());
          moment.exec();
        }
      }
      db.commit();
      db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bulk"));
    history = SongHistory::openIn(dir.path());
  }
};

Library& library() {
  static Library lib;
  return lib;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double totalMs, double goalMs) {
  const double mean = totalMs / static_cast<double>(state.iterations());
  state.counters["ms"] = mean;
  state.counters["of_goal"] = mean / goalMs;
}

// A 300-note song played to its end without a note heard.
PracticeRun& finishedRun() {
  static PracticeRun run([] {
    std::vector<TabNote> notes;
    std::vector<SongBar> bars;
    for (int i = 0; i < kMomentsPerRun; ++i) notes.push_back({i * 200, 2, 1, 150, 60, FrettingFinger::indexFinger});
    for (int b = 0; b < kBars; ++b) bars.push_back({b * 1000, (b + 1) * 1000});
    return TabSong("Bench", 120, std::move(notes), Instrument::guitar, std::move(bars));
  }());
  if (!run.finished()) {
    run.play();
    while (run.playing()) run.advance(std::chrono::milliseconds(16));
  }
  return run;
}

// What the screen does on the GUI thread when a run ends: the record made from the run's marks,
// the best and last shares for the card, and the record handed to the writer. The writer catches
// up between runs, as it does in play.
void BM_RecordRunGuiThread(benchmark::State& state) {
  SongHistory& history = *library().history;
  const SongEntry song = songNumber(0);
  const PracticeRun& run = finishedRun();
  double totalMs = 0;
  qint64 at = 1'000'000;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const RunRecord record = recordOf(run, run.marks(), std::nullopt, run.strays());
    const BestAndLast figures = history.bestAndLast(song.key);
    history.recordRun(song, record, ++at);
    totalMs += msSince(start);
    benchmark::DoNotOptimize(figures);
    state.PauseTiming();
    history.flush();
    state.ResumeTiming();
  }
  report(state, totalMs, 5);
}

// The same with the writer's transaction waited for: what the write costs off the GUI thread.
void BM_RecordRunWritten(benchmark::State& state) {
  SongHistory& history = *library().history;
  const SongEntry song = songNumber(0);
  const RunRecord record = sampleRun(1);
  double totalMs = 0;
  qint64 at = 2'000'000;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    history.recordRun(song, record, ++at);
    history.flush();
    totalMs += msSince(start);
  }
  report(state, totalMs, 5);
}

// Start-up: the file checked, its schema up to date, the writer started.
void BM_OpenHistory(benchmark::State& state) {
  const QString folder = library().dir.path();
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto history = SongHistory::openIn(folder);
    totalMs += msSince(start);
    state.PauseTiming();
    history.reset();
    state.ResumeTiming();
  }
  report(state, totalMs, 100);
}

void BM_OpenShelf(benchmark::State& state) {
  SongHistory& history = *library().history;
  history.rememberSong(songNumber(0), 9'000'000);  // the song with 10,000 runs on top
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SongShelf shelf;
    shelf.setSongs(history.shelf());
    shelf.adjustSize();
    benchmark::DoNotOptimize(shelf.grab());
    totalMs += msSince(start);
  }
  report(state, totalMs, 100);
}

void BM_OpenProgress(benchmark::State& state) {
  SongHistory& history = *library().history;
  double totalMs = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const SongProgress progress = history.progress(songNumber(0).key);
    ProgressView view(QStringLiteral("Song 0 · Lead"), progress, kBars);
    benchmark::DoNotOptimize(view.grab());
    totalMs += msSince(start);
    runs = progress.runs.size();
  }
  state.counters["runs"] = static_cast<double>(runs);
  report(state, totalMs, 100);
}

// The progress queries alone, for the split between the database and the painting.
void BM_ProgressQueries(benchmark::State& state) {
  SongHistory& history = *library().history;
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(history.progress(songNumber(0).key));
    totalMs += msSince(start);
  }
  report(state, totalMs, 100);
}

BENCHMARK(BM_RecordRunGuiThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRunWritten)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenShelf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProgress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
