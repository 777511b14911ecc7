#include "scripted_player.h"

#include <pulse/error.h>
#include <pthread.h>
#include <pulse/simple.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "app/widgets/practice/timing_check_dialog.h"
#include "core/data/demo_song.h"
#include "support/pluck_synth.h"

namespace kestrum {

namespace {

constexpr int kBlock = ScriptedPlayer::kRate / 200;  // 5 ms
constexpr double kLoud = 0.05 * 32768;
// A click starts after this much quiet.
constexpr std::int64_t kQuietSamples = ScriptedPlayer::kRate * 15 / 100;
// The warm-up's count-in: four beats at its 100 beats a minute.
constexpr double kBeatMs = 600;
constexpr int kCountInBeats = 4;
constexpr int kAnswerMidi = 52;  // E3

std::uint32_t bytesFor(double ms) { return std::uint32_t(std::lround(ms * ScriptedPlayer::kRate / 1000)) * 2; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Where a click of a steady beat falls: the median of what the heard ones say, so that one click
// heard a frame late does not move the rest.
double beatZeroMs(const std::vector<double>& clicks, double beatMs) {
  std::vector<double> zeros;
  for (double click : clicks) zeros.push_back(click - std::round((click - clicks.front()) / beatMs) * beatMs);
  return median(zeros);
}

}  // namespace

ScriptedPlayer::ScriptedPlayer() = default;

ScriptedPlayer::~ScriptedPlayer() { stop(); }

double ScriptedPlayer::nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<std::string> ScriptedPlayer::start() {
  // A player keeps time whatever else the machine does: where the system allows it, every thread made
  // here (the player's and libpulse's own, which serve the streams) goes before the builds that share
  // the machine. They spend their time waiting on the server. The caller's thread is put back after.
  struct RealTimeWhileStarting {
    int policy = SCHED_OTHER;
    sched_param was{};
    RealTimeWhileStarting() {
      pthread_getschedparam(pthread_self(), &policy, &was);
      const sched_param realTime{.sched_priority = 10};
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
    }
    ~RealTimeWhileStarting() { pthread_setschedparam(pthread_self(), policy, &was); }
  } realTime;
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
  int error = 0;
  // Small fragments: a click is dated by the sample count, so only the delivery's spread matters.
  pa_buffer_attr hearing{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                         std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                         bytesFor(5)};
  ear_ = pa_simple_new(nullptr, "kestrum scripted player", PA_STREAM_RECORD, "Speakers.monitor", "hears the clicks",
                       &spec, nullptr, &hearing, &error);
  if (!ear_) return std::string("cannot hear the speakers: ") + pa_strerror(error);
  cable_ = pa_simple_new(nullptr, "kestrum scripted player", PA_STREAM_RECORD, "guitar.monitor", "hears the cable",
                         &spec, nullptr, &hearing, &error);
  if (!cable_) return std::string("cannot hear the cable: ") + pa_strerror(error);
  // 200 ms queued in the server: the thread may be kept waiting that long before the cable runs dry.
  // Playing starts again at once after running dry, so the time estimates stay true while it refills.
  pa_buffer_attr playing{std::numeric_limits<std::uint32_t>::max(), bytesFor(200), bytesFor(5), bytesFor(5),
                         std::numeric_limits<std::uint32_t>::max()};
  hand_ = pa_simple_new(nullptr, "kestrum scripted player", PA_STREAM_PLAYBACK, "guitar", "plays the guitar", &spec,
                        nullptr, &playing, &error);
  if (!hand_) return std::string("cannot play into the cable: ") + pa_strerror(error);
  running_ = true;
  hearing_ = std::thread([this] { hear(ear_, true); });
  checking_ = std::thread([this] { hear(cable_, false); });
  sounding_ = std::thread([this] { sound(); });
  return std::nullopt;
}

void ScriptedPlayer::stop() {
  running_ = false;
  for (std::thread* t : {&hearing_, &checking_, &sounding_})
    if (t->joinable()) t->join();
  for (pa_simple** s : {&ear_, &hand_, &cable_}) {
    if (*s) pa_simple_free(*s);
    *s = nullptr;
  }
}

void ScriptedPlayer::play(Mode mode, double offsetMs) {
  if (mode == Mode::answerClicks) prepare(kAnswerMidi);
  if (mode == Mode::followCountIn)
    for (const TabNote& note : warmUpFor(Instrument::guitar).notes()) prepare(note.midi);
  std::lock_guard lock(mutex_);
  mode_ = mode;
  offsetMs_ = offsetMs;
  clicks_.clear();
  notesInCable_.clear();
  answered_.clear();
  warmUpQueued_ = false;
  struck_.clear();
}

std::vector<double> ScriptedPlayer::clicksHeard() const {
  std::lock_guard lock(mutex_);
  return clicks_;
}

std::vector<double> ScriptedPlayer::notesInCable() const {
  std::lock_guard lock(mutex_);
  return notesInCable_;
}

std::vector<ScriptedPlayer::Struck> ScriptedPlayer::struck() const {
  std::lock_guard lock(mutex_);
  return struck_;
}

// Rendered outside the lock: the cable's thread must never wait for it.
void ScriptedPlayer::prepare(int midi) {
  {
    std::lock_guard lock(mutex_);
    if (std::any_of(rendered_.begin(), rendered_.end(), [&](const auto& r) { return r.first == midi; })) return;
  }
  StringPluck pluck;
  pluck.midi = midi;
  pluck.ringSeconds = 0.3;
  std::vector<double> samples = renderPlucks(std::span(&pluck, 1), {.sampleRate = kRate});
  std::lock_guard lock(mutex_);
  rendered_.emplace_back(midi, std::move(samples));
}

// Dates every sample by its count: the earliest arrival, less the samples before it, is when the
// stream began; a block read late then does not make its click late.
void ScriptedPlayer::hear(pa_simple* stream, bool clicks) {
  std::array<std::int16_t, kBlock> block{};
  std::int64_t heard = 0;
  std::int64_t lastLoud = -kQuietSamples - 1;
  double originMs = std::numeric_limits<double>::infinity();
  while (running_) {
    int error = 0;
    if (pa_simple_read(stream, block.data(), sizeof block, &error) < 0) return;
    const double arrivedMs = nowMs();
    originMs = std::min(originMs, arrivedMs - double(heard + kBlock) * 1000 / kRate);
    for (int i = 0; i < kBlock; ++i, ++heard) {
      if (std::abs(double(block[std::size_t(i)])) < kLoud) continue;
      if (heard - lastLoud > kQuietSamples) {
        const double atMs = originMs + double(heard) * 1000 / kRate;
        if (clicks) {
          onClick(atMs);
        } else {
          std::lock_guard lock(mutex_);
          notesInCable_.push_back(atMs);
        }
      }
      lastLoud = heard;
    }
  }
}

void ScriptedPlayer::onClick(double atMs) {
  std::lock_guard lock(mutex_);
  clicks_.push_back(atMs);
  const double zeroMs = beatZeroMs(clicks_, kBeatMs);
  switch (mode_) {
    case Mode::listen: break;
    case Mode::answerClicks: {
      // The next click, which is still far enough ahead to be queued.
      const int next = int(std::lround((atMs - zeroMs) / TimingCheck::kClickMs)) + 1;
      if (next >= TimingCheck::kClicks || std::find(answered_.begin(), answered_.end(), next) != answered_.end()) break;
      answered_.push_back(next);
      schedule(zeroMs + next * TimingCheck::kClickMs + offsetMs_, kAnswerMidi);
      break;
    }
    case Mode::followCountIn:
      if (warmUpQueued_ || clicks_.size() < std::size_t(kCountInBeats)) break;
      warmUpQueued_ = true;
      for (const TabNote& note : warmUpFor(Instrument::guitar).notes())
        schedule(zeroMs + kCountInBeats * kBeatMs + note.timeMs + offsetMs_, note.midi);
      break;
  }
}

// Called with the mutex held; every note was rendered by play().
void ScriptedPlayer::schedule(double atMs, int midi) {
  for (const auto& [m, samples] : rendered_)
    if (m == midi) notes_.push_back({atMs, midi, samples});
}

// Keeps the cable's stream full, placing each note by when the stream says its next sample sounds.
void ScriptedPlayer::sound() {
  std::array<std::int16_t, kBlock> block{};
  std::vector<double> mix(kBlock);
  std::int64_t written = 0;
  // When sample 0 sounds, estimated after each write; the earliest of the last second counts, as
  // a late reading only ever makes it later. Running dry moves it for good: the estimates start afresh.
  std::deque<std::pair<double, double>> estimates;  // (taken at, origin)
  double originMs = 0;
  while (running_) {
    const double beforeMs = nowMs();
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(hand_, &error);
    const double afterMs = nowMs();
    // Ran dry: the stream starts again later, and the estimates before that are stale.
    if (double(latency) < 10'000) estimates.clear();
    if (written > 0 && afterMs - beforeMs < 2) {
      estimates.emplace_back(afterMs, afterMs + double(latency) / 1000 - double(written) * 1000 / kRate);
      while (estimates.front().first < afterMs - 1000) estimates.pop_front();
    }
    if (!estimates.empty())
      originMs = std::min_element(estimates.begin(), estimates.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; })->second;

    std::fill(mix.begin(), mix.end(), 0.0);
    {
      std::lock_guard lock(mutex_);
      for (Note& note : notes_) {
        if (note.position < 0) {
          const auto at = std::int64_t(std::llround((note.atMs - originMs) * kRate / 1000));
          if (estimates.empty() || at >= written + kBlock) continue;
          // A note due in the past sounds at once; its true time is what counts.
          note.position = std::max(at, written);
          const double atMs = originMs + double(note.position) * 1000 / kRate;
          struck_.push_back({atMs, note.midi, atMs - note.atMs});
        }
        for (std::int64_t p = std::max(note.position, written); p < written + kBlock; ++p) {
          const auto k = std::size_t(p - note.position);
          if (k >= note.samples.size()) break;
          mix[std::size_t(p - written)] += note.samples[k];
        }
      }
      std::erase_if(notes_, [&](const Note& n) {
        return n.position >= 0 && n.position + std::int64_t(n.samples.size()) <= written + kBlock;
      });
    }
    for (int i = 0; i < kBlock; ++i)
      block[std::size_t(i)] = std::int16_t(std::lround(std::clamp(mix[std::size_t(i)], -1.0, 1.0) * 32767));
    if (pa_simple_write(hand_, block.data(), sizeof block, &error) < 0) return;
    written += kBlock;
  }
}

}  // namespace kestrum
