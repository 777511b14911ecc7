#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/note_evidence.h"
#include "core/audio/onset_detector.h"
#include "core/models/instrument.h"

namespace kestrum {

// A struck string: where its attack lies in the input, the detector's own best pitch, and the
// evidence for every candidate note.
//
// Each attack is reported twice. First at once, without evidence: midi is the pitch when the
// detector has confirmed one, else none (and then a pitched pluck with the same sampleIndex may
// follow). Then, once the evidence window after the attack has been heard, the same sampleIndex
// again with `evidence` set and midi the detector's best pitch by then. A consumer that ignores
// evidence skips the plucks that carry it and sees exactly the first reports.
struct Pluck {
  std::optional<int> midi;
  // 0-based index in input samples, counted from the first sample the detector was given.
  std::int64_t sampleIndex = 0;
  std::optional<NoteEvidence> evidence{};

  bool operator==(const Pluck&) const = default;
};

std::string toString(const Pluck& pluck);
std::ostream& operator<<(std::ostream& out, const Pluck& pluck);

// How the detector finds attacks and reads and tracks pitches.
struct ReadingParams {
  // A new note under a ringing one: the held period stops repeating. The share of the newest
  // period's energy it does not predict, against the stretch before, and at least this much.
  double aperiodicJump = 4.0;
  double aperiodicLeast = 0.012;
  // How long a place where the held period gave way is kept as the start of a change found later.
  int suspectHops = 50;
  // The same note struck again while it rings: the held period gives way (the newest period keeps
  // at least this share unpredicted: a hammer-on's soft note under the old one leaves less), the
  // level's sharpest step or bright energy lifts a little (far less than an attack from a damped
  // string) and the spectrum turns new, all within this many hops.
  double restrikeShare = 0.1;
  int restrikeHops = 15;
  double restrikeEdge = 1.2;
  double restrikeBright = 1.3;
  // ... or, without a lift, the held period gives way with this share unpredicted.
  double restrikeUnliftedShare = 0.15;
  // On a bass the same note struck again may not lift the level at all (a softer repeat over a note
  // damped too little); there the held period starts over. Of the newest period's energy, the share
  // that the period before it (with the gain fitted) does not predict jumps over this much and this
  // many times its value 3 hops before (or twice as many times its lowest over the periods that
  // ended 4 to 6 hops before). Once a period has passed (or within 20 ms after, while the note before
  // dies away) the note repeats at its period again with less than this share unpredicted (a note
  // that moved, or noise, does not), while it still sounds at this share of its peak.
  double restartShare = 0.3;
  double restartJump = 4.0;
  int restartLag = 3;
  int restartSpan = 3;
  double restartFarJump = 8.0;
  double restartBack = 0.15;
  int restartSettleHops = 10;
  double restartLevel = 0.4;
  // A note sounded by the fretting hand alone lies within this many semitones of the one before
  // (a pull-off to an open string is five).
  int slurReach = 5;
  // Cancelling the ringing note must leave this share of the energy for a new note to be read.
  double residualShare = 0.02;
  double looseResidualShare = 0.06;
  // What is left after an attack is read as strictly as any note (YIN's own threshold); a soft
  // note found where the period gave way lies over the old one's remains: its dip is shallower.
  double threshold = 0.15;
  double leftOverThreshold = 0.3;
  // When the plain reading is the old note, a hammer-on's left-over may dip only this far; the attack
  // of the same note struck again dips to 0.25 .. 0.3 at a pitch some semitones away.
  double underOldThreshold = 0.25;
  double afterOldThreshold = 0.2;
  double commonPeriod = 0.01;  // of the reading: a multiple of the old period
  int mostHarmonic = 4;
  double harmonicNear = 0.03;  // of the ratio: half a semitone
  double harmonicAfter = 0.1;  // seconds held
  double leftOverApart = 0.75;  // semitones from the cancelled note, at least
  // The same note struck again reads sharp for its first tens of milliseconds, by up to 0.6 semitone
  // on a sampled muted string: after an attack, a reading this near the old note (semitones) is that
  // note.
  double sameNoteSharp = 0.75;
  double sameNoteFlat = 0.5;
  // ... while it still rings at this share of the new note's level: a string fallen 20 dB under the
  // attack (let go, or damped) pulls no reading by half a semitone, and is not what was struck.
  double sameNoteLevel = 0.1;
  // A held pitch read again after a failed reading is a new note only while the level is near the
  // note's own peak: a note fading into noise fails readings too.
  double repeatShare = 0.25;
  // Nobody plucks one note twice within this: a pitch read again after a failed reading and placed
  // this close to a report of it is that pluck, whose reading failed on its attack or wavered.
  double samePluckSeconds = 0.05;
  // Nobody slurs back to the note just left within this: that note read again so soon after a new
  // one is the old string still ringing under it.
  double leftOverSeconds = 0.04;
  // A string being stopped plays no new note when its pitch moves (a bend let go after the note was
  // damped): a change without an attack is not reported once the ring is under this share of the
  // note's peak and the level of the newest window under this share of the one two windows before.
  // A string ringing out falls far slower; a hammer-on over a damped note still rings louder.
  double dampedShare = 0.15;
  double dampedFall = 0.45;
  double dampedWindowSeconds = 0.02;
  // A sounding string never gives this many samples of exact zero in a row; an input that lost a
  // block fills it so (an audio server's overrun). Much longer is silence.
  double gapSeconds = 0.0005;
  double longestGapSeconds = 0.04;
};

// Every setting of the detector that is not derived from the instrument and the rate.
struct DetectorParams {
  OnsetParams onsets;
  EvidenceParams evidence;
  ReadingParams reading;

  static DetectorParams forInstrument(Instrument instrument);
  // Sets the parameter of that name ("evidence.afterToMs", "onsets.edgeJump", ...; see names());
  // false when there is none.
  bool set(std::string_view name, double value);
  static std::vector<std::string> names();
};

// Turns a stream of mono samples into plucks: the input is low-passed and decimated; attacks are
// found on 2 ms hops where the sharpest step or the bright energy jumps or the spectrum turns
// new, at levels measured against the background; pitches confirmed by two agreeing YIN readings
// that are checked against their fractions (on a bass, read from the second difference when the
// plain signal does not repeat). A note whose reading the next attack cuts short is read up to
// that attack, and a single reading of it holds when the next note agrees. A new note over one
// still ringing (a hammer-on, a pull-off) is read with the ringing note cancelled, and is found
// also where the held note stops repeating at its period; the same note struck again while it
// rings, where its period gives way, the level lifts a little (or the period gives way clearly)
// and the spectrum turns new together, or on a bass where its period starts over and a period
// later repeats again; other pitch changes without a new attack are timed where the old
// periodicity gives way to the new one. Every buffer is allocated here; hear() into a list with
// room allocates nothing. Every setting is in DetectorParams. One thread only.
class PluckDetector {
 public:
  // Throws std::invalid_argument for a sample rate below 1 Hz or an instrument without strings.
  PluckDetector(Instrument instrument, int inputRate);
  // For strings tuned otherwise (open-string MIDI in any order, a five-string bass's low B): the
  // pitches heard reach from a whole step below the lowest string to two octaves above the highest.
  PluckDetector(Instrument instrument, std::span<const int> openStrings, int inputRate);
  PluckDetector(Instrument instrument, int inputRate, const DetectorParams& params);
  PluckDetector(Instrument instrument, std::span<const int> openStrings, int inputRate, const DetectorParams& params);
  // It reads its settings from a member of its own.
  PluckDetector(const PluckDetector&) = delete;
  PluckDetector& operator=(const PluckDetector&) = delete;

  // Consumes a block of samples in -1 .. 1 (any length; blocks continue one another) and
  // appends the plucks found in it to `out`, in the order found, evidence included. Nothing is
  // allocated while `out` has room (a few plucks a block at most).
  void hear(std::span<const double> samples, std::vector<Pluck>& out);
  // The same, with what the app itself sent to the speakers (`played`, aligned to `samples` as the
  // room brings it back: same rate, sample for sample; shorter is silence): the evidence leaves
  // out what that explains, so that the app's own sound through a microphone is no player.
  void hear(std::span<const double> samples, std::span<const double> played, std::vector<Pluck>& out);
  // The same, returning the first reports only (no evidence), for callers that need no more.
  std::vector<Pluck> hear(std::span<const double> samples);

  // Forgets everything heard, as if just made with the same instrument, strings, rate and settings;
  // sample indices count from the next sample again. Allocates what construction does.
  void reset();

  // Input samples received so far.
  std::int64_t inputSamples() const { return inputSamples_; }

  const int lowestMidi;
  const int highestMidi;

  // Analysis samples of audio after an attack before its evidence is reported.
  std::int64_t evidenceDelaySamples() const { return static_cast<std::int64_t>(_evidence.samplesAfter()) * _decimation; }

 private:
  friend class PluckDetectorProbe;

  enum class State { silent, identifying, holding };
  // One second-order section of the low-pass before decimation (transposed direct form II).
  struct Section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    double operator()(double x) {
      const double y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      return y;
    }
  };
  struct Reading {
    int midi;
    double period;
  };

  static std::array<Section, 3> _antiAliasFor(int decimation);
  void _endHop(std::vector<Pluck>& found);
  void _identifyFrom(std::int64_t readFrom, bool fresh, std::int64_t onsetAt, bool reportAllowed,
                     std::optional<double> changedFrom = std::nullopt);
  std::optional<Reading> _read(std::int64_t from, std::int64_t length);
  std::optional<Reading> _readIn(std::span<const double> samples, std::int64_t start, std::int64_t length,
                                 double threshold = 0.15, bool harmonicsIntact = true);
  std::optional<Reading> _readNew(std::int64_t from, std::int64_t length);
  std::optional<Reading> _readOverRinging(std::int64_t from, std::int64_t length);
  std::optional<Reading> _readLeftOver(std::int64_t from, double period, std::int64_t onsetAt, double threshold);
  bool _stoppedRepeating(std::int64_t h);
  double _unrepeated(double period) const;
  void _identify(std::int64_t h, std::vector<Pluck>& found);
  std::optional<Reading> _asHeld(const std::optional<Reading>& r) const;
  void _hold(const Reading& r);
  bool _reportedNear(int midi, std::int64_t at) const;
  // The note reported before the newest one, heard again just after the newest began, which
  // still sounds under it.
  bool _leftOverOfSlur(const Reading& r, std::int64_t at);
  // The note is being stopped: far under its peak and falling fast.
  bool _damped() const;
  bool _lastLook(std::int64_t end, std::vector<Pluck>& found);
  void _chain(bool reportedJustNow);
  void _report(int midi, std::int64_t at, std::vector<Pluck>& found);
  void _reportPitchless(std::int64_t at, std::vector<Pluck>& found);
  // Schedules the evidence of the attack at `at` (analysis samples), or updates its pitch.
  void _expectEvidence(std::int64_t at, std::optional<int> midi);
  // Reports the evidence of every scheduled attack whose window after it has been heard (all of
  // them when `all`).
  void _deliverEvidence(std::vector<Pluck>& found, bool all = false);
  void _track();
  std::int64_t _changePoint(double a, double b) const;
  double _sample(double x) const;
  double _at(std::int64_t k) const { return _heard[static_cast<std::size_t>(k - _heardStart)]; }

  // What it was made with, for reset().
  struct Made {
    Instrument instrument;
    std::vector<int> openStrings;
    DetectorParams params;
  };
  Made _made;
  const ReadingParams& _r;
  const int _inputRate;
  const int _decimation;
  const double _rate;
  const int _shortest;
  const int _longest;
  const int _hop;
  const int _refractoryHops;
  const int _longWindow;
  const int _keep;
  NoteEvidenceReader _evidence;
  const int _kept;  // analysis samples kept when the ring of input wraps
  const int _giveUp;
  const int _samePluck;
  const int _leftOverAfter;  // analysis samples after a slur in which the note it left is heard again
  const int _gapSamples;     // input samples of digital zero inside a note that make a gap
  const int _longestGap;     // input samples: a longer run of zeros is silence
  const bool _tilted;  // a failed reading is tried again on the second difference
  const bool _restarts;  // the same note struck again is heard where the held period starts over
  std::array<Section, 3> _antiAlias;
  std::array<Section, 3> _playedAntiAlias;
  std::vector<double> _heard;
  std::vector<double> _played;  // what the app played, as _heard, once it has played anything
  bool _playing = false;
  std::int64_t _playedAt = -1;  // the newest analysis sample where it played something
  std::array<double, 8> _couplings{};  // the newest fits of what it played to what was heard, circular
  std::size_t _couplingCount = 0;
  std::size_t _couplingNext = 0;
  const int _ringHops;  // hops of level the onsets keep: a long period or more
  OnsetDetector _onsets;
  // Per hop while a pitch is held: energy of the change over one held period, and energy compared.
  std::vector<double> _differing;
  std::vector<double> _totals;
  std::vector<double> _squares;  // ... and energy of the newest samples alone
  std::vector<double> _curve;  // the pitch search's working values
  std::vector<double> _residual;  // what is left when the ringing note is cancelled
  const int _bridge;  // analysis samples after a gap over which it still shows in the onset tests
  // How the last onset was found: by the level (its sharpest step, or else from silence or by
  // its bright energy), by the spectrum alone, or by the held period starting over alone.
  enum class OnsetBy { level, sharpStep, spectrum, restart };
  OnsetBy _onsetBy = OnsetBy::level;
  bool _byAttack() const { return _onsetBy == OnsetBy::level || _onsetBy == OnsetBy::sharpStep; }

  std::int64_t inputSamples_ = 0;
  // A block the input lost and filled with zeros while a note sounds: where it ended (analysis
  // samples) and the level before it. No attack, no pitch change is heard across it.
  int _zeros = 0;
  bool _bridging = false;
  std::int64_t _gapUntil = -(std::int64_t{1} << 30);
  double _gapLevel = 0.0;
  int _summed = 0;
  std::int64_t _heardStart = 0;
  std::int64_t _heardEnd = 0;
  double _notePeak = 0.0;  // the loudest hop since the last fresh onset
  bool _fading = false;     // the newest hop is under half the ring's peak: a note being damped
  std::int64_t _hopIndex = 0;
  State _state = State::silent;
  std::int64_t _stoppedHop = -(std::int64_t{1} << 30);  // the newest hop where the held period gave way
  std::int64_t _liftedHop = -(std::int64_t{1} << 30);   // ... and where the level lifted a little
  // The first place the held period gave way since a pitch was reported, and the most of a period
  // unpredicted since it first gave way there.
  std::optional<std::int64_t> _stoppedSinceReport;
  double _stoppedShare = 0.0;
  std::int64_t _onsetAt = 0;
  std::int64_t _readFrom = 0;
  bool _fresh = false;
  bool _reported = false;
  std::optional<double> _changedFrom;
  // The period of a note still ringing under a new attack, cancelled before the new one is read.
  std::optional<double> _ringing;
  std::optional<double> _ringingLevel;  // its level before the attack that found it, when one did
  std::optional<std::int64_t> _suspectAt;  // where the held note stopped repeating
  double _suspectPeriod = 0.0;             // and its period until then
  bool _suspectAfterAttack = false;        // the old note was heard again after an attack there
  int _periodicHops = 0;  // hops in a row whose aperiodicity is known
  int _restartHops = 0;   // ... counted also while the note before rings under it
  bool _restarted = false;  // the held period started over at the newest hop
  std::optional<std::int64_t> _restartAt;  // where it last did, until a period shows whether the note repeats
  std::int64_t _restartHop = 0;
  double _restartPeriod = 0.0;
  double _aperiodicShare = 0.0;  // of the newest held period's energy, not predicted by the one before
  std::optional<int> _candidate;
  std::optional<int> _heldMidi;
  struct Reported {
    int midi = -1;
    std::int64_t at = 0;
  };
  std::array<Reported, 4> _recent{};  // the newest pitched plucks, circular
  // The pitched pluck reported `back` reports ago (1: the newest).
  const Reported& _reportedBack(std::size_t back) const {
    return _recent[(_recentNext + _recent.size() - back) % _recent.size()];
  }
  // The last reading of a note whose identification an attack cut short, where that note began,
  // and whether it was reported with that pitch.
  struct CutShort {
    int midi = -1;
    std::int64_t at = 0;
    bool settled = false;
  };
  std::optional<CutShort> _cutShort;
  // A sharp onset cut short before anything was reported, as were the onsets after it so far, and
  // whether its pitchless pluck went out.
  std::optional<std::int64_t> _chainAt;
  bool _chainReported = false;
  std::size_t _recentNext = 0;
  double _heldPeriod = 0.0;
  double _steadyPeriod = 0.0;  // as first read: a new note under the held one drags later readings
  std::int64_t _holdFrom = 0;
  std::int64_t _heldSince = 0;  // where the held pitch was reported
  std::int64_t _nextCheck = 0;
  struct Expected {
    std::int64_t at = 0;
    std::optional<int> midi;
  };
  std::array<Expected, 8> _expected{};  // attacks whose evidence is to come, oldest first
  std::size_t _expecting = 0;
  std::array<std::int64_t, 8> _delivered{};  // the newest attacks whose evidence went out, circular
  std::size_t _deliveredNext = 0;
};

}  // namespace kestrum
