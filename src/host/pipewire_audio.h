#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/monitor_audio.h"
#include "host/monitor_heart.h"

namespace kestrum {

// One node of the PipeWire graph, as the registry announces it.
struct GraphNode {
  std::string mediaClass;  // "Audio/Source", "Audio/Sink", …
  std::string name;        // node.name, what a stream targets
  std::string description;
  std::string nick;

  // What the player would call it: the description, or the node's name without one.
  std::string displayName() const { return description.empty() ? name : description; }
};

// The devices the monitor opens: the guitar's source, and the sink to monitor on (none: the default).
struct GuitarNodes {
  GraphNode capture;
  bool irig = false;
  std::optional<std::string> renderName;
};

// The guitar cable ("rocksmith", "real tone", "guitar adapter" in the description, nick or name),
// else an iRig; only audio sources count. An iRig is monitored on the first sink that names an iRig.
std::optional<GuitarNodes> chooseGuitarNodes(const std::vector<GraphNode>& nodes);

// The quantum asked of the graph, in frames at 48000 Hz: 128, or 256 on machines with fewer than
// four cores, where 128 leaves too little time per cycle.
int defaultMonitorQuantum();

// The guitar monitor on PipeWire: a capture and a playback stream on their own thread loop, at the
// given node latency, both at 48000 Hz (the graph converts the devices' own formats). Their process
// callbacks run on the graph's real-time thread and only call the heart. The playback is shared with
// the graph, never exclusive. No server, no guitar or streams that do not run within 3 s: ok false.
class PipeWireAudio final : public MonitorAudio {
 public:
  static constexpr int kRate = 48000;

  explicit PipeWireAudio(MonitorHeart& heart, int quantum = defaultMonitorQuantum());
  ~PipeWireAudio() override;
  PipeWireAudio(const PipeWireAudio&) = delete;
  PipeWireAudio& operator=(const PipeWireAudio&) = delete;

  ExclusiveOpen start() override;
  bool stop() override;

  int quantum() const { return quantum_; }
  // False once the capture stream has ended, for example when its device went away.
  bool capturing() const;

  // The libpipewire objects, known only to the source.
  struct Graph;

 private:
  MonitorHeart& heart_;
  int quantum_;
  std::unique_ptr<Graph> graph_;
};

}  // namespace kestrum
