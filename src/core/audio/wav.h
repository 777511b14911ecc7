#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrum {

// The click (ClickSound) at a frequency as 16-bit little-endian mono PCM.
std::vector<std::uint8_t> clickPcm(int sampleRate, double frequency);

// A complete WAV file image (44-byte header) around 16-bit little-endian mono PCM.
std::vector<std::uint8_t> wavBytes(std::span<const std::uint8_t> pcm, int sampleRate);

}  // namespace kestrum
