#include "host/pipewire_audio.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/audio/input_names.h"

namespace kestrum {

namespace {

constexpr std::int64_t kOpenWaitNs = 3'000'000'000;  // as long as the channels wait for "start"

std::string matchText(const GraphNode& node) { return node.description + " " + node.nick + " " + node.name; }

// Both a missing dictionary and a missing key end as empty text, because a std::string must not be
// built from a null pointer.
const char* propOf(const spa_dict* props, const char* key) {
  const char* value = props ? spa_dict_lookup(props, key) : nullptr;
  return value ? value : "";
}

void logFailure(const char* what) { std::fprintf(stderr, "Kestrum %s failed\n", what); }

}  // namespace

// One pass remembers the first match of each kind, so the cable wins wherever it stands: with an
// iRig at index 0 and a cable at index 3, the cable is chosen. The pointers refer into nodes, and
// the result holds copies.
std::optional<GuitarNodes> chooseGuitarNodes(const std::vector<GraphNode>& nodes) {
  const GraphNode* cable = nullptr;
  const GraphNode* irig = nullptr;
  for (const GraphNode& node : nodes) {
    // A prefix test, so subclasses such as "Audio/Source/Virtual" count as sources too.
    if (node.mediaClass.rfind("Audio/Source", 0) != 0) continue;
    const std::string text = matchText(node);
    if (!cable && isRocksmithCable(text)) cable = &node;
    else if (!irig && isIrig(text)) irig = &node;
  }
  if (!cable && !irig) return std::nullopt;
  // The early return above leaves at least one pointer set, so without a cable irig can be
  // dereferenced. The second field is true exactly when the cable is missing.
  GuitarNodes chosen{cable ? *cable : *irig, !cable, std::nullopt};
  if (chosen.irig) {
    for (const GraphNode& node : nodes) {
      // Here the class must match in full. If no sink matches, renderName stays empty and playback
      // gets no target.
      if (node.mediaClass == "Audio/Sink" && isIrig(matchText(node))) {
        chosen.renderName = node.name;
        break;
      }
    }
  }
  return chosen;
}

// hardware_concurrency() may return 0 when the count is unknown, which selects 256. At 48000 Hz,
// 128 frames last about 2.7 ms and 256 about 5.3 ms.
int defaultMonitorQuantum() { return std::thread::hardware_concurrency() >= 4 ? 128 : 256; }

// Everything of libpipewire, made and destroyed on the UI thread while holding the loop's lock; the
// loop's thread runs the events, the graph's data thread the process callbacks.
struct PipeWireAudio::Graph {
  Graph(MonitorHeart& heart, int quantum) : heart(heart), quantum(quantum) {}
  // A graph that connected only halfway is cleaned up here as well, so the early returns in
  // start() need no cleanup of their own.
  ~Graph() { close(); }

  bool connect();
  // Reads the registry once; false when the server did not answer in time.
  bool listNodes(std::vector<GraphNode>& nodes);
  bool openStreams(const GuitarNodes& chosen, int quantum);
  void close();

  // Waits on the loop (locked) until done() holds or the deadline passes.
  template <typename Done>
  bool waitUntil(timespec& deadline, Done done) {
    // The condition is tested before the first wait, so a change that has already happened is not
    // missed. The deadline is an absolute time: signals for other changes wake the loop without
    // extending the wait. After a timeout done() gets one last look.
    while (!done()) {
      if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return done();
    }
    return true;
  }

  MonitorHeart& heart;
  int quantum;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  bool coreFailed = false;
  int syncSeq = -1;
  bool synced = false;

  pw_stream* capture = nullptr;
  pw_stream* playback = nullptr;
  spa_hook captureListener{};
  spa_hook playbackListener{};
  // Atomic because capturing() reads the state without the loop's lock while the loop's thread may
  // be storing a new one.
  std::atomic<pw_stream_state> captureState{PW_STREAM_STATE_UNCONNECTED};
  std::atomic<pw_stream_state> playbackState{PW_STREAM_STATE_UNCONNECTED};
};

namespace {

void onCoreDone(void* data, std::uint32_t id, int seq) {
  auto* graph = static_cast<PipeWireAudio::Graph*>(data);
  // The sequence number ties the answer to the latest sync of listNodes(), so a done event for
  // something else does not end its wait.
  if (id == PW_ID_CORE && seq == graph->syncSeq) {
    graph->synced = true;
    pw_thread_loop_signal(graph->loop, false);
  }
}

void onCoreError(void* data, std::uint32_t id, int, int, const char*) {
  auto* graph = static_cast<PipeWireAudio::Graph*>(data);
  // The connection itself failed (the server went away); errors of single objects come to them.
  if (id == PW_ID_CORE) {
    graph->coreFailed = true;
    pw_thread_loop_signal(graph->loop, false);
  }
}

// A listener keeps a pointer to its event table, not a copy, so the tables have static lifetime.
// Callbacks left null are skipped.
const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = onCoreDone;
  events.error = onCoreError;
  return events;
}();

struct NodeList {
  std::vector<GraphNode>* nodes;
};

// Runs on the loop's thread while listNodes() sleeps in its wait, so the two do not touch the
// vector at once. The property texts are copied into strings because they are only valid during
// the call.
void onGlobal(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
  if (std::string_view(type) != PW_TYPE_INTERFACE_Node) return;
  auto* list = static_cast<NodeList*>(data);
  // The order follows the fields of GraphNode: class, name, description, nick.
  list->nodes->push_back({propOf(props, PW_KEY_MEDIA_CLASS), propOf(props, PW_KEY_NODE_NAME),
                          propOf(props, PW_KEY_NODE_DESCRIPTION), propOf(props, PW_KEY_NODE_NICK)});
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = onGlobal;
  return events;
}();

// The callback is not told which stream changed, so the template argument selects the state to
// store. Each stream gets its own instance.
template <std::atomic<pw_stream_state> PipeWireAudio::Graph::*state>
void onStateChanged(void* data, pw_stream_state, pw_stream_state now, const char*) {
  auto* graph = static_cast<PipeWireAudio::Graph*>(data);
  (graph->*state).store(now);
  pw_thread_loop_signal(graph->loop, false);
}

// The graph's real-time thread: everything captured goes to the heart. Every waiting buffer is taken,
// so that a late cycle loses nothing.
void onCaptureProcess(void* data) {
  auto* graph = static_cast<PipeWireAudio::Graph*>(data);
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(graph->capture)) {
    const spa_data& d = buffer->buffer->datas[0];
    if (d.data && d.chunk) {
      // Offset and size are clamped to the mapped memory before use. With maxsize 4096, offset
      // 4000 and size 512, only 96 bytes are read, which is 24 samples.
      const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
      const std::uint32_t bytes = std::min(d.chunk->size, d.maxsize - offset);
      graph->heart.capture(reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset),
                           bytes / sizeof(float));
    }
    // The buffer goes back even when it held no data; otherwise the stream would run out of
    // buffers.
    pw_stream_queue_buffer(graph->capture, buffer);
  }
}

// When the first frame queued now will be heard, from the stream's own time report: the cycle's
// moment plus its delay to the device and what waits before it. Without a report yet, now.
std::int64_t firstHeardUs(pw_stream* stream) {
  pw_time time{};
  const std::int64_t nowUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (pw_stream_get_time_n(stream, &time, sizeof time) != 0 || time.now <= 0 || time.rate.denom == 0) return nowUs;
  const auto waiting = double(time.delay) + double(time.buffered) + double(time.queued);
  // The report's moment is on the monotonic clock, which is the steady clock here.
  return time.now / 1000 + std::llround(waiting * 1e6 * time.rate.num / time.rate.denom);
}

// The graph's real-time thread: the monitored guitar and the click, stereo float.
void onPlaybackProcess(void* data) {
  auto* graph = static_cast<PipeWireAudio::Graph*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(graph->playback);
  if (!buffer) return;
  spa_data& d = buffer->buffer->datas[0];
  constexpr SampleFormat kStereo{4, true, 2};
  if (d.data && d.chunk) {
    // The graph says how much it takes this cycle; more would be thrown away with the guitar in it.
    const auto wanted = buffer->requested > 0 ? std::uint32_t(buffer->requested) : std::uint32_t(graph->quantum);
    const std::uint32_t frames = std::min(d.maxsize / std::uint32_t(kStereo.frameBytes()), wanted);
    graph->heart.beginRender();
    graph->heart.render(static_cast<std::uint8_t*>(d.data), frames, kStereo, firstHeardUs(graph->playback));
    buffer->size = frames;  // what the stream's time report counts as queued
    d.chunk->offset = 0;
    d.chunk->stride = kStereo.frameBytes();
    d.chunk->size = frames * std::uint32_t(kStereo.frameBytes());
  }
  pw_stream_queue_buffer(graph->playback, buffer);
}

pw_stream_events streamEvents(void (*process)(void*), void (*changed)(void*, pw_stream_state, pw_stream_state,
                                                                          const char*)) {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = changed;
  events.process = process;
  return events;
}

const pw_stream_events kCaptureEvents =
    streamEvents(onCaptureProcess, onStateChanged<&PipeWireAudio::Graph::captureState>);
const pw_stream_events kPlaybackEvents =
    streamEvents(onPlaybackProcess, onStateChanged<&PipeWireAudio::Graph::playbackState>);

// The stream takes ownership of the properties, so they are not freed here. Latency is a fraction
// such as "128/48000".
pw_stream* newStream(pw_core* core, const char* name, const char* category, const std::string& latency,
                     const std::optional<std::string>& target) {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, category,
                                           PW_KEY_MEDIA_ROLE, "Production", PW_KEY_NODE_LATENCY, latency.c_str(),
                                           // A guitar that goes away ends the stream instead of moving it
                                           // to another device.
                                           PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  // Without a target the session manager picks the device, normally the default sink.
  if (target) pw_properties_set(props, PW_KEY_TARGET_OBJECT, target->c_str());
  return pw_stream_new(core, name, props);
}

// Offers a single format, so negotiation cannot settle on another rate or sample type and the
// process callbacks can rely on 32-bit float. The format lives in the stack buffer, which has to
// last only for the connect call.
bool connectStream(pw_stream* stream, spa_direction direction, std::uint32_t channels) {
  std::uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = PipeWireAudio::kRate;
  info.channels = channels;
  if (channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  }
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // AUTOCONNECT has the stream linked to its target, MAP_BUFFERS makes the data pointers readable
  // and writable in this process, and RT_PROCESS calls process directly on the real-time thread
  // instead of the loop's thread.
  const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  return pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1) == 0;
}

}  // namespace

// Each failure returns with whatever was made so far still in the members, and close() copes with
// any of these partial states.
bool PipeWireAudio::Graph::connect() {
  loop = pw_thread_loop_new("kestrum-monitor", nullptr);
  if (!loop) return false;
  // The real-time client configuration: the graph's thread in this process asks for real-time
  // scheduling (through rtkit, or directly where the limits allow); without it a busy machine makes
  // the streams miss cycles.
  context = pw_context_new(pw_thread_loop_get_loop(loop), pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  // The context is made before the loop's thread starts, so it needs no lock. From here on, calls
  // into the library take it.
  if (!context || pw_thread_loop_start(loop) != 0) return false;
  pw_thread_loop_lock(loop);
  core = pw_context_connect(context, nullptr, 0);
  if (core) pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
  pw_thread_loop_unlock(loop);
  return core != nullptr;
}

// The server handles requests in order, so the answer to a sync sent after the registry request
// arrives once all existing nodes have been announced. That answer marks the end of the list.
bool PipeWireAudio::Graph::listNodes(std::vector<GraphNode>& nodes) {
  NodeList list{&nodes};
  spa_hook registryListener{};
  pw_thread_loop_lock(loop);
  pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  bool answered = false;
  if (registry) {
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, &list);
    synced = false;
    // The lock keeps onCoreDone() from running before the number is stored, so even an immediate
    // answer is recognised.
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, kOpenWaitNs);
    // The wait also ends when the connection fails, so synced is tested again to tell an answer
    // from a failure.
    answered = waitUntil(deadline, [this] { return synced || coreFailed; }) && synced;
    // The hook and the list are locals of this function, so the listener has to go before they do.
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  }
  pw_thread_loop_unlock(loop);
  return answered;
}

// On failure the streams stay in the members for close() to destroy. Both pointers are stored
// before either stream connects, because the process callbacks use them.
bool PipeWireAudio::Graph::openStreams(const GuitarNodes& chosen, int quantum) {
  const std::string latency = std::to_string(quantum) + "/" + std::to_string(kRate);
  pw_thread_loop_lock(loop);
  capture = newStream(core, "kestrum-guitar-in", "Capture", latency, chosen.capture.name);
  playback = newStream(core, "kestrum-guitar-monitor", "Playback", latency, chosen.renderName);
  bool running = false;
  if (capture && playback) {
    pw_stream_add_listener(capture, &captureListener, &kCaptureEvents, this);
    pw_stream_add_listener(playback, &playbackListener, &kPlaybackEvents, this);
    if (connectStream(capture, SPA_DIRECTION_INPUT, 1) && connectStream(playback, SPA_DIRECTION_OUTPUT, 2)) {
      timespec deadline{};
      pw_thread_loop_get_time(loop, &deadline, kOpenWaitNs);
      auto ended = [](pw_stream_state s) { return s == PW_STREAM_STATE_ERROR; };
      // The wait ends on success or on failure, so the conditions are checked once more: if
      // capture is streaming and playback reports an error, it ends at once with running false.
      running = waitUntil(deadline, [&] {
                  return coreFailed || ended(captureState) || ended(playbackState) ||
                         (captureState == PW_STREAM_STATE_STREAMING && playbackState == PW_STREAM_STATE_STREAMING);
                }) &&
                !coreFailed && captureState == PW_STREAM_STATE_STREAMING && playbackState == PW_STREAM_STATE_STREAMING;
    }
  }
  pw_thread_loop_unlock(loop);
  return running;
}

// Takes things down in reverse order of dependence: streams, core, loop thread, context, loop. The
// pointers are cleared on the way, so a second call does nothing.
void PipeWireAudio::Graph::close() {
  if (loop) pw_thread_loop_lock(loop);
  // Destroying a stream disconnects it; its callbacks are not called afterwards.
  for (pw_stream** stream : {&capture, &playback}) {
    if (*stream) pw_stream_destroy(*stream);
    *stream = nullptr;
  }
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  // The lock must be given up before the stop, which joins the loop's thread; that thread needs
  // the lock to finish.
  if (loop) pw_thread_loop_unlock(loop);
  if (loop) pw_thread_loop_stop(loop);
  // The context uses the loop, so it goes after the thread has ended but before the loop itself.
  if (context) pw_context_destroy(context);
  if (loop) pw_thread_loop_destroy(loop);
  context = nullptr;
  loop = nullptr;
}

PipeWireAudio::PipeWireAudio(MonitorHeart& heart, int quantum) : heart_(heart), quantum_(quantum) {
  static std::once_flag initialised;
  // pw_init() serves the whole process, so it runs once however many monitors are made.
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
}

PipeWireAudio::~PipeWireAudio() { stop(); }

ExclusiveOpen PipeWireAudio::start() {
  stop();
  ExclusiveOpen open;
  auto graph = std::make_unique<Graph>(heart_, quantum_);
  // No PipeWire server: the shared path takes over without a word.
  if (!graph->connect()) return open;
  std::vector<GraphNode> nodes;
  if (!graph->listNodes(nodes)) return open;
  const std::optional<GuitarNodes> chosen = chooseGuitarNodes(nodes);
  if (!chosen) return open;
  open.name = chosen->capture.displayName();
  // The heart is sized before any process callback can run.
  heart_.begin(kRate, kRate);
  if (!graph->openStreams(*chosen, quantum_)) {
    logFailure("pipewire streams");
    graph.reset();
    heart_.reset();
    return open;
  }
  std::fprintf(stderr, "Kestrum exclusive %d Hz capture, render %s %d Hz\n", kRate, "shared", kRate);
  graph_ = std::move(graph);
  open.ok = true;
  open.sampleRate = kRate;
  return open;
}

// Returns whether a monitor was running; without one the heart is left alone.
bool PipeWireAudio::stop() {
  if (!graph_) return false;
  graph_.reset();
  heart_.reset();
  return true;
}

bool PipeWireAudio::capturing() const {
  return graph_ && graph_->captureState.load() == PW_STREAM_STATE_STREAMING;
}

}  // namespace kestrum
