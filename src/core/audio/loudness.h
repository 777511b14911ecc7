#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrum {

// One second-order section, direct form I, in doubles.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The two filters of K-weighting (ITU-R BS.1770) at a sample rate: a high shelf of about +4 dB from
// 1.7 kHz (the head's effect) and a high pass at 38 Hz, designed from their analogue corner, gain and
// Q so that any rate gets the standard's response.
Biquad kWeightingShelf(int sampleRateHz);
Biquad kWeightingHighPass(int sampleRateHz);

// Loudness of a mono signal as BS.1770 measures a programme: K-weighted, mean square over blocks of
// 400 ms every 100 ms, blocks under -70 dB and then those 10 dB under the mean of the rest left out;
// in dB against a full-scale sine's -3 dB (LUFS when fullScale is the samples' 0 dBFS).
class LoudnessMeter {
 public:
  LoudnessMeter(int sampleRateHz, double fullScale);
  void add(std::span<const float> samples);
  // None while no block is loud enough to count.
  std::optional<double> integratedDb() const;

 private:
  int rateHz_;
  double fullScale_;
  Biquad shelf_, highPass_;
  std::size_t step_;          // samples in 100 ms
  std::vector<double> steps_;  // mean square of each 100 ms step so far
  double sum_ = 0;
  std::size_t inStep_ = 0;
};

// The same K-weighted measure over one stretch, ungated: for a short sound against a window that holds
// it (the click against the 100 ms around it). In dB as above; none for an empty stretch.
std::optional<double> kWeightedLevelDb(std::span<const float> samples, int sampleRateHz, double fullScale,
                                       std::size_t windowSamples);

// The click at full volume measured alike: K-weighted over the 100 ms that hold it.
double clickLoudnessDb(int sampleRateHz, double fullScale);

// How far a song's band is turned so that at full volume it is as loud as the click: the click's
// loudness less the band's, within ±kMostLevelDb (a nearly silent render, a lone triangle, is no
// reason to turn the room up by 40 dB).
inline constexpr double kMostLevelDb = 12;
double bandLevelDb(double bandLoudnessDb, double clickLoudnessDb);

}  // namespace kestrum
