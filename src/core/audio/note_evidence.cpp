/*
 * Scores candidate notes at one attack by how far the spectrum rose at their harmonics. A read
 * first fills shared member buffers with the spectra after and before the attack and their
 * difference per bin, the rise; scoring then works from those buffers alone. Where played audio is
 * given, its best-fitting rise is subtracted in between. Since each read overwrites the buffers,
 * one reader cannot serve two reads at the same time.
 */
#include "core/audio/note_evidence.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/audio/pitch.h"

namespace kestrum {

namespace {

std::size_t samplesOf(double ms, double rate) { return static_cast<std::size_t>(std::lround(ms * rate / 1000.0)); }

// Doubles up to the longest window, then once more. At 48 kHz the default window of 12 to 116 ms
// has 4992 samples, which gives 8192 and then 16384, so bins of about 2.93 Hz.
std::size_t fftSizeFor(std::size_t longest) {
  std::size_t size = 4;
  while (size < longest) size *= 2;
  return 2 * size;  // padded once: peaks fall within half a bin of their frequency
}

double checkedRate(double rate) {
  // Written as a negation so that NaN is refused too; `rate < 1.0` would let it through.
  if (!(rate >= 1.0)) throw std::invalid_argument("the sample rate must be at least 1 Hz");
  return rate;
}

// Both ends are included, so 40 to 40 is one candidate. The upper limit keeps every index within
// the fixed arrays of NoteEvidence.
int checkedCount(int lowestMidi, int highestMidi) {
  const int count = highestMidi - lowestMidi + 1;
  if (count < 1 || count > NoteEvidence::kMaxNotes) throw std::invalid_argument("the candidate range is empty or too wide");
  return count;
}

}  // namespace

// Of equal candidates the lowest is returned, which agrees with the strict comparison in _score().
std::optional<int> NoteEvidence::leader() const {
  for (int i = 0; i < count; ++i) {
    if (score[static_cast<std::size_t>(i)] >= 1.0f) return lowestMidi + i;
  }
  return std::nullopt;
}

EvidenceParams EvidenceParams::forInstrument(Instrument instrument) {
  EvidenceParams params;
  if (instrument == Instrument::bass) {
    // The lowest strings' harmonics lie 31 Hz apart: twice as long to resolve them.
    params.afterToMs = 212.0;
    params.harmonics = 10;
    params.highestHz = 3000.0;
  }
  return params;
}

// The initialisers depend on the members' declaration order: the window bounds size the FFT, the
// FFT sizes _after, and _after sizes the other spectra. The inner std::min keeps the unsigned
// difference from wrapping when the window after would end before it starts.
NoteEvidenceReader::NoteEvidenceReader(int lowestMidi, int highestMidi, double rate, const EvidenceParams& params)
    : _params(params),
      _lowestMidi(lowestMidi),
      _count(checkedCount(lowestMidi, highestMidi)),
      _rate(checkedRate(rate)),
      _beforeStart(samplesOf(params.gapMs + params.beforeMs, rate)),
      _beforeEnd(samplesOf(params.gapMs, rate)),
      _afterStart(samplesOf(params.afterFromMs, rate)),
      _afterEnd(samplesOf(params.afterToMs, rate)),
      _fft(fftSizeFor(std::max({_afterEnd - std::min(_afterStart, _afterEnd), _beforeStart - _beforeEnd,
                                std::size_t{2}}))),
      _binHz(rate / static_cast<double>(_fft.size())),
      _window(_fft.size(), 0.0),
      _after(_fft.size() / 2 + 1, 0.0),
      _before(_after.size(), 0.0),
      _rise(_after.size(), 0.0),
      _playedRise(_after.size(), 0.0),
      _lagRise(_after.size(), 0.0),
      _early(_after.size(), 0.0),
      _playedAfter(_after.size(), 0.0),
      _playedBefore(_after.size(), 0.0),
      _raw(static_cast<std::size_t>(_count), 0.0),
      _peaks(static_cast<std::size_t>(std::max(params.harmonics, 0)), -1) {}

void NoteEvidenceReader::_spectrum(std::span<const double> audio, std::ptrdiff_t from, std::ptrdiff_t to,
                                   std::vector<double>& out) {
  from = std::max<std::ptrdiff_t>(from, 0);
  to = std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(audio.size()));
  // Signed arithmetic matters here: a range wholly outside the audio gives a negative n and is
  // then treated as silence.
  const std::ptrdiff_t n = std::min<std::ptrdiff_t>(to - from, static_cast<std::ptrdiff_t>(_fft.size()));
  if (n < 2) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  double sum = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // The half-sample offset keeps the window symmetric and its weights above zero, so the sum
    // divided by below is positive even for n = 2, where both weights are 0.5.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
    _window[static_cast<std::size_t>(i)] = w * audio[static_cast<std::size_t>(from + i)];
    sum += w;
  }
  // The buffer still holds the previous call's samples past n.
  std::fill(_window.begin() + n, _window.end(), 0.0);
  _fft.power(_window, out);
  // A sine of amplitude a has magnitude a * sum / 2 at its peak, so its squared magnitude times 4
  // / sum^2 is a^2 whatever n is. Windows of different lengths can therefore be compared.
  const double scale = 4.0 / (sum * sum);
  for (double& p : out) p *= scale;
}

double NoteEvidenceReader::_peakAt(double hz, std::ptrdiff_t& bin) const {
  bin = -1;
  const double reach = std::exp2(_params.toleranceSemitones / 12.0);
  // Stopping one bin short of the end, and starting at bin 1 below, keeps both neighbours of b
  // inside the buffer.
  const auto last = static_cast<std::ptrdiff_t>(_rise.size()) - 2;
  const double centre = hz / _binHz;
  // The nearest bin always; more where the tolerance reaches further.
  const auto nearest = static_cast<std::ptrdiff_t>(std::lround(centre));
  // With bins of 2.93 Hz and 0.3 semitones, 440 Hz lies at 150.2 and searches bins 148 to 152,
  // while 82.4 Hz lies at 28.1 and searches bin 28 alone.
  const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(1, std::min(nearest, static_cast<std::ptrdiff_t>(std::ceil(centre / reach))));
  const std::ptrdiff_t hi = std::min(last, std::max(nearest, static_cast<std::ptrdiff_t>(std::floor(centre * reach))));
  double best = 0.0;
  for (std::ptrdiff_t b = lo; b <= hi; ++b) {
    const double r = _rise[static_cast<std::size_t>(b)];
    // A slope of a neighbour's peak is no harmonic here.
    if (r > best && r >= _rise[static_cast<std::size_t>(b - 1)] && r >= _rise[static_cast<std::size_t>(b + 1)]) {
      best = r;
      bin = b;
    }
  }
  return std::sqrt(best);
}

void NoteEvidenceReader::_readRise(std::span<const double> audio, std::ptrdiff_t at) {
  const auto offset = [](std::size_t samples) { return static_cast<std::ptrdiff_t>(samples); };
  _spectrum(audio, at + offset(_afterStart), at + offset(_afterEnd), _after);
  _spectrum(audio, at - offset(_beforeStart), at - offset(_beforeEnd), _before);
  // As long as the window before, but never past the end of the window after.
  _spectrum(audio, at + offset(_afterStart), at + offset(std::min(_afterEnd, _afterStart + _beforeStart - _beforeEnd)), _early);
  for (std::size_t b = 0; b < _rise.size(); ++b) {
    // A bin that faded from 3.0 to 1.0 gets 0.01 at the default share instead of -2.0.
    _rise[b] = std::max(_params.afterShare * _after[b], _after[b] - _before[b]);
  }
}

// Leaves _lastCoupling as the last read with played audio set it.
NoteEvidence NoteEvidenceReader::read(std::span<const double> audio, std::size_t attack) {
  _readRise(audio, static_cast<std::ptrdiff_t>(attack));
  return _score();
}

NoteEvidence NoteEvidenceReader::read(std::span<const double> audio, std::size_t attack,
                                      std::span<const double> played, std::optional<double> coupling) {
  const auto at = static_cast<std::ptrdiff_t>(attack);
  const auto offset = [](std::size_t samples) { return static_cast<std::ptrdiff_t>(samples); };
  _readRise(audio, at);
  // What was played reaches the input some time later, as far as the devices tell only roughly:
  // the lag at which its rise explains most of the rise heard is taken.
  _lastCoupling.reset();
  double explainedBest = 0.0;
  // At least one sample, or the lag loop would never advance.
  const auto step = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(samplesOf(_params.playedLagStepMs, _rate)));
  // Rounded here rather than by samplesOf(), because the lag may be negative and samplesOf()
  // returns an unsigned count.
  const auto from = static_cast<std::ptrdiff_t>(std::lround(_params.playedLagFromMs * _rate / 1000.0));
  const auto to = static_cast<std::ptrdiff_t>(std::lround(_params.playedLagToMs * _rate / 1000.0));
  for (std::ptrdiff_t lag = from; lag <= to; lag += step) {
    _spectrum(played, at - lag + offset(_afterStart), at - lag + offset(_afterEnd), _playedAfter);
    _spectrum(played, at - lag - offset(_beforeStart), at - lag - offset(_beforeEnd), _playedBefore);
    double cross = 0.0, own = 0.0;
    for (std::size_t b = 0; b < _rise.size(); ++b) {
      const double r = std::max(0.0, _playedAfter[b] - _playedBefore[b]);
      _lagRise[b] = r;
      cross += _rise[b] * r;
      own += r * r;
    }
    // cross / own is the least-squares scale and cross^2 / own the energy it explains. A heard
    // rise of (4, 2) against a played (2, 1) gives cross 10, own 5, scale 2 and 20 explained,
    // which is all of 16 + 4.
    if (own <= 0.0 || cross * cross / own <= explainedBest) continue;
    explainedBest = cross * cross / own;
    _lastCoupling = cross / own;
    // Keeps the best lag's rise without copying; the next lag overwrites all of _lagRise.
    _playedRise.swap(_lagRise);
  }
  if (!_lastCoupling) return _score();
  const double c = _params.overSubtraction * std::min(coupling.value_or(*_lastCoupling), *_lastCoupling);
  double heard = 0.0, left = 0.0;
  for (std::size_t b = 0; b < _rise.size(); ++b) {
    heard += _rise[b];
    // Bins may now fall to zero, below the afterShare floor, so _score() can end without a leader.
    _rise[b] = std::max(0.0, _rise[b] - c * _playedRise[b]);
    left += _rise[b];
  }
  NoteEvidence evidence = _score();
  evidence.unexplained = heard > 0.0 ? static_cast<float>(left / heard) : 1.0f;
  return evidence;
}

NoteEvidence NoteEvidenceReader::_score() {

  const double top = std::min(_params.highestHz, 0.475 * _rate);
  NoteEvidence evidence;
  const auto harmonicSum = [&](int midi, bool keepPeaks) {
    const double f = hertzOfMidi(midi);
    double sum = 0.0;
    for (int k = 1; k <= _params.harmonics; ++k) {
      std::ptrdiff_t bin = -1;
      if (keepPeaks) _peaks[static_cast<std::size_t>(k - 1)] = -1;
      if (k * f > top) break;
      const double own = _peakAt(k * f, bin);
      // Harmonics past kMaxPartials have no slot but still count in the sum.
      if (!keepPeaks && k <= NoteEvidence::kMaxPartials) {
        evidence.partials[static_cast<std::size_t>(midi - _lowestMidi)][static_cast<std::size_t>(k - 1)] = static_cast<float>(own);
      }
      if (keepPeaks) _peaks[static_cast<std::size_t>(k - 1)] = bin;
      std::ptrdiff_t unused = -1;
      const double half = _peakAt((k - 0.5) * f, unused);
      // With the default weights, k = 4, own 0.2 and half 0.1 add (0.2 - 0.15) / 2 = 0.025.
      sum += (own - _params.halfPenalty * half) / std::pow(static_cast<double>(k), _params.weightPower);
    }
    return sum;
  };

  for (auto& harmonics : evidence.partials) harmonics.fill(-1.0f);
  evidence.lowestMidi = _lowestMidi;
  evidence.count = _count;
  evidence.struckDb = 0.0f;
  double best = 0.0;
  int leader = -1;
  for (int i = 0; i < _count; ++i) {
    _raw[static_cast<std::size_t>(i)] = harmonicSum(_lowestMidi + i, false);
    if (_raw[static_cast<std::size_t>(i)] > best) {
      best = _raw[static_cast<std::size_t>(i)];
      leader = i;
    }
  }
  // No candidate had a net rise above zero, so the scores stay 0 and the level stays silent.
  if (leader < 0) return evidence;
  for (int i = 0; i < _count; ++i) {
    evidence.score[static_cast<std::size_t>(i)] =
        i == leader ? 1.0f : static_cast<float>(_raw[static_cast<std::size_t>(i)] / best);
  }

  // The leader's harmonics once more, for its level and for the share of the rise they hold.
  harmonicSum(_lowestMidi + leader, true);
  // Half the width of a Hann peak, two bins of the unpadded window, stretched by the padding: 2 *
  // 16384 / 4992 rounds up to 7 bins.
  const std::ptrdiff_t lobe = static_cast<std::ptrdiff_t>(
      std::ceil(2.0 * static_cast<double>(_fft.size()) / std::max<double>(1.0, static_cast<double>(_afterEnd - _afterStart))));
  double power = 0.0, explained = 0.0, struck = 0.0, early = 0.0, after = 0.0;
  std::ptrdiff_t covered = -1;
  for (std::ptrdiff_t bin : _peaks) {
    if (bin < 0) continue;
    const auto at = static_cast<std::size_t>(bin);
    power += _rise[at];
    early += _early[at];
    after += _after[at];
    // How far this harmonic lies over itself before, weighed by its rise: the harmonics a new note
    // shares with one still ringing count for little beside those it starts afresh.
    if (_rise[at] > 0.0 && _after[at] > 0.0) {
      const double over = _before[at] > 0.0 ? 10.0 * std::log10(_after[at] / _before[at]) : NoteEvidence::kStruckDb;
      struck += _rise[at] * std::min<double>(NoteEvidence::kStruckDb, over);
    }
    // Starting after `covered` counts bins shared by neighbouring lobes once.
    for (std::ptrdiff_t b = std::max(bin - lobe, covered + 1); b <= bin + lobe && b < static_cast<std::ptrdiff_t>(_rise.size()); ++b) {
      explained += _rise[static_cast<std::size_t>(b)];
      covered = b;
    }
  }
  const auto from = static_cast<std::size_t>(std::max(1.0, std::floor(0.9 * hertzOfMidi(_lowestMidi) / _binHz)));
  const auto to = std::min(_rise.size(), static_cast<std::size_t>(top / _binHz) + 1);
  double total = 0.0;
  for (std::size_t b = from; b < to; ++b) total += _rise[b];
  // Lobes can reach outside the summed band, so the ratio is capped at 1.
  evidence.clarity = total > 0.0 ? static_cast<float>(std::min(1.0, explained / total)) : 0.0f;
  if (power > 0.0) evidence.levelDb = std::max(NoteEvidence::kSilentDb, static_cast<float>(10.0 * std::log10(power)));
  // Rises of 0.09 at 20 dB and 0.01 at 60 dB average to 24 dB.
  if (power > 0.0) evidence.struckDb = static_cast<float>(struck / power);
  if (after > 0.0) {
    evidence.onsetDb = early > 0.0 ? static_cast<float>(10.0 * std::log10(early / after)) : -NoteEvidence::kStruckDb;
  }
  return evidence;
}

}  // namespace kestrum
