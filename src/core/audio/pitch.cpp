#include "core/audio/pitch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kestrum {

namespace {
constexpr double kThreshold = 0.15;
// The dips at a fraction of a candidate period and at its multiples must stay under this.
constexpr double kFractionThreshold = 0.35;
constexpr int kMostFractions = 8;
// A note has harmonics between the multiples of three; a thump at a third of a higher note's
// frequency has them only at those multiples.
constexpr double kOthersShare = 0.01;
constexpr double kNoteShare = 0.5;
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

// Powers of the harmonics 2 ... 6 of `period` over n samples under a Hann window, and the
// energy under it (Goertzel).
struct Harmonics {
  static constexpr int kFirst = 2;
  std::array<double, 5> power{};
  double energy = 0.0;
  // Of the energy: a sinusoid holding all of it has a power of n / 3 times it under the window.
  double share(int harmonic, int n) const {
    return power[static_cast<std::size_t>(harmonic - kFirst)] * 3.0 / (n * energy);
  }
};

Harmonics harmonicsOf(const double* x, int n, double period) {
  Harmonics h;
  std::array<double, h.power.size()> coefficient{}, s1{}, s2{};
  for (std::size_t j = 0; j < coefficient.size(); ++j) {
    coefficient[j] = 2.0 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j + Harmonics::kFirst) / period);
  }
  const double step = 2.0 * std::numbers::pi / (n - 1);
  const double cosStep = std::cos(step), sinStep = std::sin(step);
  double c = 1.0, s = 0.0;  // cos and sin of step * i, turned on by rotation
  for (int i = 0; i < n; ++i) {
    const double w = (0.5 - 0.5 * c) * x[i];
    h.energy += w * w;
    for (std::size_t j = 0; j < coefficient.size(); ++j) {
      const double next = w + coefficient[j] * s1[j] - s2[j];
      s2[j] = s1[j];
      s1[j] = next;
    }
    const double turned = c * cosStep - s * sinStep;
    s = s * cosStep + c * sinStep;
    c = turned;
  }
  for (std::size_t j = 0; j < coefficient.size(); ++j) {
    h.power[j] = s1[j] * s1[j] + s2[j] * s2[j] - coefficient[j] * s1[j] * s2[j];
  }
  return h;
}

// How many periods of a note over a thump below it `period` is (1 when it is the note's own): for
// k = 2 or 3, the k-th and 2k-th harmonics hold most of the energy and those between them next to
// none, which no string's own harmonics do. An octave has one harmonic between: its 5th is asked too.
int notePeriodsOverAThump(const double* x, int n, double period, int minLag) {
  if (period / 2 < minLag - 0.5) return 1;
  const Harmonics h = harmonicsOf(x, n, period);
  for (int k = 2; k <= 3 && period / k >= minLag - 0.5; ++k) {
    const double note = h.share(k, n) + h.share(2 * k, n);
    double others = k == 2 ? h.share(5, n) : 0.0;
    for (int j = k + 1; j < 2 * k; ++j) others += h.share(j, n);
    if (note > kNoteShare && others < kOthersShare * note) return k;
  }
  return 1;
}

}  // namespace

std::optional<double> harmonicPeriodIn(std::span<const double> samples, int window, int maxLag,
                                       int minLag, int start, std::span<double> curve,
                                       double threshold, bool harmonicsIntact) {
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
  const double period = refined(curve, candidate);
  // A sampled pluck's thump (a lower string ringing along, the body near 200 Hz under a higher
  // note) may repeat only every second or third period for its first tens of milliseconds; the
  // note is then all that sounds among the candidate's harmonics.
  return harmonicsIntact ? period / notePeriodsOverAThump(base, window, period, minLag) : period;
}

std::string pitchName(int midi) {
  int index = ((midi % 12) + 12) % 12;
  return std::string(kNoteNames[index]) + std::to_string(midi / 12 - 1);
}

}  // namespace kestrum
