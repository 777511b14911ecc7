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
// A window whose repeat leaves more than this share of it unexplained holds more than a string
// ringing true: a pluck's thump, a second note, or noise.
constexpr double kCleanRepeat = 0.003;
// How long after an attack a reading must come from a clean repeat.
constexpr int kSettlingReadings = TunerPitch::kReadingsPerSecond / 2;
constexpr double kHalvesAgreeCents = 1;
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

// out[k] = in[k] + … + in[k + width − 1] for every k up to n − width; one add per sample waits
// for the one before.
void runningSums(const double* in, std::size_t n, std::size_t width, double* out) {
  double sum = 0;
  for (std::size_t i = 0; i < width; ++i) sum += in[i];
  out[0] = sum;
  for (std::size_t i = width; i < n; ++i) {
    sum += in[i] - in[i - width];
    out[i + 1 - width] = sum;
  }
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

// How a window repeats after a lag: the lag, the share of the window the lagged copy leaves
// unexplained (0 for a perfect repeat), and how many cents apart the lags of its two halves lie.
struct Repeat {
  double lag = 0;
  double unexplained = 1;
  double halvesApart = 0;
};

// Sums of products of a window (x), its copy a whole lag on (c) and the copy's next step (b).
struct Products {
  double xx = 0, xc = 0, xb = 0, cc = 0, cb = 0, bb = 0;

  Products operator+(const Products& o) const {
    return {xx + o.xx, xc + o.xc, xb + o.xb, cc + o.cc, cb + o.cb, bb + o.bb};
  }
  struct Fit {
    double fraction = 0;
    double unexplained = 1;  // share of the window's energy
  };
  // The copy read between its samples and scaled, g (c + f b), that best matches the window: a string
  // dying away is quieter a period on, and a copy at the wrong loudness would pull the fraction f.
  // None when the copy is silent.
  std::optional<Fit> fit() const {
    const double det = cc * bb - cb * cb;
    if (!(det > 0) || !(xx > 0)) return std::nullopt;
    const double g = (xc * bb - xb * cb) / det, gf = (cc * xb - cb * xc) / det;
    if (!(g > 0)) return std::nullopt;
    return Fit{gf / g, 1 - (g * xc + gf * xb) / xx};
  }
};

Products products(const double* x, std::size_t begin, std::size_t end, std::size_t lag) {
  Products p;
  for (std::size_t j = begin; j < end; ++j) {
    const double c = x[j + lag], b = x[j + lag + 1] - c;
    p.xx += x[j] * x[j];
    p.xc += x[j] * c;
    p.xb += x[j] * b;
    p.cc += c * c;
    p.cb += c * b;
    p.bb += b * b;
  }
  return p;
}

// The lag near `around` at which x[0 .. window) best repeats, the fraction read by the fit above.
// None when the fit lands more than a sample from `around`, where the straight line between samples
// no longer holds.
std::optional<Repeat> repeat(const double* x, std::size_t window, double around) {
  const auto whole = static_cast<std::size_t>(std::floor(around));
  const Products first = products(x, 0, window / 2, whole), second = products(x, window / 2, window, whole);
  const auto all = (first + second).fit(), early = first.fit(), late = second.fit();
  if (!all || !early || !late) return std::nullopt;
  const double lag = double(whole) + all->fraction;
  if (std::abs(lag - around) > 1) return std::nullopt;
  return Repeat{lag, all->unexplained, std::abs(centsBetween(whole + early->fraction, whole + late->fraction))};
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
                   std::max(2 * longest_, sampleRate * kShortestWindowSeconds) + 2 * longest_ + 2 * decimation_ + 8))) {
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
    // An attack: the latest hop clearly louder than the one before.
    const double hopRms = rms(heard_.data() + heard_.size() - hop_, static_cast<std::size_t>(hop_));
    if (hopRms >= kQuietRms && lastHopRms_ < kStartingRatio * hopRms) sinceAttack_ = 0;
    lastHopRms_ = hopRms;
    _show(_reading(), sinceAttack_ < kSettlingReadings);
    sinceAttack_ = std::min(sinceAttack_ + 1, kSettlingReadings);
    ++readings;
  }
  return readings;
}

std::optional<double> TunerPitch::read() const {
  const std::optional<Reading> reading = _reading();
  if (!reading) return std::nullopt;
  return reading->hz;
}

std::optional<TunerPitch::Reading> TunerPitch::_reading() const {
  const std::size_t span = decimated_.size() * static_cast<std::size_t>(decimation_);
  if (heard_.size() < span) return std::nullopt;
  const double* latest = heard_.data() + heard_.size() - span;
  if (rms(latest, span) < kQuietRms) return std::nullopt;
  const std::optional<double> coarse = _coarsePeriod();
  if (!coarse) return std::nullopt;
  return _finePeriod(*coarse);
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

std::optional<TunerPitch::Reading> TunerPitch::_finePeriod(double coarse) const {
  // The walk below may go two decimated samples and a little either side of the coarse period: on a
  // low string's attack the coarse period can be that far off.
  const auto from = static_cast<std::size_t>(std::max(2.0, std::floor(coarse) - decimation_ - 1));
  const auto to = static_cast<std::size_t>(std::ceil(coarse) + decimation_ + 1);
  const std::size_t lowest = from > static_cast<std::size_t>(decimation_) + 1 ? from - decimation_ : 1;
  const std::size_t highest = to + decimation_;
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
  // Kept as sums: a scale moves no lag and no fit, and dividing every sample cost a tenth of a reading.
  double* once = smoothed_.data();
  runningSums(raw, length + reach, mean, once);
  double* x = once + length + mean - 1;  // the second pass, written after the first
  runningSums(once, length + mean - 1, mean, x);

  // Downhill from the coarse period to the lag that repeats best. Near a period the distance has one
  // valley about half a period wide, so the walk ends where a search of every lag would, after a
  // handful of lags instead of seventeen.
  const auto distance = [&](std::size_t lag) { return squaredDistance(x, x + lag, window); };
  std::size_t at = std::clamp(static_cast<std::size_t>(std::lround(coarse)), from, to);
  double here = distance(at), below = distance(at - 1), above = distance(at + 1);
  // At the search's end: the window holds no one period near the coarse one, as while a pluck's
  // attack still fills it.
  while (below < here) {
    if (at - 1 == lowest) return std::nullopt;
    --at;
    above = here, here = below, below = distance(at - 1);
  }
  while (above < here) {
    if (at + 1 == highest) return std::nullopt;
    ++at;
    below = here, here = above, above = distance(at + 1);
  }
  const double around = double(at) + vertex(below, here, above);
  // Whether the window repeats cleanly. Early in a pluck it does not: the body's thump and the
  // attack's noise sit around the fundamental and pull a reading by tens of cents, while the upper
  // partials, which the running means have taken away, already ring true.
  const std::optional<Repeat> fit = repeat(x, window, around);
  if (!fit) return std::nullopt;
  return Reading{rate_ / fit->lag, fit->unexplained <= kCleanRepeat, fit->halvesApart < kHalvesAgreeCents};
}

void TunerPitch::_show(std::optional<Reading> reading, bool settling) {
  if (reading && settling && !reading->clean) reading.reset();
  // A reading counts only when the one before agrees, so a glitch an octave off or a burst of noise
  // never reaches the needle. While the needle shows nothing, a window whose halves agree vouches
  // for itself: a low string's first clean window comes a whole reading sooner.
  const bool agreed =
      reading && ((lastReadingHz_ && std::abs(centsBetween(reading->hz, *lastReadingHz_)) < kAgreeingCents) ||
                  (!shownHz_ && reading->clean && reading->halvesAgree));
  lastReadingHz_ = reading ? std::optional<double>(reading->hz) : std::nullopt;
  if (!agreed) {
    if (++unheardReadings_ >= kHoldReadings) shownHz_.reset();
    return;
  }
  unheardReadings_ = 0;
  const double cents = shownHz_ ? centsBetween(reading->hz, *shownHz_) : 0;
  if (!shownHz_ || std::abs(cents) > kNewNoteCents) {
    shownHz_ = reading->hz;
  } else {
    shownHz_ = *shownHz_ * std::exp2(kSmoothing * cents / 1200);
  }
}

}  // namespace kestrum
