#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/pluck_detector.h"
#include "core/models/instrument.h"

namespace kestrum {

// A note a listener reported: where it placed the attack, and how far into the input it had
// read when it said so (the end of the block that returned it).
struct HeardNote {
  std::optional<int> midi;
  std::int64_t sampleIndex = 0;
  std::int64_t reportedAt = 0;
};

// Our pluck detector fed in blocks, as the ear feeds it (with `params`, when given, else the
// instrument's defaults); the first reports only.
std::vector<HeardNote> hearWithDetector(Instrument instrument, int sampleRate,
                                        std::span<const double> samples, std::size_t block = 256,
                                        const DetectorParams* params = nullptr);

// aubio's note detector (aubio_notes) with its default methods. A note is placed at the start
// of the hop in which aubio announces it, as the aubionotes tool prints it.
class AubioNotes {
 public:
  AubioNotes(int window, int hop, int sampleRate);
  ~AubioNotes();
  AubioNotes(const AubioNotes&) = delete;
  AubioNotes& operator=(const AubioNotes&) = delete;

  // Whole hops only; a last partial hop is padded with silence.
  std::vector<HeardNote> hear(std::span<const double> samples);

 private:
  struct Handles;
  int hop_;
  std::unique_ptr<Handles> handles_;
};

// aubio's onset detector ("default") plus YIN pitch (its FFT form), offline: each onset takes the median pitch
// that YIN reads from 25 to 150 ms after it (before the next onset), looking ahead as no live
// listener can. Onsets without a confident reading are pitchless.
std::vector<HeardNote> hearWithAubioOnsetYin(Instrument instrument, int sampleRate,
                                             std::span<const double> samples);

}  // namespace kestrum
