/*
 * Turns the bytes of a RIFF/WAVE file into samples of its first channel. readWavFile loads the
 * whole file into memory and hands it to decodeWav, which walks the chunks, keeps the format it
 * finds and returns at the first data chunk. Input it rejects is reported by throwing
 * WavInputError. The small byte helpers do no bounds checks, so their callers must establish the
 * range first.
 */
#include "wav_input.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace kestrum {

namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xfffe;

// Reads up to four bytes, lowest first: 0x44 0xAC gives 0xAC44, which is 44100.
std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

bool tagAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

struct Format {
  std::uint16_t code;
  int channels;
  int sampleRate;
  int bits;
};

// The extensible code is replaced before the encoding check, so that check sees the real encoding.
// Past this function, channels and bits are nonzero, which decodeWav needs for its frame size.
Format formatOf(std::span<const std::uint8_t> chunk) {
  if (chunk.size() < 16) throw WavInputError("the WAV format chunk is too short");
  Format format{static_cast<std::uint16_t>(le(chunk, 0, 2)), static_cast<int>(le(chunk, 2, 2)),
                static_cast<int>(le(chunk, 4, 4)), static_cast<int>(le(chunk, 14, 2))};
  // The extensible form names the real encoding in the first two bytes of its subformat.
  if (format.code == kExtensible) {
    // The two bytes read at offset 24 need a chunk of at least 26.
    if (chunk.size() < 26) throw WavInputError("the WAV format chunk is too short");
    format.code = static_cast<std::uint16_t>(le(chunk, 24, 2));
  }
  const bool supported = (format.code == kPcm && (format.bits == 16 || format.bits == 24)) ||
                         (format.code == kFloat && format.bits == 32);
  if (!supported) {
    throw WavInputError("unsupported WAV encoding (format " + std::to_string(format.code) + ", " +
                        std::to_string(format.bits) +
                        " bits); use 16-bit or 24-bit integer or 32-bit float PCM");
  }
  if (format.channels < 1) throw WavInputError("the WAV file has no channels");
  // A stored rate above the int range turns negative in the cast and is refused here too.
  if (format.sampleRate < 1) throw WavInputError("the WAV file has an invalid sample rate");
  return format;
}

double sampleAt(std::span<const std::uint8_t> data, std::size_t at, const Format& format) {
  if (format.code == kFloat) return static_cast<double>(std::bit_cast<float>(le(data, at, 4)));
  if (format.bits == 16) {
    // The cast to a signed type restores the sign: 0x8000 becomes -32768 and gives -1.0.
    return static_cast<std::int16_t>(le(data, at, 2)) / 32768.0;
  }
  // Shift the 24 bits to the top of a 32-bit word so the sign comes along.
  return static_cast<std::int32_t>(le(data, at, 3) << 8) / 2147483648.0;
}

}  // namespace

WavInput decodeWav(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw WavInputError("the file is empty");
  if (bytes.size() < 12 || !tagAt(bytes, 0, "RIFF") || !tagAt(bytes, 8, "WAVE")) {
    throw WavInputError("not a WAV file");
  }
  std::optional<Format> format;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::size_t size = le(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    // Subtracting cannot wrap, because the loop condition keeps body within the file.
    if (size > bytes.size() - body) throw WavInputError("the WAV file is truncated");
    const auto chunk = bytes.subspan(body, size);
    if (tagAt(bytes, at, "fmt ")) {
      format = formatOf(chunk);
    } else if (tagAt(bytes, at, "data")) {
      if (!format) throw WavInputError("the WAV data comes before its format");
      // One sample for every channel: 24-bit stereo takes 2 * 3 = 6 bytes.
      const std::size_t frame = static_cast<std::size_t>(format->channels) * (format->bits / 8);
      if (size % frame != 0) throw WavInputError("the WAV file is truncated");
      WavInput input{format->sampleRate, {}};
      input.samples.reserve(size / frame);
      // Stepping by whole frames reads just the first sample of each, which is the first channel.
      for (std::size_t f = 0; f < size; f += frame) input.samples.push_back(sampleAt(chunk, f, *format));
      return input;
    }
    // A chunk of 5 bytes advances by 6. If the final pad byte is absent, the position lands one
    // past the end and the loop stops.
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  // Leftover bytes too few for a chunk header, or a format without data, count as truncation.
  if (at < bytes.size() || format) throw WavInputError("the WAV file is truncated: it has no audio data");
  throw WavInputError("the WAV file has no format");
}

WavInput readWavFile(const std::string& path) {
  std::error_code error;
  // The error code overload does not throw; if the check itself fails, opening the file decides.
  if (std::filesystem::is_directory(path, error)) throw WavInputError("a folder, not a file");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw WavInputError("cannot open the file");
  // Stream buffer iterators take every byte as it is, without skipping whitespace.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  if (file.bad()) throw WavInputError("cannot read the file");
  return decodeWav(bytes);
}

}  // namespace kestrum
