#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrum {

// The first channel of a PCM WAV file, scaled to -1 .. 1.
struct WavInput {
  int sampleRate = 0;
  std::vector<double> samples;
};

// A file that cannot be read as WAV; the message is one line for the user.
struct WavInputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 16-bit or 24-bit integer or 32-bit float PCM, any channel count and rate.
WavInput decodeWav(std::span<const std::uint8_t> bytes);
WavInput readWavFile(const std::string& path);

}  // namespace kestrum
