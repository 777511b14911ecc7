/*
 * Checks the length, level and fade of a generated 16-bit click, then the 44-byte WAV header
 * placed before PCM data. The header test supplies its own filler bytes, so it does not depend on
 * the click generator.
 */
#include "core/audio/wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kestrum {
namespace {

// Joins two little-endian bytes into one signed sample. Bytes 2i and 2i+1 must exist, which is why
// the size is asserted before the first call.
std::int16_t sampleAt(const std::vector<std::uint8_t>& pcm, std::size_t i) {
  return static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}

TEST(ClickPcm, ThirtyMillisecondsOfFadingSine) {
  const std::vector<std::uint8_t> pcm = clickPcm(48000, 1046.5);
  // 30 ms at 48000 Hz is 1440 samples of two bytes, so 2880; at 44100 Hz it is 1323 samples, so
  // 2646.
  ASSERT_EQ(pcm.size(), 2880u);
  EXPECT_EQ(sampleAt(pcm, 0), 0);
  EXPECT_LE(std::abs(sampleAt(pcm, 1439)), 2);
  int peak = 0;
  for (std::size_t i = 0; i < 1440; ++i) peak = std::max(peak, std::abs(int{sampleAt(pcm, i)}));
  EXPECT_LE(peak, 0.35 * 32767);
  EXPECT_GT(peak, 0.3 * 32767) << "the fade starts at full level";
  // sin(2π · 1046.5 / 48000) · 0.35 · 32767 · (1 - 1/1440)^2, rounded.
  EXPECT_EQ(sampleAt(pcm, 1), 1564);

  EXPECT_EQ(clickPcm(44100, 1568).size(), 2646u);
}

TEST(WavBytes, HeaderThenPcm) {
  const std::vector<std::uint8_t> pcm(2880, 0x5a);
  const std::vector<std::uint8_t> wav = wavBytes(pcm, 48000);
  ASSERT_EQ(wav.size(), 2924u);
  const std::vector<std::uint8_t> header = {
      'R', 'I', 'F', 'F', 0x64, 0x0b, 0, 0,  // 2916
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0x80, 0xbb, 0, 0,                      // 48000
      0x00, 0x77, 0x01, 0,                   // 96000
      2, 0, 16, 0, 'd', 'a', 't', 'a', 0x40, 0x0b, 0, 0};  // 2880
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44), header);
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()), pcm);
}

}  // namespace
}  // namespace kestrum
