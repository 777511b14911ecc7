#include "core/audio/pitch.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {
constexpr double kThreshold = 0.15;
constexpr const char* kNoteNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
}  // namespace

double hertzOfMidi(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

int midiOfPeriod(double period, double sampleRate) {
  double semitones = 12.0 * (std::log(sampleRate / period / 440.0) / std::log(2.0)) + 69.0;
  return static_cast<int>(std::lround(semitones));
}

std::optional<double> periodIn(std::span<const double> samples, int window, int maxLag,
                               int minLag, int start) {
  const int lags = std::min(maxLag, window / 2);
  if (lags <= minLag) return std::nullopt;
  const int span = window - lags;
  const double* base = samples.data() + start;

  double total = 0.0;
  double previous = 1.0;  // n(lag - 1); taken as 1 before lag 1
  int candidate = 0;
  double before = 1.0;  // n(candidate - 1)
  double best = 1.0;    // n(candidate)
  for (int lag = 1; lag <= lags; ++lag) {
    double d = 0.0;
    for (int j = 0; j < span; ++j) {
      double step = base[j] - base[j + lag];
      d += step * step;
    }
    total += d;
    double n = total == 0.0 ? 1.0 : d * lag / total;
    if (candidate == 0) {
      if (lag >= minLag && n < kThreshold) {
        candidate = lag;
        before = previous;
        best = n;
      }
    } else if (n < best) {
      candidate = lag;
      before = previous;
      best = n;
    } else {
      double curvature = before - 2.0 * best + n;
      double offset = curvature > 0.0 ? (before - n) / (2.0 * curvature) : 0.0;
      return candidate + std::clamp(offset, -0.5, 0.5);
    }
    previous = n;
  }
  return std::nullopt;
}

std::string pitchName(int midi) {
  int index = ((midi % 12) + 12) % 12;
  return std::string(kNoteNames[index]) + std::to_string(midi / 12 - 1);
}

}  // namespace kestrum
