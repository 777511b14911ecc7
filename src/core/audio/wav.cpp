/*
 * Renders a click to 16-bit samples and wraps such samples in a WAV header. clickPcm produces the
 * bare bytes that wavBytes can take, so both must be given the same sample rate, or the click
 * plays at the wrong pitch and speed.
 */
#include "core/audio/wav.h"

#include "core/audio/click_sound.h"

#include <cmath>
#include <numbers>
#include <string_view>

namespace kestrum {

namespace {

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

}  // namespace

std::vector<std::uint8_t> clickPcm(int sampleRate, double frequency) {
  const long n = ClickSound::length(sampleRate);
  std::vector<std::uint8_t> pcm;
  pcm.reserve(static_cast<std::size_t>(2 * n));
  for (long i = 0; i < n; ++i) {
    const double value = ClickSound::at(i, n, frequency, sampleRate) * 32767.0;
    // The sample's two's complement bits go out low byte first: -2 is 0xFFFE, written FE FF.
    putLe(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))), 2);
  }
  return pcm;
}

std::vector<std::uint8_t> wavBytes(std::span<const std::uint8_t> pcm, int sampleRate) {
  const auto length = static_cast<std::uint32_t>(pcm.size());
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  std::vector<std::uint8_t> out;
  out.reserve(44 + pcm.size());
  putTag(out, "RIFF");
  // The size counts what follows this field, 36 more header bytes and the samples, so 1000 bytes
  // of samples give 1036.
  putLe(out, length + 36, 4);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  putLe(out, 16, 4);
  putLe(out, 1, 2);  // PCM
  putLe(out, 1, 2);  // mono
  putLe(out, rate, 4);
  putLe(out, rate * 2, 4);
  putLe(out, 2, 2);
  putLe(out, 16, 2);
  putTag(out, "data");
  putLe(out, length, 4);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace kestrum
