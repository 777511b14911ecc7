#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrum {

// A frequency as a tuner shows it: the nearest equal-tempered note and how far off it is.
struct TunedNote {
  int midi = 0;        // nearest note
  double cents = 0.0;  // -50 … 50 from it
};

// 1200 log2(hz / referenceHz).
double centsBetween(double hz, double referenceHz);
// The nearest note to hz when A4 sounds at a4Hz.
TunedNote tunedNote(double hz, double a4Hz = 440.0);

// A continuous pitch reading for a tuner, precise to a fraction of a cent on a steady string.
// Every reading looks at the latest samples: a YIN-style search on a copy decimated to about
// 8 kHz finds the period (the first clear dip, so a strong second harmonic does not halve it and
// the window never settles on twice the period), the difference function at the full rate over
// two periods narrows it to one sample, and a least-squares fit of the lag between neighbouring
// samples (and of the loudness, which falls as the string dies away) gives the fraction; two
// running means over half a period first soften the upper partials, which run sharp on a stiff
// string. Readings come 40 times a second; one is shown only when the one before it agrees (or,
// while nothing is shown, when both halves of its own window agree), so a glitch (an octave off, a
// burst of noise) never is; the shown frequency is smoothed lightly in cents and follows a new
// note at once. Nothing is read while the window is nearly silent or a note is still starting in
// it, and nothing is shown in the half second after an attack unless the window repeats cleanly:
// early in a pluck the thump under the fundamental would pull a reading tens of cents flat. (Later
// the demand is dropped, so that a string heard through a noisy input still shows.) One thread only.
class TunerPitch {
 public:
  static constexpr int kReadingsPerSecond = 40;

  // Throws std::invalid_argument unless 0 < lowestHz < highestHz < sampleRate / 4.
  TunerPitch(int sampleRate, double lowestHz, double highestHz);

  // Consumes a block of samples in -1 … 1 (any length; blocks continue one another) and makes
  // a reading at every 1/40 s boundary it crosses. Returns how many readings it made.
  int hear(std::span<const double> samples);

  // The smoothed frequency; none while nothing clear has been heard for a quarter of a second.
  std::optional<double> hz() const { return shownHz_; }

  // One raw reading of the latest samples (what hear makes at every boundary); none when they hold
  // no clear pitch. Allocates nothing.
  std::optional<double> read() const;

  int sampleRate() const { return rate_; }

 private:
  // A reading; whether its window repeats cleanly, and whether both halves of it gave the same one.
  struct Reading {
    double hz = 0;
    bool clean = false;
    bool halvesAgree = false;
  };

  std::optional<Reading> _reading() const;
  std::optional<double> _coarsePeriod() const;
  std::optional<Reading> _finePeriod(double coarse) const;
  void _show(std::optional<Reading> reading, bool settling);

  const int rate_;
  const double shortest_;  // periods in samples at the full rate
  const double longest_;
  const int decimation_;
  const int coarseLongest_;  // longest lag of the coarse search, in decimated samples
  const int hop_;
  const std::size_t keep_;  // samples a reading may look at
  std::vector<double> heard_;  // the latest samples, oldest first; grows to twice keep_, then shifts
  mutable std::vector<double> decimated_;
  mutable std::vector<double> difference_;
  mutable std::vector<double> smoothed_;
  int sinceReading_ = 0;
  double lastHopRms_ = 0;
  int sinceAttack_ = 0;  // readings

  std::optional<double> shownHz_;
  std::optional<double> lastReadingHz_;
  int unheardReadings_ = 0;
};

}  // namespace kestrum
