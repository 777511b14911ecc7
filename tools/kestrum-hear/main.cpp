// kestrum-hear [--instrument guitar|bass] [--block N] [--param NAME=VALUE]... [--evidence] FILE.wav
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/instrument.h"
#include "hear_lines.h"
#include "wav_input.h"

namespace {

constexpr int kFailed = 2;
constexpr std::string_view kUsage =
    "usage: kestrum-hear [--instrument guitar|bass] [--block N] [--param NAME=VALUE]... [--evidence] FILE.wav";

// Returns the exit code instead of exiting, so main can end with return fail(...) from any step.
int fail(const std::string& message) {
  std::cerr << "kestrum-hear: " << message << '\n';
  return kFailed;
}

std::optional<std::size_t> blockSize(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses
  // "256x". The upper limit is 16777216 samples.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > (1u << 24)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  kestrum::Instrument instrument = kestrum::Instrument::guitar;
  std::size_t block = 256;
  std::optional<std::string> path;
  std::vector<std::string> params;
  bool evidence = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but stands last skips its own branch and ends at the one for
    // unknown options, which fails with the usage.
    const bool hasValue = i + 1 < argc;
    if (arg == "--instrument" && hasValue) {
      const auto named = kestrum::instrumentNamed(argv[++i]);
      if (!named) return fail("the instrument is guitar or bass; " + std::string(kUsage));
      instrument = *named;
    } else if (arg == "--block" && hasValue) {
      const auto size = blockSize(argv[++i]);
      if (!size) return fail("the block is a whole number of samples from 1; " + std::string(kUsage));
      block = *size;
    } else if (arg == "--param" && hasValue) {
      // Kept as text until all arguments are read, because --instrument may come later and decides
      // the defaults these values override.
      params.emplace_back(argv[++i]);
    } else if (arg == "--evidence") {
      evidence = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << '\n';
      return 0;
    } else if (arg.starts_with("-") || path) {
      return fail(std::string(kUsage));
    } else {
      path = std::string(arg);
    }
  }
  if (!path) return fail(std::string(kUsage));

  kestrum::DetectorParams detectorParams = kestrum::DetectorParams::forInstrument(instrument);
  for (const std::string& param : params) {
    const auto eq = param.find('=');
    double value = 0.0;
    const char* end = param.data() + param.size();
    // The test for '=' must come first: without one, eq is npos and eq + 1 wraps to 0, so the name
    // itself would be parsed as the value.
    const bool number = eq != std::string::npos && std::from_chars(param.data() + eq + 1, end, value).ptr == end;
    if (!number || !detectorParams.set(std::string_view(param).substr(0, eq), value)) {
      std::string known;
      for (const std::string& name : kestrum::DetectorParams::names()) known += " " + name;
      return fail("no parameter " + param + " (NAME=VALUE, with NAME one of" + known + ")");
    }
  }

  try {
    const kestrum::WavInput input = kestrum::readWavFile(*path);
    kestrum::writePluckLines(input, instrument, block, std::cout, detectorParams, evidence);
  } catch (const std::exception& error) {
    return fail(*path + ": " + error.what());
  }
  // Flushing first brings a failed write, such as on a full disk, into the stream state tested
  // next. That exits with 1, apart from the 2 for bad arguments or input.
  std::cout.flush();
  return std::cout ? 0 : 1;
}
