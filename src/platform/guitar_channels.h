#pragma once

#include <cstdint>
#include <string>

namespace kestrum {

// The channels between the application and the host's exclusive guitar monitor: methods, and the
// captured guitar as 16-bit PCM blocks.
inline constexpr char kGuitarChannel[] = "kestrum/guitar";
inline constexpr char kGuitarPcmChannel[] = "kestrum/guitar_pcm";

// What opening the guitar's devices on the exclusive path gave: the host's answer to a start, and what
// the application reads of it. Free of Qt, so that the monitor's backends can fill it.
struct ExclusiveOpen {
  bool ok = false;              // the devices were opened and both streams run
  std::string name;             // the capture device's name; may be set when ok is false
  std::int32_t sampleRate = 0;  // of the PCM blocks; 0 when not running
  bool renderExclusive = false;  // the monitoring output is exclusive too
  bool operator==(const ExclusiveOpen&) const = default;
};

// A click planned for the moment it is heard: the host starts it on the sample of its own output
// that plays at heardAtUs (microseconds of the process's steady clock, std::chrono::steady_clock);
// one already due sounds at once.
struct ScheduledClick {
  bool accent = false;
  std::int64_t heardAtUs = 0;
  double volume = 1.0;  // 0 … 1 of the click's full level
  bool operator==(const ScheduledClick&) const = default;
};

}  // namespace kestrum
