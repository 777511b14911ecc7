// Page start, first read and later reads of Guitar Pro files through the hidden web page, beside
// the same reads of reader.js in Node, with the ratio of later reads, in one run.
//   first_start_ms, later_start_ms   loading the reader page, the first time with the web engine
//   web_first_ms    first read on a newly started page, as the reader makes it: Base64 into the
//                   script, kestrumRead, the JSON answer back, the score read from it
//   web_later_ms    median of later reads on that page (the benchmark's own time is the same reads)
//   page_ms         median time of the same later calls measured inside the page
//   decode_ms       median time the program takes to read the score from the page's answer
//   node_first_ms, node_later_ms   the same first and later calls in a fresh Node process
//   later_ratio     web_later_ms / node_later_ms
// and a 60 MB file of random bytes (largeFile), opened as the Open button opens it and,
// beside it, sent to a page as one script of Base64 in a JSON string:
//   pieces_ms, pieces_stall_ms, pieces_renderer_mb     the read, the event loop's longest stall
//                                                       meanwhile, the renderer's peak memory
//   one_script_ms, one_script_stall_ms, one_script_renderer_mb   the same for the one script
//   stall_ratio     pieces_stall_ms / one_script_stall_ms
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/import/guitar_pro_reader.h"
#include "app/import/open_guitar_pro.h"
#include "platform/hidden_web_page.h"
#include "platform/stopwatch.h"

namespace kestrum {
namespace {

constexpr int kLaterReads = 10;
constexpr int kWaitMs = 120000;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

QByteArray sampleBytes(const char* name) {
  QFile file(QString(KESTRUM_GP_SAMPLES) + "/" + name);
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing sample %s", name);
  return file.readAll();
}

struct NodeTimes {
  double firstMs = 0;
  double laterMs = 0;
};

NodeTimes nodeTimes(const char* name) {
  QProcess node;
  node.start(QStandardPaths::findExecutable("node"),
             {KESTRUM_NODE_READS, KESTRUM_READER_FOLDER, QString(KESTRUM_GP_SAMPLES) + "/" + name,
              QString::number(kLaterReads)});
  if (!node.waitForFinished(kWaitMs) || node.exitCode() != 0) qFatal("node failed: %s", node.readAllStandardError().constData());
  const auto times = nlohmann::json::parse(node.readAllStandardOutput().toStdString());
  return {times["first"].get<double>(), median(times["later"].get<std::vector<double>>())};
}

std::unique_ptr<HiddenWebPage> startedPage() {
  auto page = std::make_unique<HiddenWebPage>(KESTRUM_READER_FOLDER);
  bool loaded = false;
  QEventLoop loop;
  QObject::connect(page.get(), &HiddenWebPage::loaded, &loop, [&] {
    loaded = true;
    loop.quit();
  });
  QObject::connect(page.get(), &HiddenWebPage::failed, &loop, &QEventLoop::quit);
  QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
  page->load("/index.html");
  loop.exec();
  if (!loaded) qFatal("the reader page did not load");
  return page;
}

// Waits in an event loop that ends with the answer: polling would add its own sleeps to the times.
QVariant evaluate(HiddenWebPage& page, const QString& script) {
  std::optional<QVariant> answer;
  QEventLoop loop;
  page.runJavaScript(script, [&](const QVariant& value) {
    answer = value;
    loop.quit();
  });
  QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
  loop.exec();
  if (!answer) qFatal("no answer");
  return *answer;
}

// The page's answer to a read made as the reader makes it: the file's pieces, then the read.
QVariant readAnswer(HiddenWebPage& page, const QByteArray& bytes) {
  ReadScripts scripts(bytes);
  QVariant answer;
  while (!scripts.finished()) answer = evaluate(page, scripts.next());
  return answer;
}

// One read as the reader makes it, in ms: the scripts with the file, the answer, the score.
double roundTripMs(HiddenWebPage& page, const QByteArray& bytes) {
  const Stopwatch watch;
  const ReadOutcome outcome = readOutcomeOf(readAnswer(page, bytes));
  const double ms = watch.elapsedMs();
  if (const auto* error = std::get_if<PlayerError>(&outcome)) qFatal("read failed: %s", error->what());
  return ms;
}

void pageStart(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    const Stopwatch watch;
    const auto page = startedPage();
    times.push_back(watch.elapsedMs());
    state.SetIterationTime(times.back() / 1000);
  }
  // The first start in the process also starts the web engine.
  state.counters["first_start_ms"] = times.front();
  state.counters["later_start_ms"] = median(std::vector<double>(times.begin() + 1, times.end()));
}

void readFile(benchmark::State& state, const char* name) {
  const QByteArray bytes = sampleBytes(name);
  const NodeTimes node = nodeTimes(name);
  const auto page = startedPage();
  const double first = roundTripMs(*page, bytes);
  std::vector<double> later;
  for (auto _ : state) {
    later.push_back(roundTripMs(*page, bytes));
    state.SetIterationTime(later.back() / 1000);
  }
  // The same calls timed inside the page, the file being there already.
  evaluate(*page, "window.fileText = " + QString::fromStdString(nlohmann::json(bytes.toBase64().toStdString()).dump()));
  std::vector<double> inPage;
  for (std::size_t i = 0; i < later.size(); ++i) {
    inPage.push_back(evaluate(*page, "(() => { const t = performance.now(); JSON.stringify(kestrumRead(fileText)); "
                                     "return performance.now() - t; })()")
                         .toDouble());
  }

  // The program's share of a read: the score read from the page's answer.
  const QVariant answer = readAnswer(*page, bytes);
  std::vector<double> decode;
  for (std::size_t i = 0; i < later.size(); ++i) {
    const Stopwatch watch;
    benchmark::DoNotOptimize(readOutcomeOf(answer));
    decode.push_back(watch.elapsedMs());
  }

  state.counters["web_first_ms"] = first;
  state.counters["decode_ms"] = median(decode);
  state.counters["answer_bytes"] = answer.toString().size();
  state.counters["web_later_ms"] = median(later);
  state.counters["page_ms"] = median(inPage);
  state.counters["node_first_ms"] = node.firstMs;
  state.counters["node_later_ms"] = node.laterMs;
  state.counters["later_ratio"] = median(later) / node.laterMs;
  state.counters["bytes"] = bytes.size();
}

// The longest time the event loop went without turning from start() on until done() held.
struct Stalls {
  double longestMs = 0;
  double totalMs = 0;
};

template <class Start, class Done>
Stalls stallsUntil(Start start, Done done) {
  Stalls stalls;
  const Stopwatch watch;
  double last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    stalls.longestMs = std::max(stalls.longestMs, watch.elapsedMs() - last);
    last = watch.elapsedMs();
  });
  tick.start(1);
  QTimer::singleShot(0, start);
  while (!done() && watch.elapsedMs() < kWaitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  stalls.longestMs = std::max(stalls.longestMs, watch.elapsedMs() - last);
  stalls.totalMs = watch.elapsedMs();
  if (!done()) qFatal("no answer");
  return stalls;
}

void largeFile(benchmark::State& state) {
  QByteArray bytes(60 * 1000 * 1000, Qt::Uninitialized);
  quint32 seed = 1;
  for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  const auto megabytes = [](const RendererMemory& memory) { return memory.peakBytes / double(1 << 20); };

  GuitarProReader reader(KESTRUM_READER_FOLDER);
  std::optional<ReadOutcome> warm;
  reader.read(sampleBytes("alphatab/guitarpro5/canon.gp5"), [&](ReadOutcome outcome) { warm = std::move(outcome); });
  stallsUntil([] {}, [&] { return warm.has_value(); });
  QTemporaryDir folder;
  const QString path = folder.filePath("random.gp");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  file.close();
  QWidget screen;
  screen.show();
  Stalls pieces;
  for (auto _ : state) {
    std::optional<Opened> outcome;
    pieces = stallsUntil(
        [&] { openGuitarProFile(&screen, reader, path, std::nullopt, [&](Opened opened) { outcome = std::move(opened); }); },
        [&] { return outcome.has_value(); });
    state.SetIterationTime(pieces.totalMs / 1000);
  }
  state.counters["pieces_ms"] = pieces.totalMs;
  state.counters["pieces_stall_ms"] = pieces.longestMs;
  state.counters["pieces_renderer_mb"] = megabytes(reader.rendererMemory());

  const auto page = startedPage();
  std::optional<QVariant> answer;
  const Stalls oneScript = stallsUntil(
      [&] {
        const std::string base64 = bytes.toBase64().toStdString();
        page->runJavaScript("JSON.stringify(kestrumRead(" + QString::fromStdString(nlohmann::json(base64).dump()) + "))",
                            [&](const QVariant& value) { answer = value; });
      },
      [&] { return answer.has_value(); });
  state.counters["one_script_ms"] = oneScript.totalMs;
  state.counters["one_script_stall_ms"] = oneScript.longestMs;
  state.counters["one_script_renderer_mb"] = megabytes(page->rendererMemory());
  state.counters["stall_ratio"] = pieces.longestMs / oneScript.longestMs;
}

BENCHMARK(pageStart)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFile, canon_gp5, "alphatab/guitarpro5/canon.gp5")
    ->Iterations(kLaterReads)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFile, serenade_gp, "alphatab/guitarpro7/serenade.gp")
    ->Iterations(kLaterReads)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFile, notes_gp3, "alphatab/guitarpro3/notes.gp3")
    ->Iterations(kLaterReads)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(largeFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kestrum::prepareWebEngine();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
