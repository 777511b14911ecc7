#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/fft.h"
#include "core/models/instrument.h"

namespace kestrum {

// How strongly each candidate note of the instrument's range came in at one attack.
//
// The scale of `score`: each candidate's net harmonic rise (below) divided by the highest net rise
// of any candidate. The leading candidate scores exactly 1; a candidate none of whose harmonics
// rose scores 0; one whose half harmonics rose more than its own scores below 0 (how an octave-up
// candidate of the note played reads). Scores compare candidates of the same attack only: how
// loud the attack was is `levelDb`, how much of what came in the leader explains is `clarity`.
// A note ringing from before the attack, a release tail and a fading string do not rise, so they
// score about 0; the same note struck again rises and scores. With nothing risen every score is 0.
//
// Net harmonic rise of a candidate with fundamental f: sum over its first harmonics k of
// (A(k f) - halfPenalty * A((k - 1/2) f)) / k^weightPower, where A(x) is the square root of how
// much the power at the spectral peak nearest x (within the tolerance) rose from the window before
// the attack to the window after it, in amplitude units of a sine (1 = full scale).
struct NoteEvidence {
  static constexpr int kMaxNotes = 72;  // a seven- or eight-string range and more
  static constexpr int kMaxPartials = 10;
  static constexpr float kSilentDb = -120.0f;

  int lowestMidi = 0;
  int count = 0;  // candidates lowestMidi .. lowestMidi + count - 1
  std::array<float, kMaxNotes> score{};
  // Power of what rose at the leader's harmonics, in dB against a full-scale sine; kSilentDb when
  // nothing rose.
  float levelDb = kSilentDb;
  // Share (0 .. 1) of all the power that rose over the candidates' band that lies at the leader's
  // harmonics: near 1 for one clean note, low for noise, a thump or several notes.
  float clarity = 0.0f;
  // Share (0 .. 1) of the power that rose over the band that what the app itself played does not
  // explain: 1 when it played nothing, near 0 for its own sound coming back through a microphone.
  float unexplained = 1.0f;
  // How far the leader's harmonics lie after the attack over what they were just before, in dB
  // (each harmonic's, at most kStruckDb, weighed by how much it rose; 0 when nothing rose, and
  // kStruckDb, as from silence, where nothing tells otherwise). A string
  // struck (again) starts them afresh and lies well over; a ringing note that only swells or beats
  // (two strings' harmonics drifting through each other, a tremolo) lies a few dB over at most,
  // though its rise may be loud.
  static constexpr float kStruckDb = 60.0f;
  float struckDb = kStruckDb;
  // The power at the leader's harmonics in the first stretch of the window after (as long as the
  // window before) against the whole window after, in dB: about 0 or more for a note sounding from
  // the attack on, far below for one that only begins later in the window (an attack just before
  // the note: a release, a thump, noise), whose rise is the later note's and not its own.
  float onsetDb = 0.0f;
  // Per candidate, A(k f) of its harmonics k = 1 .. kMaxPartials: what a model of several notes
  // sounding at once is fitted to. 0 where no peak rose there; -1 past the band or the reading's
  // count of harmonics (not looked at).
  std::array<std::array<float, kMaxPartials>, kMaxNotes> partials{};

  // The candidate's score; 0 outside the range.
  float scoreOf(int midi) const {
    const int i = midi - lowestMidi;
    return i >= 0 && i < count ? score[static_cast<std::size_t>(i)] : 0.0f;
  }
  // A(k f) of the candidate's harmonic k (from 1); -1 outside the range.
  float partialOf(int midi, int k) const {
    const int i = midi - lowestMidi;
    return i >= 0 && i < count && k >= 1 && k <= kMaxPartials
               ? partials[static_cast<std::size_t>(i)][static_cast<std::size_t>(k - 1)]
               : -1.0f;
  }
  // The candidate scoring 1, or none when nothing rose.
  std::optional<int> leader() const;

  bool operator==(const NoteEvidence&) const = default;
};

// Every setting of the harmonic-rise reading. Times in milliseconds from the attack.
struct EvidenceParams {
  double afterFromMs = 12.0;    // the window after the attack: past the pick's own noise ...
  double afterToMs = 116.0;     // ... and long enough to resolve the harmonics of the lowest note
  // The window before the attack: short, so that it holds the note the attack cuts short as it
  // was just before (a long one would also hold that note's own attack, and hide a repeat of it).
  double beforeMs = 30.0;
  double gapMs = 2.0;           // it ends this long before the attack
  int harmonics = 8;
  // The same note struck again rises little: this share of the window after counts as risen
  // everywhere, so that where nothing rose the note sounding after the attack still leads.
  double afterShare = 0.01;
  double weightPower = 0.5;     // harmonic k weighs 1 / k^weightPower
  double halfPenalty = 1.5;     // weight of the rise at the half harmonics
  double toleranceSemitones = 0.3;  // how far from k f a peak still counts as the harmonic
  double highestHz = 5000.0;    // harmonics above this are left out
  double overSubtraction = 2.0;  // what the app played is taken out this many times over
  // How much later than it was placed what the app played may reach the input, searched in steps.
  double playedLagFromMs = -10.0;
  double playedLagToMs = 80.0;
  double playedLagStepMs = 10.0;

  static EvidenceParams forInstrument(Instrument instrument);
};

// Reads NoteEvidence from the audio around an attack. The result depends on the arguments alone;
// the FFT and every buffer are made here, so that a reading allocates nothing.
class NoteEvidenceReader {
 public:
  // Candidates lowestMidi .. highestMidi (at most NoteEvidence::kMaxNotes); `rate` of the samples
  // read. Throws std::invalid_argument for an empty or too wide range or a rate under 1 Hz.
  NoteEvidenceReader(int lowestMidi, int highestMidi, double rate, const EvidenceParams& params);

  // Samples needed before the attack's own sample, and from it on.
  std::size_t samplesBefore() const { return _beforeStart; }
  std::size_t samplesAfter() const { return _afterEnd; }

  // `audio[attack]` is the attack's sample. Where `audio` ends early or starts late the windows
  // are cut to what there is.
  NoteEvidence read(std::span<const double> audio, std::size_t attack);

  // The same, with what the app itself played into the room (`played`, indexed as `audio` as far as
  // the devices tell; shorter is silence) taken out: per bin, its rise at the lag that explains the
  // most is subtracted, overSubtraction times over, at `coupling` or the fit of this attack if lower
  // (without a coupling a player's note that the app also played counts only where it rose more).
  NoteEvidence read(std::span<const double> audio, std::size_t attack, std::span<const double> played,
                    std::optional<double> coupling);
  // How strongly what was played showed in the rise heard at the last read with it (power against
  // power, least squares over the band); none when it played nothing that rose.
  std::optional<double> lastCoupling() const { return _lastCoupling; }

  const EvidenceParams& params() const { return _params; }

 private:
  // The peak-scaled power spectrum of audio[from, to) (a sine of amplitude a peaks at a^2) into `out`.
  // The spectra before, after and early after the attack, and the rise between them.
  void _readRise(std::span<const double> audio, std::ptrdiff_t at);
  NoteEvidence _score();
  void _spectrum(std::span<const double> audio, std::ptrdiff_t from, std::ptrdiff_t to, std::vector<double>& out);
  // sqrt of the highest local peak of _rise within the tolerance of `hz`, and its bin (or -1).
  double _peakAt(double hz, std::ptrdiff_t& bin) const;

  const EvidenceParams _params;
  const int _lowestMidi;
  const int _count;
  const double _rate;
  const std::size_t _beforeStart;  // samples before the attack where the window before starts
  const std::size_t _beforeEnd;    // ... and where it ends
  const std::size_t _afterStart;
  const std::size_t _afterEnd;
  RealFft _fft;
  const double _binHz;
  std::vector<double> _window;
  std::vector<double> _after;
  std::vector<double> _before;
  std::vector<double> _rise;
  std::vector<double> _playedRise;
  std::vector<double> _lagRise;
  std::vector<double> _early;         // the first stretch of the window after
  std::vector<double> _playedAfter;   // what the app played, in the windows after and before
  std::vector<double> _playedBefore;
  std::optional<double> _lastCoupling;
  std::vector<double> _raw;
  std::vector<std::ptrdiff_t> _peaks;  // the leader's harmonic peak bins
};

}  // namespace kestrum
