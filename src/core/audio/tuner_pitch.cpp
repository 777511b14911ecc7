#include "core/audio/tuner_pitch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrum {

namespace {

constexpr double kDecimatedRate = 8000;
constexpr double kClearDip = 0.2;  // a dip of the normalised difference this low is a period
constexpr double kQuietRms = 0.002;    // about -54 dBFS
constexpr double kStartingRatio = 0.7;  // the older half this much quieter than the newer: an attack
constexpr double kSmoothing = 0.4;      // share of each new reading in the shown one
constexpr double kNewNoteCents = 50;
constexpr double kAgreeingCents = 10;
constexpr double kShortestWindowSeconds = 0.04;
constexpr int kHoldReadings = TunerPitch::kReadingsPerSecond / 4;

// Sum of squared differences of a[0 .. n) and b[0 .. n), in four lanes so that it pipelines.
double squaredDistance(const double* a, const double* b, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1], d2 = a[i + 2] - b[i + 2], d3 = a[i + 3] - b[i + 3];
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  for (; i < n; ++i) s0 += (a[i] - b[i]) * (a[i] - b[i]);
  return (s0 + s1) + (s2 + s3);
}

double rms(const double* x, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

// Where the parabola through (-1, a), (0, b), (1, c) has its vertex, within -1 … 1.
double vertex(double a, double b, double c) {
  const double bend = a - 2 * b + c;
  if (bend <= 0) return 0;
  return std::clamp(0.5 * (a - c) / bend, -1.0, 1.0);
}

int checkedRate(int sampleRate, double lowestHz, double highestHz) {
  if (sampleRate < 1 || !(lowestHz > 0) || !(lowestHz < highestHz) || !(highestHz < sampleRate / 4.0))
    throw std::invalid_argument("the tuner needs 0 < lowest < highest < a quarter of the sample rate");
  return sampleRate;
}

}  // namespace

double centsBetween(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

TunedNote tunedNote(double hz, double a4Hz) {
  const double midi = 69.0 + centsBetween(hz, a4Hz) / 100.0;
  const double nearest = std::round(midi);
  return {static_cast<int>(nearest), (midi - nearest) * 100.0};
}

TunerPitch::TunerPitch(int sampleRate, double lowestHz, double highestHz)
    : rate_(checkedRate(sampleRate, lowestHz, highestHz)),
      shortest_(sampleRate / highestHz),
      longest_(sampleRate / lowestHz),
      decimation_(std::max(1, static_cast<int>(sampleRate / kDecimatedRate))),
      coarseLongest_(static_cast<int>(std::ceil(longest_ / decimation_)) + 2),
      hop_(std::max(1, sampleRate / kReadingsPerSecond)),
      // The coarse span, or the longest fine window with its lags and the running means' reach.
      keep_(static_cast<std::size_t>(
          std::max(2.0 * coarseLongest_ * decimation_,
                   std::max(2 * longest_, sampleRate * kShortestWindowSeconds) + 2 * longest_ + decimation_ + 8))) {
  heard_.reserve(2 * keep_);
  decimated_.resize(static_cast<std::size_t>(2 * coarseLongest_));
  difference_.resize(static_cast<std::size_t>(coarseLongest_ + 1));
  smoothed_.resize(3 * keep_);  // both passes of the running means
}

int TunerPitch::hear(std::span<const double> samples) {
  int readings = 0;
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), static_cast<std::size_t>(hop_ - sinceReading_));
    if (heard_.size() + take > 2 * keep_) heard_.erase(heard_.begin(), heard_.end() - static_cast<long>(keep_));
    heard_.insert(heard_.end(), samples.begin(), samples.begin() + static_cast<long>(take));
    samples = samples.subspan(take);
    sinceReading_ += static_cast<int>(take);
    if (sinceReading_ < hop_) break;
    sinceReading_ = 0;
    _show(read());
    ++readings;
  }
  return readings;
}

std::optional<double> TunerPitch::read() const {
  const std::size_t span = decimated_.size() * static_cast<std::size_t>(decimation_);
  if (heard_.size() < span) return std::nullopt;
  const double* latest = heard_.data() + heard_.size() - span;
  if (rms(latest, span) < kQuietRms) return std::nullopt;
  const std::optional<double> coarse = _coarsePeriod();
  if (!coarse) return std::nullopt;
  const std::optional<double> fine = _finePeriod(*coarse);
  if (!fine) return std::nullopt;
  return rate_ / *fine;
}

std::optional<double> TunerPitch::_coarsePeriod() const {
  const auto lags = static_cast<std::size_t>(coarseLongest_);
  const double* x = heard_.data() + heard_.size() - decimated_.size() * static_cast<std::size_t>(decimation_);
  for (std::size_t i = 0; i < decimated_.size(); ++i, x += decimation_) {
    double sum = 0;
    for (int k = 0; k < decimation_; ++k) sum += x[k];
    decimated_[i] = sum / decimation_;
  }
  const double* y = decimated_.data();
  const auto shortestLag = static_cast<std::size_t>(std::max(2.0, std::floor(shortest_ / decimation_) - 1));
  // Yin's normalised difference: each lag against the mean of the shorter ones.
  double cumulative = 0;
  std::optional<std::size_t> dip;
  difference_[0] = 1;
  for (std::size_t lag = 1; lag < lags; ++lag) {
    const double d = squaredDistance(y, y + lag, lags);
    cumulative += d;
    difference_[lag] = cumulative > 0 ? d * double(lag) / cumulative : 1;
    if (lag < shortestLag) continue;
    if (!dip && difference_[lag] < kClearDip) dip = lag;
    // The first clear dip ends at its bottom: longer lags are its multiples.
    if (dip && difference_[lag] > difference_[lag - 1]) {
      dip = lag - 1;
      break;
    }
    if (dip) dip = lag;
  }
  // Without a clear dip a reading would as likely land an octave off as on the note.
  if (!dip) return std::nullopt;
  const std::size_t at = *dip;
  // Every lag up to at + 1 has been computed: the search stops only after the bottom.
  if (at + 1 >= lags || at <= shortestLag) return at * double(decimation_);
  return (double(at) + vertex(difference_[at - 1], difference_[at], difference_[at + 1])) * decimation_;
}

std::optional<double> TunerPitch::_finePeriod(double coarse) const {
  const auto lowest = static_cast<std::size_t>(std::max(1.0, std::floor(coarse) - decimation_ - 1));
  const auto highest = static_cast<std::size_t>(std::ceil(coarse) + decimation_ + 1);
  // Two periods, and never less than 40 ms: a short window of a high note is at the mercy of noise.
  auto window = static_cast<std::size_t>(std::max(2 * coarse, rate_ * kShortestWindowSeconds));
  // Two running means over half a period cancel the even harmonics and soften the others: a
  // stiff string's upper partials run sharp, and the string's tuning is its fundamental.
  const auto mean = static_cast<std::size_t>(std::max(1.0, std::round(coarse / 2)));
  const std::size_t reach = 2 * (mean - 1);
  const std::size_t length = window + highest + 2;
  if (heard_.size() < length + reach) return std::nullopt;
  const double* raw = heard_.data() + heard_.size() - length - reach;
  // A note still starting: its attack and the silence before it would pull the reading. Halves
  // hold a period or more, so a steady note's halves are equally loud.
  const std::size_t half = (length + reach) / 2;
  if (rms(raw, half) < kStartingRatio * rms(raw + half, half)) return std::nullopt;
  double* once = smoothed_.data();
  double sum = 0;
  for (std::size_t i = 0; i < length + reach; ++i) {
    sum += raw[i];
    if (i + 1 < mean) continue;
    once[i + 1 - mean] = sum / double(mean);
    sum -= raw[i + 1 - mean];
  }
  double* x = once + length + mean - 1;  // the second pass, written after the first
  sum = 0;
  for (std::size_t i = 0; i < length + mean - 1; ++i) {
    sum += once[i];
    if (i + 1 < mean) continue;
    x[i + 1 - mean] = sum / double(mean);
    sum -= once[i + 1 - mean];
  }

  std::size_t at = lowest;
  double smallest = INFINITY;
  for (std::size_t lag = lowest; lag <= highest; ++lag) {
    const double d = squaredDistance(x, x + lag, window);
    if (d < smallest) {
      smallest = d;
      at = lag;
    }
  }
  if (at == lowest || at == highest) return double(at);
  const double around = double(at) + vertex(squaredDistance(x, x + at - 1, window), smallest,
                                             squaredDistance(x, x + at + 1, window));
  // The fraction: the lag between two neighbouring samples that best repeats the window, with the
  // signal read linearly between them.
  const auto whole = static_cast<std::size_t>(std::floor(around));
  double along = 0, across = 0;
  for (std::size_t j = 0; j < window; ++j) {
    const double a = x[j] - x[j + whole];
    const double b = x[j + whole + 1] - x[j + whole];
    along += a * b;
    across += b * b;
  }
  if (across <= 0) return around;
  const double fraction = along / across;
  // The fit only sharpens the parabola; far from it, trust the parabola.
  if (std::abs(whole + fraction - around) > 1) return around;
  return whole + fraction;
}

void TunerPitch::_show(std::optional<double> reading) {
  // A reading counts only when the one before agrees: a note's first window, a glitch an octave
  // off or a burst of noise never reaches the needle.
  const bool agreed =
      reading && lastReadingHz_ && std::abs(centsBetween(*reading, *lastReadingHz_)) < kAgreeingCents;
  lastReadingHz_ = reading;
  if (!agreed) {
    if (++unheardReadings_ >= kHoldReadings) shownHz_.reset();
    return;
  }
  unheardReadings_ = 0;
  const double cents = shownHz_ ? centsBetween(*reading, *shownHz_) : 0;
  if (!shownHz_ || std::abs(cents) > kNewNoteCents) {
    shownHz_ = reading;
  } else {
    shownHz_ = *shownHz_ * std::exp2(kSmoothing * cents / 1200);
  }
}

}  // namespace kestrum
