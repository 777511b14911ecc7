#include "core/audio/pitch.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {
constexpr double kThreshold = 0.15;
// The dips at a fraction of a candidate period and at its multiples must stay under this.
constexpr double kFractionThreshold = 0.35;
constexpr int kMostFractions = 8;
constexpr const char* kNoteNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
// Sum of (a[j] - b[j])^2 over j < n, in four running sums so that the additions overlap.
double squaredDistance(const double* a, const double* b, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const double d0 = a[j] - b[j], d1 = a[j + 1] - b[j + 1];
    const double d2 = a[j + 2] - b[j + 2], d3 = a[j + 3] - b[j + 3];
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  for (; j < n; ++j) {
    const double d = a[j] - b[j];
    s0 += d * d;
  }
  return (s0 + s1) + (s2 + s3);
}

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
    const double d = squaredDistance(base, base + lag, span);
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

namespace {

// Parabolic refinement of the dip at lag k of curve n (n[0] taken as 1).
double refined(std::span<const double> n, int k) {
  const double a = k > 1 ? n[static_cast<std::size_t>(k - 1)] : 1.0;
  const double b = n[static_cast<std::size_t>(k)], c = n[static_cast<std::size_t>(k + 1)];
  const double curvature = a - 2.0 * b + c;
  const double offset = curvature > 0.0 ? (a - c) / (2.0 * curvature) : 0.0;
  return k + std::clamp(offset, -0.5, 0.5);
}

// The lowest point of n within one lag of `around`, if it is a dip (no lower neighbour).
int dipNear(std::span<const double> n, double around, int minLag, int lastLag) {
  const int centre = static_cast<int>(std::lround(around));
  int best = 0;
  for (int k = std::max(centre - 1, std::max(minLag, 1)); k <= std::min(centre + 1, lastLag - 1); ++k) {
    if (best == 0 || n[static_cast<std::size_t>(k)] < n[static_cast<std::size_t>(best)]) best = k;
  }
  if (best == 0) return 0;
  const double v = n[static_cast<std::size_t>(best)];
  const bool dip = (best == 1 || n[static_cast<std::size_t>(best - 1)] >= v) && n[static_cast<std::size_t>(best + 1)] >= v;
  return dip ? best : 0;
}

}  // namespace

std::optional<double> harmonicPeriodIn(std::span<const double> samples, int window, int maxLag,
                                       int minLag, int start, std::span<double> curve,
                                       double threshold) {
  const int lags = std::min(maxLag, window / 2);
  if (lags <= minLag || curve.size() < static_cast<std::size_t>(lags) + 2) return std::nullopt;
  const int span = window - lags;
  const double* base = samples.data() + start;

  double total = 0.0;
  int candidate = 0;
  int last = lags;  // the last lag whose value is in curve
  curve[0] = 1.0;
  for (int lag = 1; lag <= lags; ++lag) {
    const double d = squaredDistance(base, base + lag, span);
    total += d;
    const double n = total == 0.0 ? 1.0 : d * lag / total;
    curve[static_cast<std::size_t>(lag)] = n;
    if (candidate == 0) {
      if (lag >= minLag && n < threshold) candidate = lag;
    } else if (n < curve[static_cast<std::size_t>(candidate)]) {
      candidate = lag;
    } else {
      last = lag;
      break;
    }
  }
  if (candidate == 0 || candidate == lags) return std::nullopt;
  // The shortest fraction wins when the signal repeats at every multiple of it up to the
  // candidate, as one string does; in a chord one string's period recurs only at its own.
  for (int k = kMostFractions; k >= 2; --k) {
    const double fraction = static_cast<double>(candidate) / k;
    if (fraction < minLag - 0.5) continue;
    int first = 0;
    for (int j = 1; j < k; ++j) {
      const int dip = dipNear(curve, fraction * j, minLag, last);
      if (dip == 0 || curve[static_cast<std::size_t>(dip)] >= kFractionThreshold) {
        first = 0;
        break;
      }
      if (j == 1) first = dip;
    }
    if (first != 0) return refined(curve, first);
  }
  return refined(curve, candidate);
}

std::string pitchName(int midi) {
  int index = ((midi % 12) + 12) % 12;
  return std::string(kNoteNames[index]) + std::to_string(midi / 12 - 1);
}

}  // namespace kestrum
