#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrum {

// Nanoseconds on the monotonic clock, which PipeWire's callbacks and std::chrono::steady_clock share.
std::int64_t monotonicNs();

// A loopback on the PipeWire rig: plays a short burst into the guitar cable's sink on a native stream
// and watches the Speakers' monitor for it, both at the given quantum. Times are taken in the
// streams' process callbacks, so they are as fine as one quantum.
class GraphProbe {
 public:
  explicit GraphProbe(int quantum);
  ~GraphProbe();
  GraphProbe(const GraphProbe&) = delete;
  GraphProbe& operator=(const GraphProbe&) = delete;

  // Both streams run.
  bool running() const;
  // Plays the burst at the start of the next cycle; its time is firedNs.
  void fire();
  // Plays mono samples at 48000 Hz into the cable from the graph's own thread, so that a busy
  // machine cannot make the player fall behind; done() once all were played. Call it only when done().
  void play(std::vector<float> samples);
  bool done() const;
  // When the burst was written into the graph; none until it was.
  std::optional<std::int64_t> firedNs() const;
  // When its first sample reached the Speakers after the last fire; none until it did.
  std::optional<std::int64_t> heardOnSpeakersNs() const;

  struct Graph;

 private:
  std::unique_ptr<Graph> graph_;
};

}  // namespace kestrum
