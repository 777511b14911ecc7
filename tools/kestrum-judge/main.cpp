// kestrum-judge --score SCORE.json [--delay-ms D] TAKE.wav
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "judge_take.h"
#include "wav_input.h"

namespace {

// Exit status for bad arguments, unreadable input and failed judging; a failed write to standard
// output gives 1 instead.
constexpr int kFailed = 2;
constexpr std::string_view kUsage =
    "usage: kestrum-judge --score SCORE.json [--delay-ms D] [--param name=value ...] TAKE.wav";

int fail(const std::string& message) {
  std::cerr << "kestrum-judge: " << message << '\n';
  return kFailed;
}

// Takes the text only if the number fills it, so "12.5" passes and "12ms" gives none. from_chars
// also accepts "nan", which the range comparison would let through, hence the isfinite check.
std::optional<double> milliseconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      std::abs(value) > 10000) {
    return std::nullopt;
  }
  return value;
}

// Throws instead of returning an empty text on failure, so that main can put the path in front of
// the message.
std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw kestrum::JudgeScoreError("cannot open the file");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw kestrum::JudgeScoreError("cannot read the file");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> scorePath, takePath;
  kestrum::JudgeOptions options;
  // A repeated --score replaces the earlier one, while a second take path is refused. An option
  // that lacks its value falls through to the dash test and ends in the usage line.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--score" && hasValue) {
      scorePath = argv[++i];
    } else if (arg == "--delay-ms" && hasValue) {
      // The value is consumed here, so a negative delay such as -20 never meets the dash test
      // below.
      const auto delay = milliseconds(argv[++i]);
      if (!delay) return fail("the delay is a number of ms from -10000 to 10000; " + std::string(kUsage));
      options.delayMs = *delay;
    } else if (arg == "--param" && hasValue) {
      ++i;
      // The ear's settings are tried only when the verdict refuses the assignment, so a name known
      // to both would set the verdict's.
      if (!kestrum::setVerdictParam(options.verdict, argv[i]) && !kestrum::setDetectorParam(options, argv[i])) {
        return fail("unknown setting or value: " + std::string(argv[i]) + "; " + std::string(kUsage));
      }
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << '\n';
      return 0;
    } else if (arg.starts_with("-") || takePath) {
      return fail(std::string(kUsage));
    } else {
      takePath = std::string(arg);
    }
  }
  if (!scorePath || !takePath) return fail(std::string(kUsage));

  kestrum::TabSong song;
  try {
    song = kestrum::parseJudgeScore(fileText(*scorePath));
  } catch (const std::exception& error) {
    return fail(*scorePath + ": " + error.what());
  }
  kestrum::WavInput take;
  try {
    take = kestrum::readWavFile(*takePath);
  } catch (const std::exception& error) {
    return fail(*takePath + ": " + error.what());
  }
  try {
    kestrum::writeJudgeLines(kestrum::judgeTake(song, take.sampleRate, take.samples, options), std::cout);
  } catch (const std::exception& error) {
    return fail(*takePath + ": " + error.what());
  }
  std::cout.flush();
  // Flushed first, so that a write error still held back in the buffer shows in the stream's
  // state.
  return std::cout ? 0 : 1;
}
