/*
 * Builds WAV files byte by byte in memory and checks that decodeWav reads the good ones and
 * refuses the broken ones, and that writePluckLines turns decoded sound into JSON lines. The
 * hearing tests chain the parts: renderPlucks makes samples from a known phrase, wavFile and
 * decodeWav carry them through a file image, and the printed lines are compared with the phrase
 * that was played.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hear_lines.h"
#include "support/pluck_synth.h"
#include "wav_input.h"

namespace kestrum {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low size bytes of value, least significant first, as WAV wants them: 48000 is 0xBB80,
// so with size 4 it becomes 80 BB 00 00. Higher bytes are dropped, which is how a negative sample,
// cast to unsigned, ends up as a three-byte two's complement number.
void put(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put(Bytes& out, const std::string& tag) { out.insert(out.end(), tag.begin(), tag.end()); }

struct Layout {
  std::uint16_t code = 1;  // 1 integer PCM, 3 float, 0xfffe extensible
  std::uint16_t subformat = 1;
  int bits = 16;
  int channels = 1;
  int rate = 48000;
};

// Full scale is 32767 or 8388607, so 1.0 does not overflow: 0.5 in 16 bits gives 16383.5, which
// lround takes to 16384. An integer depth other than 16 is written as three bytes, whatever the
// header says, as in the 8 and 32-bit refusal cases.
Bytes encode(double x, const Layout& layout) {
  Bytes out;
  const bool isFloat = layout.code == 3 || (layout.code == 0xfffe && layout.subformat == 3);
  if (isFloat) put(out, std::bit_cast<std::uint32_t>(static_cast<float>(x)), 4);
  else if (layout.bits == 16) put(out, static_cast<std::uint16_t>(std::lround(x * 32767)), 2);
  else put(out, static_cast<std::uint32_t>(std::lround(x * 8388607)), 3);
  return out;
}

// A WAV file image; every channel after the first carries -first, and an odd-sized chunk comes
// first to check the padding.
Bytes wavFile(const Layout& layout, const std::vector<double>& samples) {
  Bytes fmt;
  put(fmt, layout.code, 2);
  put(fmt, static_cast<std::uint32_t>(layout.channels), 2);
  put(fmt, static_cast<std::uint32_t>(layout.rate), 4);
  const int frame = layout.channels * layout.bits / 8;
  put(fmt, static_cast<std::uint32_t>(layout.rate * frame), 4);
  put(fmt, static_cast<std::uint32_t>(frame), 2);
  put(fmt, static_cast<std::uint32_t>(layout.bits), 2);
  if (layout.code == 0xfffe) {
    put(fmt, 22, 2);
    put(fmt, static_cast<std::uint32_t>(layout.bits), 2);
    put(fmt, 0, 4);
    put(fmt, layout.subformat, 2);
    for (int i = 0; i < 14; ++i) fmt.push_back(0);
  }
  Bytes data;
  for (double x : samples) {
    for (int c = 0; c < layout.channels; ++c) {
      const Bytes one = encode(c == 0 ? x : -x, layout);
      data.insert(data.end(), one.begin(), one.end());
    }
  }
  Bytes out;
  put(out, "RIFF");
  // The RIFF size counts what comes after it: WAVE (4), the junk chunk with its pad byte (8 + 3 +
  // 1 = 12), then two 8-byte chunk headers with their contents.
  put(out, static_cast<std::uint32_t>(4 + 12 + 8 + fmt.size() + 8 + data.size()), 4);
  put(out, "WAVE");
  put(out, "junk");
  // The stated size is 3 although 4 bytes follow, since RIFF padding is not counted. A reader that
  // skips just 3 bytes would look for fmt one byte too early.
  put(out, 3, 4);
  put(out, "abc");
  out.push_back(0);
  put(out, "fmt ");
  put(out, static_cast<std::uint32_t>(fmt.size()), 4);
  out.insert(out.end(), fmt.begin(), fmt.end());
  put(out, "data");
  put(out, static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(WavInput, ReadsTheFirstChannelOfEachEncoding) {
  const std::vector<double> samples = {0.0, 0.5, -0.25, -1.0 + 1e-6, 0.999};
  const std::vector<Layout> layouts = {
      {1, 1, 16, 1, 48000}, {1, 1, 24, 2, 44100}, {3, 3, 32, 3, 22050}, {0xfffe, 1, 24, 2, 96000},
      {0xfffe, 3, 32, 1, 8000}};
  for (const Layout& layout : layouts) {
    const WavInput input = decodeWav(wavFile(layout, samples));
    EXPECT_EQ(input.sampleRate, layout.rate);
    ASSERT_EQ(input.samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_NEAR(input.samples[i], samples[i], 1e-4) << layout.bits << " bits, sample " << i;
    }
  }
}

TEST(WavInput, RefusesWhatItCannotRead) {
  const Bytes good = wavFile({}, std::vector<double>(10, 0.1));
  Bytes noData = wavFile({}, {});
  noData.resize(noData.size() - 8);  // drop the data chunk's header
  Bytes badRate = good;
  // 48000 is stored as 80 BB 00 00, so clearing the two low bytes makes the rate zero.
  badRate[12 + 12 + 8 + 4] = 0;  // fmt follows the padded junk chunk; the rate is its 5th byte
  badRate[12 + 12 + 8 + 5] = 0;
  // Cutting 5 bytes leaves 15 of the 20 bytes the data chunk promises; keeping 30 ends 6 bytes
  // into the fmt chunk's 8-byte header.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{}, "empty"},
      {Bytes(100, 'x'), "not a WAV"},
      {Bytes(good.begin(), good.end() - 5), "truncated"},
      {Bytes(good.begin(), good.begin() + 30), "truncated"},
      {noData, "truncated"},
      {wavFile({1, 1, 8, 1, 48000}, {0.1}), "unsupported"},
      {wavFile({1, 1, 32, 1, 48000}, {0.1}), "unsupported"},
      {badRate, "sample rate"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      decodeWav(bytes);
      ADD_FAILURE() << "accepted a file that should say " << message;
    } catch (const WavInputError& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(message));
    }
  }
  EXPECT_THROW(readWavFile("/nonexistent/take.wav"), WavInputError);
}

// A phrase over the whole guitar range, written as a 24-bit stereo file, read back and heard.
TEST(KestrumHear, PrintsOneLinePerPluck) {
  std::vector<StringPluck> phrase;
  // Thirteen notes, each 306.8 ms after the one before. The 0.0017 * midi term keeps the onsets
  // off a plain 300 ms grid: the first is at 0.1 + 0.068 = 0.168 s, the second at 0.1 + 0.3 +
  // 0.0748 = 0.4748 s.
  for (int midi = 40; midi <= 88; midi += 4) {
    phrase.push_back({0.1 + 0.3 * phrase.size() + 0.0017 * midi, midi, 0.25, 0.4, {}, 0.0, 0.2});
  }
  const std::vector<double> samples = renderPlucks(phrase, SynthSettings{});
  const WavInput input = decodeWav(wavFile({1, 1, 24, 2, 48000}, samples));

  for (std::size_t block : {256u, 1000u}) {
    std::ostringstream out;
    EXPECT_EQ(writePluckLines(input, Instrument::guitar, block, out), phrase.size());
    std::istringstream lines(out.str());
    std::string line;
    for (const StringPluck& pluck : phrase) {
      ASSERT_TRUE(std::getline(lines, line));
      const auto json = nlohmann::json::parse(line);
      EXPECT_EQ(json["midi"], pluck.midi);
      const double onsetMs = std::round(pluck.onsetSeconds * 48000) / 48.0;
      EXPECT_NEAR(json["timeMs"].get<double>(), onsetMs, 2.0) << line;
      EXPECT_EQ(json["sampleIndex"].get<double>(), json["timeMs"].get<double>() * 48) << line;
      const double reportedAtMs = json["reportedAtMs"];
      // A pluck is reported at the end of a whole block, so the report time is a multiple of the
      // block: 256 samples are 5.33 ms. llround removes the error of the trip through
      // milliseconds.
      EXPECT_EQ(std::llround(reportedAtMs * 48) % static_cast<long long>(block), 0) << line;
      EXPECT_GT(reportedAtMs, onsetMs);
    }
  }
  std::ostringstream bass;
  writePluckLines(input, Instrument::bass, 256, bass);
  EXPECT_THAT(bass.str(), testing::HasSubstr("\"midi\":null")) << "E6 is beyond a bass";
}

// With --evidence each pluck's line is followed, later, by one for the same sample index that
// carries the evidence, led by the note played; a parameter moves when that line comes.
TEST(KestrumHear, PrintsTheEvidenceOfEachPluckWhenAsked) {
  std::vector<StringPluck> phrase;
  for (int midi : {45, 52, 57}) phrase.push_back({0.1 + 0.4 * phrase.size(), midi, 0.35, 0.4, {}, 0.0, 0.2});
  const WavInput input = decodeWav(wavFile({1, 1, 16, 1, 48000}, renderPlucks(phrase, SynthSettings{})));
  for (const double afterToMs : {116.0, 200.0}) {
    DetectorParams params = DetectorParams::forInstrument(Instrument::guitar);
    ASSERT_TRUE(params.set("evidence.afterToMs", afterToMs));
    std::ostringstream out;
    // The return value counts plucks, not lines: three here, though each pluck prints two lines.
    EXPECT_EQ(writePluckLines(input, Instrument::guitar, 256, out, params, true), phrase.size());
    std::istringstream lines(out.str());
    // Keyed by sample index, which is what ties an evidence line to the earlier line of its pluck.
    std::map<std::int64_t, double> firstAtMs;
    std::size_t evidence = 0;
    for (std::string line; std::getline(lines, line);) {
      const auto json = nlohmann::json::parse(line);
      const auto index = json["sampleIndex"].get<std::int64_t>();
      if (!json.contains("evidence")) {
        firstAtMs[index] = json["reportedAtMs"];
        continue;
      }
      ASSERT_TRUE(firstAtMs.contains(index)) << line;
      EXPECT_EQ(json["evidence"]["leader"], phrase[evidence].midi) << line;
      EXPECT_GE(json["reportedAtMs"].get<double>() - json["timeMs"].get<double>(), afterToMs) << line;
      ++evidence;
    }
    EXPECT_EQ(evidence, phrase.size());
  }
  EXPECT_FALSE(DetectorParams::forInstrument(Instrument::guitar).set("evidence.noSuchThing", 1.0));
}

}  // namespace
}  // namespace kestrum
