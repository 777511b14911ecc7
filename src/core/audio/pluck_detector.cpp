#include "core/audio/pluck_detector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <type_traits>

#include "core/audio/pitch.h"

namespace kestrum {

namespace {

// Of the energy xx of a stretch, the share that the stretch one period earlier (energy yy, product
// xy with it), scaled to fit, does not predict.
double unpredictedShare(double xx, double yy, double xy) {
  if (xx <= 0.0 || yy <= 0.0) return 0.0;
  return xy <= 0.0 ? 1.0 : 1.0 - xy * xy / (xx * yy);
}

std::span<const int> strings(std::span<const int> open) {
  if (open.empty()) throw std::invalid_argument("the instrument has no strings");
  return open;
}

int lowestOf(std::span<const int> open) { return *std::ranges::min_element(strings(open)); }
int highestOf(std::span<const int> open) { return *std::ranges::max_element(strings(open)); }

int checkedRate(int inputRate) {
  if (inputRate < 1) throw std::invalid_argument("the sample rate must be at least 1 Hz");
  return inputRate;
}

int decimationFor(int inputRate, int highestMidi) {
  int decimation = static_cast<int>(inputRate / (16.0 * hertzOfMidi(highestMidi)));
  return std::max(std::min(decimation, inputRate / 12000), 1);
}

}  // namespace

std::string toString(const Pluck& pluck) {
  std::string midi = pluck.midi ? std::to_string(*pluck.midi) : "none";
  return "Pluck(" + midi + " at " + std::to_string(pluck.sampleIndex) + ")";
}

std::ostream& operator<<(std::ostream& out, const Pluck& pluck) { return out << toString(pluck); }

namespace {

struct Named {
  std::string_view name;
  void (*set)(DetectorParams&, double);
};

template <auto Member>
void setEvidence(DetectorParams& p, double value) {
  using T = std::remove_reference_t<decltype(p.evidence.*Member)>;
  p.evidence.*Member = std::is_integral_v<T> ? static_cast<T>(std::lround(value)) : static_cast<T>(value);
}

template <auto Member>
void setOnsets(DetectorParams& p, double value) {
  using T = std::remove_reference_t<decltype(p.onsets.*Member)>;
  p.onsets.*Member = std::is_integral_v<T> ? static_cast<T>(std::lround(value)) : static_cast<T>(value);
}

template <auto Member>
void setReading(DetectorParams& p, double value) {
  using T = std::remove_reference_t<decltype(p.reading.*Member)>;
  p.reading.*Member = std::is_integral_v<T> ? static_cast<T>(std::lround(value)) : static_cast<T>(value);
}

// A whole-number setting is rounded.
const Named kNamed[] = {
    {"evidence.afterFromMs", setEvidence<&EvidenceParams::afterFromMs>},
    {"evidence.afterToMs", setEvidence<&EvidenceParams::afterToMs>},
    {"evidence.beforeMs", setEvidence<&EvidenceParams::beforeMs>},
    {"evidence.gapMs", setEvidence<&EvidenceParams::gapMs>},
    {"evidence.harmonics", setEvidence<&EvidenceParams::harmonics>},
    {"evidence.afterShare", setEvidence<&EvidenceParams::afterShare>},
    {"evidence.weightPower", setEvidence<&EvidenceParams::weightPower>},
    {"evidence.halfPenalty", setEvidence<&EvidenceParams::halfPenalty>},
    {"evidence.toleranceSemitones", setEvidence<&EvidenceParams::toleranceSemitones>},
    {"evidence.highestHz", setEvidence<&EvidenceParams::highestHz>},
    {"evidence.overSubtraction", setEvidence<&EvidenceParams::overSubtraction>},
    {"evidence.playedLagFromMs", setEvidence<&EvidenceParams::playedLagFromMs>},
    {"evidence.playedLagToMs", setEvidence<&EvidenceParams::playedLagToMs>},
    {"evidence.playedLagStepMs", setEvidence<&EvidenceParams::playedLagStepMs>},
    {"onsets.quietest", setOnsets<&OnsetParams::quietest>},
    {"onsets.overFloor", setOnsets<&OnsetParams::overFloor>},
    {"onsets.floorRise", setOnsets<&OnsetParams::floorRise>},
    {"onsets.floorAfterHops", setOnsets<&OnsetParams::floorAfterHops>},
    {"onsets.memoryMs", setOnsets<&OnsetParams::memoryMs>},
    {"onsets.edgeJump", setOnsets<&OnsetParams::edgeJump>},
    {"onsets.brightJump", setOnsets<&OnsetParams::brightJump>},
    {"onsets.brightGap", setOnsets<&OnsetParams::brightGap>},
    {"onsets.burstJump", setOnsets<&OnsetParams::burstJump>},
    {"onsets.heldBurstJump", setOnsets<&OnsetParams::heldBurstJump>},
    {"onsets.heldBurstHops", setOnsets<&OnsetParams::heldBurstHops>},
    {"onsets.refractoryHops", setOnsets<&OnsetParams::refractoryHops>},
    {"onsets.changeLead", setOnsets<&OnsetParams::changeLead>},
    {"onsets.changeRefractoryHops", setOnsets<&OnsetParams::changeRefractoryHops>},
    {"onsets.overGap", setOnsets<&OnsetParams::overGap>},
    {"reading.aperiodicJump", setReading<&ReadingParams::aperiodicJump>},
    {"reading.aperiodicLeast", setReading<&ReadingParams::aperiodicLeast>},
    {"reading.suspectHops", setReading<&ReadingParams::suspectHops>},
    {"reading.restrikeShare", setReading<&ReadingParams::restrikeShare>},
    {"reading.restrikeHops", setReading<&ReadingParams::restrikeHops>},
    {"reading.restrikeEdge", setReading<&ReadingParams::restrikeEdge>},
    {"reading.restrikeBright", setReading<&ReadingParams::restrikeBright>},
    {"reading.restrikeUnliftedShare", setReading<&ReadingParams::restrikeUnliftedShare>},
    {"reading.restartShare", setReading<&ReadingParams::restartShare>},
    {"reading.restartJump", setReading<&ReadingParams::restartJump>},
    {"reading.restartLag", setReading<&ReadingParams::restartLag>},
    {"reading.restartSpan", setReading<&ReadingParams::restartSpan>},
    {"reading.restartFarJump", setReading<&ReadingParams::restartFarJump>},
    {"reading.restartBack", setReading<&ReadingParams::restartBack>},
    {"reading.restartSettleHops", setReading<&ReadingParams::restartSettleHops>},
    {"reading.restartLevel", setReading<&ReadingParams::restartLevel>},
    {"reading.slurReach", setReading<&ReadingParams::slurReach>},
    {"reading.residualShare", setReading<&ReadingParams::residualShare>},
    {"reading.looseResidualShare", setReading<&ReadingParams::looseResidualShare>},
    {"reading.threshold", setReading<&ReadingParams::threshold>},
    {"reading.leftOverThreshold", setReading<&ReadingParams::leftOverThreshold>},
    {"reading.underOldThreshold", setReading<&ReadingParams::underOldThreshold>},
    {"reading.afterOldThreshold", setReading<&ReadingParams::afterOldThreshold>},
    {"reading.commonPeriod", setReading<&ReadingParams::commonPeriod>},
    {"reading.mostHarmonic", setReading<&ReadingParams::mostHarmonic>},
    {"reading.harmonicNear", setReading<&ReadingParams::harmonicNear>},
    {"reading.harmonicAfter", setReading<&ReadingParams::harmonicAfter>},
    {"reading.leftOverApart", setReading<&ReadingParams::leftOverApart>},
    {"reading.sameNoteSharp", setReading<&ReadingParams::sameNoteSharp>},
    {"reading.sameNoteFlat", setReading<&ReadingParams::sameNoteFlat>},
    {"reading.sameNoteLevel", setReading<&ReadingParams::sameNoteLevel>},
    {"reading.repeatShare", setReading<&ReadingParams::repeatShare>},
    {"reading.samePluckSeconds", setReading<&ReadingParams::samePluckSeconds>},
    {"reading.leftOverSeconds", setReading<&ReadingParams::leftOverSeconds>},
    {"reading.dampedShare", setReading<&ReadingParams::dampedShare>},
    {"reading.dampedFall", setReading<&ReadingParams::dampedFall>},
    {"reading.dampedWindowSeconds", setReading<&ReadingParams::dampedWindowSeconds>},
    {"reading.gapSeconds", setReading<&ReadingParams::gapSeconds>},
    {"reading.longestGapSeconds", setReading<&ReadingParams::longestGapSeconds>},
};

}  // namespace

DetectorParams DetectorParams::forInstrument(Instrument instrument) {
  DetectorParams params;
  params.evidence = EvidenceParams::forInstrument(instrument);
  return params;
}

bool DetectorParams::set(std::string_view name, double value) {
  for (const Named& n : kNamed) {
    if (n.name == name) {
      n.set(*this, value);
      return true;
    }
  }
  return false;
}

std::vector<std::string> DetectorParams::names() {
  std::vector<std::string> out;
  for (const Named& n : kNamed) out.emplace_back(n.name);
  return out;
}

PluckDetector::PluckDetector(Instrument instrument, int inputRate)
    : PluckDetector(instrument, openMidi(instrument), inputRate) {}

PluckDetector::PluckDetector(Instrument instrument, std::span<const int> openStrings, int inputRate)
    : PluckDetector(instrument, openStrings, inputRate, DetectorParams::forInstrument(instrument)) {}

PluckDetector::PluckDetector(Instrument instrument, int inputRate, const DetectorParams& params)
    : PluckDetector(instrument, openMidi(instrument), inputRate, params) {}

PluckDetector::PluckDetector(Instrument instrument, std::span<const int> openStrings, int inputRate,
                             const DetectorParams& params)
    : lowestMidi(lowestOf(openStrings) - 2),
      highestMidi(highestOf(openStrings) + 24),
      _made{instrument, std::vector<int>(openStrings.begin(), openStrings.end()), params},
      _r(_made.params.reading),
      _inputRate(checkedRate(inputRate)),
      _decimation(decimationFor(_inputRate, highestMidi)),
      _rate(static_cast<double>(_inputRate) / _decimation),
      _shortest(static_cast<int>(std::floor(_rate / hertzOfMidi(highestMidi + 0.5)))),
      _longest(static_cast<int>(std::ceil(_rate / hertzOfMidi(lowestMidi - 0.5)))),
      _hop(std::max(static_cast<int>(_rate / 500.0), 1)),
      _refractoryHops(params.onsets.refractoryHops),
      _longWindow(2 * _longest),
      _keep(5 * _longest),
      _evidence(std::max(lowestMidi, highestMidi + 1 - NoteEvidence::kMaxNotes), highestMidi, _rate, params.evidence),
      _kept(std::max(_keep, static_cast<int>(_evidence.samplesBefore() + _evidence.samplesAfter()) + 4 * _hop)),
      _giveUp(2 * _longest + 12 * _hop),
      _samePluck(static_cast<int>(_r.samePluckSeconds * _rate)),
      _leftOverAfter(static_cast<int>(_r.leftOverSeconds * _rate)),
      _gapSamples(std::max(static_cast<int>(_r.gapSeconds * _inputRate), 8)),
      _longestGap(static_cast<int>(_r.longestGapSeconds * _inputRate)),
      _tilted(instrument == Instrument::bass),
      _restarts(instrument == Instrument::bass),
      _antiAlias(_antiAliasFor(_decimation)),
      _playedAntiAlias(_antiAlias),
      _heard(static_cast<std::size_t>(std::max(20 * _longest, 4 * _kept)), 0.0),
      _played(_heard.size(), 0.0),
      _ringHops((_longest + _hop - 1) / _hop + 2),
      _onsets(_rate, _hop, _ringHops, params.onsets),
      _differing(static_cast<std::size_t>(3 * _ringHops), 0.0),
      _totals(_differing.size(), 0.0),
      _squares(_differing.size(), 0.0),
      _curve(static_cast<std::size_t>(_longest + 2), 0.0),
      _residual(static_cast<std::size_t>(3 * _longest), 0.0),
      _bridge(_onsets.reach()) {}

// Sixth-order Butterworth low-pass at 0.375 of the decimated rate, so that what lies above half
// of it does not fold back onto the harmonics the pitch search reads.
std::array<PluckDetector::Section, 3> PluckDetector::_antiAliasFor(int decimation) {
  std::array<Section, 3> sections{};
  if (decimation == 1) return sections;
  const double w = 2.0 * std::numbers::pi * 0.375 / decimation;
  constexpr std::array<double, 3> kQ = {0.51763809, 0.70710678, 1.93185165};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const double alpha = std::sin(w) / (2.0 * kQ[i]);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w);
    sections[i].b0 = (1.0 - c) / 2.0 / a0;
    sections[i].b1 = (1.0 - c) / a0;
    sections[i].b2 = sections[i].b0;
    sections[i].a1 = -2.0 * c / a0;
    sections[i].a2 = (1.0 - alpha) / a0;
  }
  return sections;
}

void PluckDetector::reset() {
  // Made afresh in place: every member starts as constructed, the const ones included.
  Made made = std::move(_made);
  const int rate = _inputRate;
  std::destroy_at(this);
  std::construct_at(this, made.instrument, std::span<const int>(made.openStrings), rate, made.params);
}

std::vector<Pluck> PluckDetector::hear(std::span<const double> samples) {
  std::vector<Pluck> found;
  hear(samples, found);
  std::erase_if(found, [](const Pluck& p) { return p.evidence.has_value(); });
  return found;
}

void PluckDetector::hear(std::span<const double> samples, std::vector<Pluck>& found) { hear(samples, {}, found); }

void PluckDetector::hear(std::span<const double> samples, std::span<const double> played, std::vector<Pluck>& found) {
  const auto length = static_cast<std::int64_t>(_heard.size());
  if (!played.empty()) _playing = true;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double x = samples[i];
    ++inputSamples_;
    double p = 0.0;
    if (_playing) {
      p = (i < played.size() ? played[i] : 0.0) + 1e-20;
      for (Section& section : _playedAntiAlias) p = section(p);
      if (p > 1e-9 || p < -1e-9) _playedAt = _heardEnd;
    }
    if (x != 0.0) {
      _zeros = 0;
    } else if (++_zeros == _gapSamples && _state != State::silent) {
      _bridging = true;
      _gapLevel = _onsets.ringPeak();
    } else if (_zeros > _longestGap) {
      _bridging = false;
    }
    // The low-pass still rings a few samples into what follows.
    if (_bridging && _zeros >= _gapSamples) _gapUntil = _heardEnd + 4;
    // The tiny offset keeps the filter's state out of denormal numbers in digital silence.
    double y = x + 1e-20;
    for (Section& section : _antiAlias) y = section(y);
    if (++_summed < _decimation) continue;
    _summed = 0;

    if (_heardEnd - _heardStart == length) {
      std::copy(_heard.end() - _kept, _heard.end(), _heard.begin());
      std::copy(_played.end() - _kept, _played.end(), _played.begin());
      _heardStart = _heardEnd - _kept;
    }
    _heard[static_cast<std::size_t>(_heardEnd - _heardStart)] = y;
    _played[static_cast<std::size_t>(_heardEnd - _heardStart)] = p;
    ++_heardEnd;

    if (_onsets.push(y)) _endHop(found);
  }
}

void PluckDetector::_endHop(std::vector<Pluck>& found) {
  if (_expecting > 0) _deliverEvidence(found);
  const std::int64_t h = _hopIndex++;
  _bridging = _bridging && _heardEnd - _gapUntil < _bridge;
  const OnsetDetector::Hop onset = _onsets.endHop(h, _state == State::silent, _bridging, _gapLevel,
                                                  _state == State::holding ? _heldPeriod / _hop : 0.0);
  _notePeak = std::max(_notePeak, onset.level);
  const bool changed = onset.changed;
  const bool stopped = _stoppedRepeating(h) && !_bridging;
  if (stopped && _aperiodicShare >= _r.restrikeShare) {
    _stoppedShare = h - _stoppedHop > _r.restrikeHops ? _aperiodicShare : std::max(_stoppedShare, _aperiodicShare);
    _stoppedHop = h;
    if (!_stoppedSinceReport) _stoppedSinceReport = _heardEnd - _hop;
  }
  const double peak = onset.peak;
  if (peak < onset.quiet && !_bridging) {
    _restartAt.reset();
    _state = State::silent;
    _heldMidi.reset();
    _cutShort.reset();
    _chainAt.reset();
    return;
  }
  if (peak < 2.0 * onset.quiet) return;
  if (onset.sharpness > _r.restrikeEdge || onset.brightness > _r.restrikeBright) _liftedHop = h;

  // A new spectrum is often seen before the level jumps: the attack, when it comes, takes the place
  // of an onset found by the spectrum alone that has not been reported yet.
  const bool replaces = _onsetBy == OnsetBy::spectrum && _state == State::identifying && !_reported;
  if (_restarted && !_bridging && !_restartAt && h - _onsets.lastOnsetHop() >= _refractoryHops) {
    _restartAt = _heardEnd - _hop;
    _restartHop = h;
    _restartPeriod = _steadyPeriod;
  }
  const bool attack = onset.attack;
  // The last note held rings on under any new one until the string falls silent.
  const std::optional<double> ringing = _heldMidi ? std::optional<double>(_heldPeriod) : std::nullopt;
  if (attack && (h - _onsets.lastOnsetHop() >= _refractoryHops || replaces)) {
    _onsets.onsetAt(h);
    if (!replaces) _chain(_lastLook(_heardEnd - _hop, found));
    _onsetBy = onset.sharp ? OnsetBy::sharpStep : OnsetBy::level;
    _restartAt.reset();
    _identifyFrom(_heardEnd + _hop, true, _heardEnd - _hop, true);
    _ringing = ringing;
    _ringingLevel = onset.priorLevel;
    return;
  }
  // A new spectrum does not cut short a reading under way, and reports a held pitch again only
  // where the note was struck again.
  if (changed && (_state != State::identifying || _reported)) {
    _onsets.onsetAt(h);
    _onsetBy = OnsetBy::spectrum;
    const bool holding = _state == State::holding;
    const std::int64_t onsetAt = std::max<std::int64_t>(_heardEnd - _made.params.onsets.changeLead * _hop, 0);
    _chain(_lastLook(onsetAt, found));
    // A string damped as it is struck again may not lift the level at all; its period then gives
    // way the more clearly, well after the note was reported (the held note, not one it moved to
    // unreported).
    const bool lifted = h - _liftedHop <= _r.restrikeHops;
    const bool gaveWayClearly = _stoppedShare >= _r.restrikeUnliftedShare && _reportedBack(1).midi == _heldMidi &&
                                onsetAt - _heldSince >= _samePluck;
    const bool restruck = holding && h - _stoppedHop <= _r.restrikeHops && (lifted || gaveWayClearly);
    _identifyFrom(_heardEnd + _hop, !holding || restruck, onsetAt, true);
    _ringing = ringing;
    // Heard as no new note, it leaves a place where the held period started over to be shown.
    if (!holding || restruck) _restartAt.reset();
    // Over a held note it is also where a change found later began.
    if (holding && !restruck) {
      _suspectAt = _onsetAt;
      _suspectPeriod = _steadyPeriod;
      _suspectAfterAttack = false;
    }
    return;
  }
  // Where the held period started over, the note struck again repeats at it once a period has
  // passed (or soon after, as what was left of the note before dies away): a note that moved, or
  // noise, does not.
  const std::int64_t settled =
      _restartAt ? *_restartAt + 2 * (static_cast<std::int64_t>(std::ceil(_restartPeriod)) + 1) : 0;
  if (_restartAt && _heardEnd >= settled) {
    const std::int64_t at = *_restartAt;
    const double period = _restartPeriod;
    if (_heardEnd - settled >= _r.restartSettleHops * _hop) _restartAt.reset();
    if (_unrepeated(period) < _r.restartBack && peak >= _r.restartLevel * _notePeak &&
        !_reportedNear(midiOfPeriod(period, _rate), at)) {
      _restartAt.reset();
      _onsets.onsetAt(_restartHop);
      _onsetBy = OnsetBy::restart;
      _chain(_lastLook(at, found));
      _identifyFrom(at + _hop, true, at, true);
      _ringing = period;
      return;
    }
  }
  // A soft new note under a ringing one: looked for at once, with the ringing note cancelled.
  if (stopped && _state == State::holding && !_suspectAt) {
    _suspectAt = _heardEnd - _hop;
    _suspectPeriod = _steadyPeriod;
    _suspectAfterAttack = false;
    _nextCheck = _heardEnd;
  }
  if (_state == State::holding) {
    _fading = onset.level < 0.5 * peak || onset.level < _r.repeatShare * _notePeak;
    if (_heardEnd >= _nextCheck) _track();
  } else if (_state == State::identifying) {
    _identify(h, found);
  }
}

// Two strings together may burst brightly once per common period, faster than the give-up time,
// so that every burst cuts short the reading of the one before and no pluck ever comes. An attack
// by its sharpest step cut short before anything was reported starts a chain of such onsets and
// gets the pitchless pluck once the give-up time has passed from it; the onsets after it in the
// chain give none. The bursts of a ringing chord are bright only: they start no chain.
void PluckDetector::_chain(bool reportedJustNow) {
  if (reportedJustNow || _state != State::identifying || !_fresh || _reported) {
    _chainAt.reset();
  } else if (!_chainAt && _onsetBy == OnsetBy::sharpStep) {
    _chainAt = _onsetAt;
    _chainReported = false;
  }
}

void PluckDetector::_identifyFrom(std::int64_t readFrom, bool fresh, std::int64_t onsetAt,
                                  bool reportAllowed, std::optional<double> changedFrom) {
  _state = State::identifying;
  if (fresh) _notePeak = 0.0;
  _readFrom = readFrom;
  _onsetAt = onsetAt;
  _fresh = fresh;
  _reported = !reportAllowed;
  _changedFrom = changedFrom;
  _candidate.reset();
  _ringing.reset();
  _ringingLevel.reset();
  _suspectAt.reset();
  _periodicHops = 0;
  _restartHops = 0;
}

// Whether the held note stopped repeating at its period: the share of the energy over the
// newest period that one period earlier does not predict jumps against the stretch before it.
// Known only while a pitch is held and no old note is cancelled under it. On a bass it also says
// whether the held period started over (_restarted), also while the note before rings under it.
bool PluckDetector::_stoppedRepeating(std::int64_t h) {
  const auto ring = static_cast<std::int64_t>(_differing.size());
  const auto slot = static_cast<std::size_t>(h % ring);
  _differing[slot] = 0.0;
  _totals[slot] = 0.0;
  _squares[slot] = 0.0;
  _restarted = false;
  const std::int64_t lag = static_cast<std::int64_t>(std::ceil(_steadyPeriod)) + 1;
  if (_state != State::holding || (_ringing && !_restarts) || _heardEnd - _hop - lag < _heardStart) {
    _periodicHops = 0;
    _restartHops = 0;
    return false;
  }
  for (std::int64_t t = _heardEnd - _hop; t < _heardEnd; ++t) {
    const double x = _at(t), before = _sample(static_cast<double>(t) - _steadyPeriod);
    _differing[slot] += (x - before) * (x - before);
    _totals[slot] += x * x + before * before;
    _squares[slot] += x * x;
  }
  // Over whole periods, so that where the wave crosses zero does not count.
  const std::int64_t newest = (lag + _hop - 1) / _hop;
  const auto sums = [&](std::int64_t from, std::int64_t count) {
    std::array<double, 3> sum{};
    for (std::int64_t k = from; k < from + count; ++k) {
      const auto i = static_cast<std::size_t>((h - k) % ring);
      sum[0] += _differing[i];
      sum[1] += _totals[i];
      sum[2] += _squares[i];
    }
    return sum;
  };
  // The newest period against the one before it with the gain fitted, so that a note being damped
  // (whose wave keeps its shape while it shrinks) still repeats.
  const auto unpredicted = [&](std::int64_t from) {
    const std::array<double, 3> sum = sums(from, newest);
    return unpredictedShare(sum[2], sum[1] - sum[2], 0.5 * (sum[1] - sum[0]));
  };
  ++_restartHops;
  if (_restarts && _restartHops >= newest + _r.restartLag && newest + _r.restartLag <= ring) {
    const double now = unpredicted(0);
    // Under a note still ringing the new one may come in over several hops: against the periods
    // that ended a few hops further back it must have jumped further.
    const std::int64_t farthest =
        std::min<std::int64_t>({_r.restartLag + _r.restartSpan, _restartHops - newest, ring - newest});
    double lowest = now;
    for (std::int64_t k = _r.restartLag + 1; k <= farthest; ++k) lowest = std::min(lowest, unpredicted(k));
    _restarted = now > _r.restartShare &&
                 (now > _r.restartJump * unpredicted(_r.restartLag) || now > _r.restartFarJump * lowest);
  }
  if (_ringing) {
    _periodicHops = 0;
    return false;
  }
  ++_periodicHops;
  const std::int64_t earlier = _ringHops;
  if (_periodicHops < newest + earlier || newest + earlier > ring) return false;
  const auto share = [&](std::int64_t from, std::int64_t count) {
    const std::array<double, 3> sum = sums(from, count);
    return sum[1] > 0.0 ? sum[0] / sum[1] : 0.0;
  };
  const double now = share(0, newest);
  const double before = share(newest, earlier);
  _aperiodicShare = now;
  return now > _r.aperiodicLeast && now > _r.aperiodicJump * before;
}

// Of the newest period's energy, the share that the period before it does not predict.
double PluckDetector::_unrepeated(double period) const {
  const std::int64_t n = static_cast<std::int64_t>(std::ceil(period)) + 1;
  double xx = 0.0, yy = 0.0, xy = 0.0;
  for (std::int64_t t = _heardEnd - n; t < _heardEnd; ++t) {
    const double x = _at(t), before = _sample(static_cast<double>(t) - period);
    xx += x * x;
    yy += before * before;
    xy += x * before;
  }
  return unpredictedShare(xx, yy, xy);
}

std::optional<PluckDetector::Reading> PluckDetector::_read(std::int64_t from, std::int64_t length) {
  return _readIn(_heard, from - _heardStart, length);
}

// Reads a new note while an old one may still ring: the old note is cancelled first.
std::optional<PluckDetector::Reading> PluckDetector::_readOverRinging(std::int64_t from, std::int64_t length) {
  // Once given up on, the old note is long gone or was never one note.
  if (!_ringing || _heardEnd - _onsetAt >= _giveUp) return _readNew(from, length);
  // A new spectrum without an attack is a soft note, as where the held period gave way.
  const double threshold = _onsetBy == OnsetBy::spectrum ? _r.leftOverThreshold : _r.threshold;
  const std::optional<Reading> next = _readLeftOver(from, *_ringing, _onsetAt, threshold);
  if (next) return next;
  // Two notes a third or a fourth apart repeat together every three or four periods of the old
  // one: that is neither note.
  std::optional<Reading> plain = _readNew(from, length);
  const double times = plain ? plain->period / *_ringing : 0.0;
  if (times > 2.5 && std::abs(times - std::round(times)) < _r.commonPeriod * times) return std::nullopt;
  // The old note read again after an attack: a new note under it leaves a shallower dip.
  if (plain && plain->midi == midiOfPeriod(*_ringing, _rate) && threshold < _r.leftOverThreshold) {
    const std::optional<Reading> next = _readLeftOver(from, *_ringing, _onsetAt, _r.underOldThreshold);
    if (next) return next;
  }
  // The held period started over without a brighter attack: the same note struck again, whose
  // wave partly cancels the old one's fundamental, may read as one of its harmonics.
  if (plain && _onsetBy == OnsetBy::restart) {
    const double harmonic = *_ringing / plain->period;
    if (harmonic > 1.5 && harmonic < _r.mostHarmonic + 0.5 &&
        std::abs(harmonic - std::round(harmonic)) < _r.harmonicNear * harmonic) {
      return Reading{midiOfPeriod(*_ringing, _rate), plain->period * std::round(harmonic)};
    }
  }
  // After an attack only: a bend moves the note by as little without one.
  const double sharp = plain ? 12.0 * std::log2(*_ringing / plain->period) : 0.0;
  const bool struckAgain = !_ringingLevel || *_ringingLevel >= _r.sameNoteLevel * _notePeak;
  if (plain && _byAttack() && struckAgain && sharp < _r.sameNoteSharp && sharp > -_r.sameNoteFlat) {
    return Reading{midiOfPeriod(*_ringing, _rate), plain->period};
  }
  return plain;
}

// A sampled bass's first tenths of a second may carry a thump near or under the fundamental that
// wanders in pitch and outweighs the note, so that nothing repeats, while the harmonics above it
// already do. When the plain reading finds nothing, a bass is read again from the second
// difference, which tilts the balance towards the harmonics by 12 dB an octave.
std::optional<PluckDetector::Reading> PluckDetector::_readNew(std::int64_t from, std::int64_t length) {
  std::optional<Reading> plain = _read(from, length);
  if (plain || !_tilted || length < 3) return plain;
  const std::int64_t n = std::min(length - 2, static_cast<std::int64_t>(_residual.size()));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t t = from + length - n + i;
    _residual[static_cast<std::size_t>(i)] = _at(t) - 2.0 * _at(t - 1) + _at(t - 2);
  }
  return _readIn(_residual, 0, n, _r.threshold, false);
}

// Reads what is left of [from, newest) when the note of `period` is cancelled by subtracting
// the signal one period earlier, which keeps any other period intact. Nothing when too little
// is left: an attack on the same note again.
std::optional<PluckDetector::Reading> PluckDetector::_readLeftOver(std::int64_t from, double period,
                                                                   std::int64_t onsetAt, double threshold) {
  // From one period after the attack on, both terms hold the new note.
  const std::int64_t reach = static_cast<std::int64_t>(std::ceil(period)) + 1;
  const std::int64_t start = std::max({from, onsetAt + reach, _heardStart + reach});
  const std::int64_t n = std::min(_heardEnd - start, static_cast<std::int64_t>(_residual.size()));
  if (n / 2 <= _shortest) return std::nullopt;
  // The old note fades: its level one period earlier is fitted, not taken as equal.
  double cross = 0.0, earlier = 0.0, total = 0.0;
  for (std::int64_t t = _heardEnd - n; t < _heardEnd; ++t) {
    const double before = _sample(static_cast<double>(t) - period);
    cross += _at(t) * before;
    earlier += before * before;
    total += _at(t) * _at(t);
  }
  const double gain = earlier > 0.0 ? std::clamp(cross / earlier, 0.0, 1.0) : 0.0;
  double left = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t t = _heardEnd - n + i;
    const double r = _at(t) - gain * _sample(static_cast<double>(t) - period);
    _residual[static_cast<std::size_t>(i)] = r;
    left += r * r;
  }
  // A shallow dip needs more left over: what little the same note struck again leaves may dip.
  const double least = threshold > _r.threshold ? _r.looseResidualShare : _r.residualShare;
  if (left < least * total) return std::nullopt;
  // What is left of the same note struck again may read a little off it: no new note. A note
  // far from the ringing one is on another string and is heard without cancelling anything.
  // Cancelling the old note filters the new one: its harmonics are no longer its own.
  const std::optional<Reading> next = _readIn(_residual, 0, n, threshold, false);
  if (!next) return std::nullopt;
  const double apart = std::abs(12.0 * std::log2(period / next->period));
  if (apart < _r.leftOverApart || apart > _r.slurReach + 0.5) return std::nullopt;
  return next;
}

std::optional<PluckDetector::Reading> PluckDetector::_readIn(std::span<const double> samples, std::int64_t start,
                                                             std::int64_t length, double threshold,
                                                             bool harmonicsIntact) {
  // Too short a stretch has no lags to search; it may also start beyond the newest sample.
  if (length / 2 <= _shortest) return std::nullopt;
  std::optional<double> period = harmonicPeriodIn(samples, static_cast<int>(length), _longest, _shortest,
                                                  static_cast<int>(start), _curve, threshold, harmonicsIntact);
  if (!period) return std::nullopt;
  const int midi = midiOfPeriod(*period, _rate);
  if (midi < lowestMidi || midi > highestMidi) return std::nullopt;
  return Reading{midi, *period};
}

void PluckDetector::_identify(std::int64_t h, std::vector<Pluck>& found) {
  const bool gaveUp = _heardEnd - _onsetAt >= _giveUp;
  if (_chainAt && !_chainReported && _heardEnd - *_chainAt >= _giveUp) {
    _reportPitchless(*_chainAt, found);
    _chainReported = true;
  }
  if (gaveUp && !_reported) {
    // The onsets that follow a chain's first pitchless pluck are that pluck.
    if (!_chainAt || !_chainReported) _reportPitchless(_onsetAt, found);
    _reported = true;
  }
  if (gaveUp && (h & 3) != 0) return;

  const std::int64_t from = std::max({_readFrom, _heardEnd - _longWindow, _gapUntil});
  const std::optional<Reading> plain = _readOverRinging(from, _heardEnd - from);
  // A change found while tracking may be the held note's harmonic; an onset may be a new note.
  const std::optional<Reading> r = _changedFrom ? _asHeld(plain) : plain;
  if (r && _candidate == r->midi) {
    if (_fresh || r->midi != _heldMidi) {
      // Where the old period gave way is where the new note began, when that was seen. The held
      // note struck again began where its period gave way after it was reported, not there.
      std::int64_t t = !_changedFrom ? _onsetAt
                       : _suspectAt  ? *_suspectAt
                                     : _changePoint(*_changedFrom, r->period);
      if (_changedFrom && _suspectAt && r->midi == _heldMidi && _stoppedSinceReport && _reportedNear(r->midi, t)) {
        t = *_stoppedSinceReport;
      }
      // What the spectrum alone found may be a change already reported another way; a change on a
      // string being stopped is no note.
      bool report = _changedFrom ? !_reportedNear(r->midi, t) && !_damped()
                                 : _byAttack() || !_reportedNear(r->midi, t);
      // The note the fretting hand has just left still rings under the new one, which is still
      // read with the old one cancelled: no note. The new one is held on, the old one ringing under
      // it. (A misread attack put right is the same note alone.)
      if (report && _leftOverOfSlur(*r, t)) {
        const Reported& newest = _reportedBack(1);
        const std::optional<double> newer = _changedFrom ? _changedFrom : _ringing;
        if (newer && midiOfPeriod(*newer, _rate) == newest.midi) {
          _cutShort.reset();
          _hold(Reading{newest.midi, *newer});
          _ringing = r->period;
          return;
        }
        report = false;
      }
      if (report) {
        if (_fresh && _cutShort && !_cutShort->settled && _cutShort->midi == r->midi) {
          _report(r->midi, _cutShort->at, found);
        }
        _report(r->midi, t, found);
        _heldSince = t;
      }
      _cutShort.reset();
    }
    _holdFrom = _readFrom;
    _steadyPeriod = r->period;
    // The old note heard again after an attack: a lower note under it (a pull-off) is read from
    // what is left only once two of its longer periods fit; the tracker looks on from the attack.
    // Found by the spectrum alone, the place is read as loosely as any where the spectrum turned.
    if (_fresh && _ringing && r->midi == midiOfPeriod(*_ringing, _rate)) {
      _suspectAt = _onsetAt;
      _suspectPeriod = *_ringing;
      _suspectAfterAttack = _onsetBy != OnsetBy::spectrum;
    }
    _hold(*r);
    return;
  }
  _candidate = r ? std::optional<int>(r->midi) : std::nullopt;
}

// An attack cuts short the reading of the note before it, whose pitch had not settled (a slow
// attack played fast again): the stretch up to the new attack is read once more. It settles the
// note when it agrees with the reading before it, or with that of the note cut short before,
// as a repeated note's do; a note cut short is also settled when the next one settles on its
// pitch. True when it reported the note.
bool PluckDetector::_lastLook(std::int64_t end, std::vector<Pluck>& found) {
  const std::optional<CutShort> before = _cutShort;
  _cutShort.reset();
  if (_state != State::identifying || !_fresh || _changedFrom) return false;
  const std::int64_t from = std::max({_readFrom, end - _longWindow, _gapUntil});
  const std::optional<Reading> r = end > from ? _readNew(from, end - from) : std::nullopt;
  if (!r) return false;
  const bool repeated = before && before->midi == r->midi;
  if (repeated && !before->settled) _report(r->midi, before->at, found);
  const bool settled = repeated || _candidate == r->midi;
  if (settled) _report(r->midi, _onsetAt, found);
  _cutShort = CutShort{r->midi, _onsetAt, settled};
  return settled;
}

bool PluckDetector::_damped() const {
  const double ring = _onsets.ringPeak();
  if (ring >= _r.dampedShare * _notePeak) return false;
  const auto w = static_cast<std::int64_t>(_r.dampedWindowSeconds * _rate);
  const auto peakIn = [&](std::int64_t from, std::int64_t to) {
    double peak = 0.0;
    for (std::int64_t t = std::max(from, _heardStart); t < to; ++t) peak = std::max(peak, std::abs(_at(t)));
    return peak;
  };
  return peakIn(_heardEnd - w, _heardEnd) < _r.dampedFall * peakIn(_heardEnd - 3 * w, _heardEnd - 2 * w);
}

void PluckDetector::_reportPitchless(std::int64_t at, std::vector<Pluck>& found) {
  found.push_back(Pluck{std::nullopt, at * _decimation, std::nullopt});
  _expectEvidence(at, std::nullopt);
}

void PluckDetector::_expectEvidence(std::int64_t at, std::optional<int> midi) {
  if (std::find(_delivered.begin(), _delivered.end(), at + 1) != _delivered.end()) return;
  for (std::size_t i = 0; i < _expecting; ++i) {
    if (_expected[i].at == at) {
      if (midi) _expected[i].midi = midi;
      return;
    }
  }
  if (_expecting == _expected.size()) return;  // far more attacks at once than anyone plays
  // Kept in the order of their attacks: a report may place a note before one reported earlier.
  std::size_t i = _expecting++;
  for (; i > 0 && _expected[i - 1].at > at; --i) _expected[i] = _expected[i - 1];
  _expected[i] = Expected{at, midi};
}

void PluckDetector::_deliverEvidence(std::vector<Pluck>& found, bool all) {
  const auto after = static_cast<std::int64_t>(_evidence.samplesAfter());
  std::size_t done = 0;
  while (done < _expecting && (all || _expected[done].at + after <= _heardEnd)) {
    const Expected& e = _expected[done++];
    const std::int64_t start = std::max(_heardStart, e.at - static_cast<std::int64_t>(_evidence.samplesBefore()));
    const std::span<const double> audio(_heard.data() + (start - _heardStart), static_cast<std::size_t>(_heardEnd - start));
    const auto attack = static_cast<std::size_t>(std::max<std::int64_t>(e.at - start, 0));
    NoteEvidence evidence;
    if (_playing && _playedAt >= start) {
      // What the app played is taken out at the coupling least explained by a player: the lowest
      // of the recent fits, as a player only ever adds to what the room brings back.
      const std::span<const double> played(_played.data() + (start - _heardStart), audio.size());
      std::optional<double> coupling;
      for (std::size_t i = 0; i < _couplingCount; ++i) coupling = std::min(coupling.value_or(_couplings[i]), _couplings[i]);
      evidence = _evidence.read(audio, attack, played, coupling);
      if (const std::optional<double> fit = _evidence.lastCoupling()) {
        _couplings[_couplingNext] = *fit;
        _couplingNext = (_couplingNext + 1) % _couplings.size();
        _couplingCount = std::min(_couplingCount + 1, _couplings.size());
      }
    } else {
      evidence = _evidence.read(audio, attack);
    }
    found.push_back(Pluck{e.midi, e.at * _decimation, evidence});
    _delivered[_deliveredNext] = e.at + 1;  // 0 stands for none
    _deliveredNext = (_deliveredNext + 1) % _delivered.size();
  }
  std::copy(_expected.begin() + static_cast<std::ptrdiff_t>(done), _expected.begin() + static_cast<std::ptrdiff_t>(_expecting),
            _expected.begin());
  _expecting -= done;
}

void PluckDetector::_report(int midi, std::int64_t at, std::vector<Pluck>& found) {
  found.push_back(Pluck{midi, at * _decimation, std::nullopt});
  _expectEvidence(at, midi);
  _recent[_recentNext] = {midi, at};
  _recentNext = (_recentNext + 1) % _recent.size();
  _stoppedSinceReport.reset();
}

bool PluckDetector::_leftOverOfSlur(const Reading& r, std::int64_t at) {
  const Reported& newest = _reportedBack(1);
  const Reported& before = _reportedBack(2);
  if (newest.midi < 0 || newest.midi == r.midi || before.midi != r.midi || at < newest.at ||
      at - newest.at >= _leftOverAfter || std::abs(newest.midi - r.midi) > _r.slurReach) {
    return false;
  }
  // Read over as long a stretch since the new note began as any reading.
  const std::int64_t since = std::max({newest.at, _heardEnd - _longWindow, _gapUntil});
  const std::optional<Reading> under = _readLeftOver(since, r.period, newest.at, _r.leftOverThreshold);
  return under && under->midi == newest.midi;
}

bool PluckDetector::_reportedNear(int midi, std::int64_t at) const {
  return std::any_of(_recent.begin(), _recent.end(),
                     [&](const Reported& p) { return p.midi == midi && std::abs(at - p.at) < _samePluck; });
}

// A held note whose 2nd, 3rd or 4th harmonic comes to dominate (distortion, a fading string) is
// still that note: no string leaps by such an interval without an attack.
std::optional<PluckDetector::Reading> PluckDetector::_asHeld(const std::optional<Reading>& r) const {
  // Early on, a reading a harmonic above is the note's own pitch after a misreading of it.
  if (!r || !_heldMidi || r->midi == _heldMidi || _heardEnd - _heldSince < _r.harmonicAfter * _rate) return r;
  const double times = _heldPeriod / r->period;
  const bool harmonic = times > 1.5 && times < _r.mostHarmonic + 0.5 &&
                        std::abs(times - std::round(times)) < _r.harmonicNear * times;
  return harmonic ? std::optional<Reading>(Reading{*_heldMidi, _heldPeriod}) : r;
}

void PluckDetector::_hold(const Reading& r) {
  _state = State::holding;
  _heldMidi = r.midi;
  _heldPeriod = r.period;
  _nextCheck = _heardEnd + std::max<std::int64_t>(_hop, static_cast<std::int64_t>(r.period / 2));
}

void PluckDetector::_track() {
  const auto w = static_cast<std::int64_t>(std::ceil(2.5 * _heldPeriod));
  if (_heardEnd - w < std::max(_readFrom, _gapUntil)) return;
  const std::optional<Reading> r = _asHeld(_read(_heardEnd - w, w));
  if (r && r->midi == _heldMidi) {
    if (_suspectAt) {
      const std::int64_t at = *_suspectAt;
      const std::optional<Reading> next =
          _heardEnd - at < _giveUp
              ? _readLeftOver(std::max(_readFrom, at + _hop), _suspectPeriod, at,
                              _suspectAfterAttack ? _r.afterOldThreshold : _r.leftOverThreshold)
              : std::nullopt;
      if (next && next->midi != _heldMidi) {
        const double ringing = _suspectPeriod;
        _identifyFrom(at + _hop, false, at, true);
        _ringing = ringing;
        _candidate = next->midi;
        return;
      }
      // After an attack it is kept only while what is left may still be read: repeats come soon.
      if (_heardEnd - at >= (_suspectAfterAttack ? _giveUp : _r.suspectHops * _hop)) _suspectAt.reset();
    }
    _ringing.reset();
    _hold(*r);
    return;
  }
  // The old note may still ring over the new one: hearing it is no change.
  if (_ringing) {
    if (r && r->midi == midiOfPeriod(*_ringing, _rate)) {
      _nextCheck = _heardEnd + std::max<std::int64_t>(_hop, static_cast<std::int64_t>(_heldPeriod / 2));
      return;
    }
    const std::optional<Reading> left = _readOverRinging(_heardEnd - w, w);
    if (left && left->midi == _heldMidi) {
      _hold(*left);
      return;
    }
  }
  // The note changed or faded without a new attack; a damped note read again is no new note.
  const std::optional<std::int64_t> at = _suspectAt;
  _identifyFrom(_heardEnd, !r && !_fading, _heardEnd, false, _heldPeriod);
  _suspectAt = at;
}

std::int64_t PluckDetector::_changePoint(double a, double b) const {
  const std::int64_t lo = std::max(_holdFrom, _heardEnd - _keep) +
                          static_cast<std::int64_t>(std::ceil(a)) + 1;
  const std::int64_t hi = _heardEnd - (static_cast<std::int64_t>(std::ceil(b)) + 2);
  if (lo >= hi) return _readFrom;

  // cost(i) treats samples before i as the old note and from i on as the new one.
  double cost = 0.0;
  for (std::int64_t j = lo; j <= hi; ++j) {
    const double step = _sample(static_cast<double>(j) + b) - _at(j);
    cost += step * step;
  }
  double best = cost;
  std::int64_t bestAt = lo;
  for (std::int64_t i = lo; i <= hi; ++i) {
    const double old = _at(i) - _sample(static_cast<double>(i) - a);
    const double next = _sample(static_cast<double>(i) + b) - _at(i);
    cost += old * old - next * next;
    if (cost < best) {
      best = cost;
      bestAt = i + 1;
    }
  }
  return bestAt;
}

double PluckDetector::_sample(double x) const {
  const auto k = static_cast<std::int64_t>(std::floor(x));
  const double fraction = x - static_cast<double>(k);
  const double v = _at(k);
  if (fraction == 0.0) return v;
  return v + (_at(k + 1) - v) * fraction;
}

}  // namespace kestrum
