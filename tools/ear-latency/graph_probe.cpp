/*
 * Plays test sound into one PipeWire node and timestamps its arrival at another, so that a caller
 * can subtract the two times. The caller's thread only sets atomic requests and reads atomic
 * results; the process callbacks do the audio work. A fire request makes the player callback write
 * a burst, stamp it and arm the recorder callback, which stamps the first loud sample and disarms
 * itself. A longer song takes the same output stream and is handed over through a pair of flags.
 */
#include "graph_probe.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <numbers>
#include <string>

namespace kestrum {

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {
constexpr int kRate = 48000;
constexpr int kBurstFrames = 240;  // 5 ms
// The burst starts at sin(0) = 0, which cannot cross this; its second sample, 0.8 * sin(2 pi /
// 48), is about 0.10 and can.
constexpr float kThreshold = 0.05f;
constexpr std::int64_t kNone = -1;
}  // namespace

struct GraphProbe::Graph {
  int quantum = 256;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* player = nullptr;
  pw_stream* recorder = nullptr;
  spa_hook playerListener{};
  spa_hook recorderListener{};

  std::vector<float> song;  // written only while songReady is false
  std::atomic<bool> songReady{false};
  std::size_t songAt = 0;  // player thread only, while songReady
  // Starts true, so the player has no song to read and the first play() meets its precondition.
  std::atomic<bool> songDone{true};
  std::atomic<bool> fireRequest{false};
  std::atomic<bool> armed{false};
  int burstLeft = 0;  // player thread only
  double phase = 0;
  std::atomic<std::int64_t> fired{kNone};
  std::atomic<std::int64_t> heard{kNone};
  // Number of the two streams now in the streaming state; running() needs both.
  std::atomic<int> streaming{0};
};

namespace {

using Graph = GraphProbe::Graph;

void onPlayerProcess(void* data) {
  auto* g = static_cast<Graph*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(g->player);
  if (!buffer) return;
  spa_data& d = buffer->buffer->datas[0];
  if (d.data && d.chunk) {
    // A request of 0 means the graph gave no size, so one quantum is written. The result is capped
    // by what the mapped buffer holds, maxsize being in bytes.
    const auto wanted = buffer->requested > 0 ? std::uint32_t(buffer->requested) : std::uint32_t(g->quantum);
    const std::uint32_t frames = std::min(std::uint32_t(d.maxsize / sizeof(float)), wanted);
    auto* out = static_cast<float*>(d.data);
    if (g->fireRequest.exchange(false)) {
      g->burstLeft = kBurstFrames;
      g->phase = 0;
      // The old hit is cleared and the new time stored before arming; armed earlier, the recorder
      // could store a hit that this line would then erase.
      g->heard = kNone;
      g->fired = monotonicNs();
      g->armed = true;
    }
    // Read once per buffer, so a buffer is all song or all burst. A burst requested during a song
    // keeps its frames until the song is over.
    const bool singing = g->songReady && !g->songDone;
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (singing) {
        out[i] = g->songAt < g->song.size() ? g->song[g->songAt++] : 0.0f;
        continue;
      }
      // A 1 kHz burst: loud, short and pitched, so that neither path mistakes silence for it.
      out[i] = g->burstLeft > 0 ? float(0.8 * std::sin(g->phase)) : 0.0f;
      if (g->burstLeft > 0) {
        --g->burstLeft;
        g->phase += 2 * std::numbers::pi * 1000 / kRate;
      }
    }
    // Done means the last sample was handed to the graph, not that it has been heard.
    if (singing && g->songAt >= g->song.size()) g->songDone = true;
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(float);
    d.chunk->size = frames * sizeof(float);
  }
  // Also reached when the buffer had no usable data: each dequeued buffer must go back, or the
  // stream runs out of them.
  pw_stream_queue_buffer(g->player, buffer);
}

void onRecorderProcess(void* data) {
  auto* g = static_cast<Graph*>(data);
  // Taken before any other work, so that the scan does not shift the time.
  const std::int64_t now = monotonicNs();
  pw_buffer* buffer = pw_stream_dequeue_buffer(g->recorder);
  if (!buffer) return;
  const spa_data& d = buffer->buffer->datas[0];
  if (d.data && d.chunk && g->armed) {
    const auto* x = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset);
    const std::uint32_t frames = d.chunk->size / sizeof(float);
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (std::abs(x[i]) > kThreshold) {
        // The buffer's last frame is taken as the moment of the callback.
        g->heard = now - std::int64_t(frames - i) * 1'000'000'000 / kRate;
        // Only the first loud sample counts. With 256 frames and a hit at i = 0, the time stored
        // is 5.33 ms before the callback.
        g->armed = false;
        break;
      }
    }
  }
  pw_stream_queue_buffer(g->recorder, buffer);
}

void onStateChanged(void* data, pw_stream_state old, pw_stream_state now, const char*) {
  auto* g = static_cast<Graph*>(data);
  if (now == PW_STREAM_STATE_STREAMING) ++g->streaming;
  if (old == PW_STREAM_STATE_STREAMING) --g->streaming;
  // Wakes the constructor, which waits on this loop for both streams.
  pw_thread_loop_signal(g->loop, false);
}

pw_stream_events streamEvents(void (*process)(void*)) {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onStateChanged;
  events.process = process;
  return events;
}

// Listeners keep a pointer to these tables, so they must outlive every stream.
const pw_stream_events kPlayerEvents = streamEvents(onPlayerProcess);
const pw_stream_events kRecorderEvents = streamEvents(onRecorderProcess);

pw_stream* monoStream(pw_core* core, const char* name, spa_direction direction, const std::string& latency,
                      const char* target, bool captureSink) {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_LATENCY, latency.c_str(),
                                           PW_KEY_TARGET_OBJECT, target, nullptr);
  // Makes an input stream record what a sink plays instead of a source.
  if (captureSink) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  pw_stream* stream = pw_stream_new(core, name, props);
  if (!stream) return nullptr;
  std::uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = kRate;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // RT_PROCESS runs the process callback on PipeWire's data thread, outside the loop lock, which
  // is why the shared flags are atomic.
  pw_stream_connect(stream, direction, PW_ID_ANY,
                    pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                    params, 1);
  return stream;
}

}  // namespace

GraphProbe::GraphProbe(int quantum) : graph_(std::make_unique<Graph>()) {
  pw_init(nullptr, nullptr);
  Graph& g = *graph_;
  g.quantum = quantum;
  g.loop = pw_thread_loop_new("kestrum-probe", nullptr);
  g.context = pw_context_new(pw_thread_loop_get_loop(g.loop), pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  pw_thread_loop_start(g.loop);
  // Held while the streams are set up, so no state change is dispatched before its listener is
  // attached; the timed wait below releases it while waiting.
  pw_thread_loop_lock(g.loop);
  g.core = pw_context_connect(g.context, nullptr, 0);
  if (g.core) {
    const std::string latency = std::to_string(quantum) + "/" + std::to_string(kRate);
    g.player = monoStream(g.core, "kestrum-probe-cable", SPA_DIRECTION_OUTPUT, latency, "guitar", false);
    g.recorder = monoStream(g.core, "kestrum-probe-speakers", SPA_DIRECTION_INPUT, latency, "Speakers", true);
    if (g.player) pw_stream_add_listener(g.player, &g.playerListener, &kPlayerEvents, &g);
    if (g.recorder) pw_stream_add_listener(g.recorder, &g.recorderListener, &kRecorderEvents, &g);
    timespec deadline{};
    // One deadline for the whole wait, however many signals arrive. After 3 s the constructor
    // returns anyway and running() tells the outcome.
    pw_thread_loop_get_time(g.loop, &deadline, 3'000'000'000);
    while (g.streaming < 2 && pw_thread_loop_timed_wait_full(g.loop, &deadline) == 0) {
    }
  }
  pw_thread_loop_unlock(g.loop);
}

GraphProbe::~GraphProbe() {
  Graph& g = *graph_;
  pw_thread_loop_lock(g.loop);
  if (g.player) pw_stream_destroy(g.player);
  if (g.recorder) pw_stream_destroy(g.recorder);
  if (g.core) pw_core_disconnect(g.core);
  pw_thread_loop_unlock(g.loop);
  // Called without the lock, because it joins the loop's thread, which may need the lock to
  // finish.
  pw_thread_loop_stop(g.loop);
  pw_context_destroy(g.context);
  pw_thread_loop_destroy(g.loop);
}

bool GraphProbe::running() const { return graph_->streaming >= 2; }

void GraphProbe::fire() {
  graph_->fired = kNone;
  graph_->fireRequest = true;
}

void GraphProbe::play(std::vector<float> samples) {
  // The data thread reads the song only while songReady holds and songDone does not.
  Graph& g = *graph_;
  g.songReady = false;
  g.song = std::move(samples);
  g.songAt = 0;
  g.songDone = false;
  // Set last: it publishes the samples and the position written above to the player callback.
  g.songReady = true;
}

bool GraphProbe::done() const { return graph_->songDone; }

std::optional<std::int64_t> GraphProbe::firedNs() const {
  const std::int64_t t = graph_->fired;
  return t == kNone ? std::nullopt : std::optional(t);
}

std::optional<std::int64_t> GraphProbe::heardOnSpeakersNs() const {
  const std::int64_t t = graph_->heard;
  return t == kNone ? std::nullopt : std::optional(t);
}

}  // namespace kestrum
