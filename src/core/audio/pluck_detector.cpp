#include "core/audio/pluck_detector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/audio/pitch.h"

namespace kestrum {

namespace {

// Below the quiet level over the ring of hops the string has stopped; at or above twice that an
// attack may start; between is a hysteresis. The quiet level sits over the background.
constexpr double kQuietest = 0.0006;  // about -64 dBFS: soft playing in a quiet room counts
constexpr double kOverFloor = 2.5;
constexpr double kFloorRise = 1.0005;  // per hop: the background may grow about 30 % a second
constexpr int kFloorAfterHops = 1000;  // 2 s
constexpr double kEdgeJump = 1.8;
// Bright energy of the newest two hops against the mean of the hops before the attack.
constexpr double kBrightJump = 3.0;
constexpr int kBrightGap = 3;  // hops between the newest and the ones it is compared with
// A new spectrum is found some way into its frame: the attack is placed this many hops earlier.
constexpr int kChangeLead = 8;
// Strings of one strum follow each other for up to 30 ms and change the spectrum each time.
constexpr int kChangeRefractoryHops = 40;

std::span<const int> strings(Instrument instrument) {
  std::span<const int> open = openMidi(instrument);
  if (open.empty()) throw std::invalid_argument("the instrument has no strings");
  return open;
}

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

PluckDetector::PluckDetector(Instrument instrument, int inputRate)
    : lowestMidi(strings(instrument).back() - 2),
      highestMidi(strings(instrument).front() + 24),
      _inputRate(checkedRate(inputRate)),
      _decimation(decimationFor(_inputRate, highestMidi)),
      _rate(static_cast<double>(_inputRate) / _decimation),
      _shortest(static_cast<int>(std::floor(_rate / hertzOfMidi(highestMidi + 0.5)))),
      _longest(static_cast<int>(std::ceil(_rate / hertzOfMidi(lowestMidi - 0.5)))),
      _hop(std::max(static_cast<int>(_rate / 500.0), 1)),
      _longWindow(2 * _longest),
      _keep(5 * _longest),
      _giveUp(2 * _longest + 12 * _hop),
      _heard(static_cast<std::size_t>(20 * _longest), 0.0),
      _levels(static_cast<std::size_t>((_longest + _hop - 1) / _hop + 2), 0.0),
      _edges(_levels.size(), 0.0),
      _energies(_levels.size(), 0.0),
      _curve(static_cast<std::size_t>(_longest + 2), 0.0),
      _change(_rate) {}

std::vector<Pluck> PluckDetector::hear(std::span<const double> samples) {
  std::vector<Pluck> found;
  const auto length = static_cast<std::int64_t>(_heard.size());
  for (double x : samples) {
    ++inputSamples_;
    _sum += x;
    if (++_summed < _decimation) continue;
    const double y = _sum / _decimation;
    _sum = 0.0;
    _summed = 0;

    if (_heardEnd - _heardStart == length) {
      std::copy(_heard.end() - _keep, _heard.end(), _heard.begin());
      _heardStart = _heardEnd - _keep;
    }
    _heard[static_cast<std::size_t>(_heardEnd - _heardStart)] = y;
    ++_heardEnd;

    _hopPeak = std::max(_hopPeak, std::abs(y));
    const double step = y - _previous;
    _hopEdge = std::max(_hopEdge, std::abs(step));
    _hopEnergy += step * step;
    _previous = y;
    if (_change.push(y)) _changeRose = _changeRose || _change.rose();
    if (++_hopFill == _hop) _endHop(found);
  }
  return found;
}

std::size_t PluckDetector::_ringSlot(std::int64_t hop) const {
  const auto ring = static_cast<std::int64_t>(_levels.size());
  return static_cast<std::size_t>(((hop % ring) + ring) % ring);
}

void PluckDetector::_endHop(std::vector<Pluck>& found) {
  const std::int64_t h = _hopIndex++;
  const std::size_t slot = _ringSlot(h);
  _levels[slot] = _hopPeak;
  _edges[slot] = _hopEdge;
  _energies[slot] = _hopEnergy;
  const double e = _hopEdge;
  // Sustained playing is no background: the floor rises only after a while without attacks.
  const double rise = h - _lastOnsetHop > kFloorAfterHops ? kFloorRise : 1.0;
  _floor = std::min(_hopPeak, std::max(_floor, kQuietest / kOverFloor) * rise);
  _hopPeak = 0.0;
  _hopEdge = 0.0;
  _hopEnergy = 0.0;
  _hopFill = 0;
  const bool changed = _changeRose && h - _lastOnsetHop >= kChangeRefractoryHops;
  _changeRose = false;
  const double quiet = std::max(kQuietest, kOverFloor * _floor);

  const double peak = *std::max_element(_levels.begin(), _levels.end());
  // The attack's own hop and the one before it must not raise the bar it has to clear.
  const std::size_t before = _ringSlot(h - 1);
  double prior = 0.0;
  for (std::size_t i = 0; i < _edges.size(); ++i) {
    if (i != slot && i != before) prior = std::max(prior, _edges[i]);
  }

  if (peak < quiet) {
    _state = State::silent;
    _heldMidi.reset();
    return;
  }
  if (peak < 2.0 * quiet) return;

  // A strum on a compressed sound barely moves the level or the sharpest step, but its bright
  // energy jumps, also over several hops when the attack is soft.
  const auto ring = static_cast<std::int64_t>(_energies.size());
  double earlier = 0.0;
  for (std::int64_t k = kBrightGap; k < ring; ++k) earlier += _energies[_ringSlot(h - k)];
  earlier /= static_cast<double>(ring - kBrightGap);
  const double newest = 0.5 * (_energies[slot] + _energies[_ringSlot(h - 1)]);
  const bool bright = newest > kBrightJump * earlier;

  // From silence the level must be rising: the tail of a damped note drops below the quiet
  // level and may stay over twice the background it has just set.
  const bool rising = _levels[slot] >= peak;
  // A new spectrum is often seen before the level jumps: the attack, when it comes, takes the place
  // of an onset found by the spectrum alone that has not been reported yet.
  const bool replaces = _spectralOnset && _state == State::identifying && !_reported;
  if (((_state == State::silent && rising) || e > kEdgeJump * prior || bright) &&
      (h - _lastOnsetHop >= _refractoryHops || replaces)) {
    _lastOnsetHop = h;
    _spectralOnset = false;
    _identifyFrom(_heardEnd + _hop, true, _heardEnd - _hop, true);
    return;
  }
  // A new spectrum neither cuts short a reading under way nor reports a held pitch again.
  if (changed && (_state != State::identifying || _reported)) {
    _lastOnsetHop = h;
    _spectralOnset = true;
    _identifyFrom(_heardEnd + _hop, _state != State::holding,
                  std::max<std::int64_t>(_heardEnd - kChangeLead * _hop, 0), true);
    return;
  }
  if (_state == State::holding) {
    _fading = _levels[slot] < 0.5 * peak;
    if (_heardEnd >= _nextCheck) _track();
  } else if (_state == State::identifying) {
    _identify(h, found);
  }
}

void PluckDetector::_identifyFrom(std::int64_t readFrom, bool fresh, std::int64_t onsetAt,
                                  bool reportAllowed, std::optional<double> changedFrom) {
  _state = State::identifying;
  _readFrom = readFrom;
  _onsetAt = onsetAt;
  _fresh = fresh;
  _reported = !reportAllowed;
  _changedFrom = changedFrom;
  _candidate.reset();
}

std::optional<PluckDetector::Reading> PluckDetector::_read(std::int64_t from, std::int64_t length) {
  // Too short a stretch has no lags to search; it may also start beyond the newest sample.
  if (length / 2 <= _shortest) return std::nullopt;
  std::optional<double> period = harmonicPeriodIn(_heard, static_cast<int>(length), _longest, _shortest,
                                                  static_cast<int>(from - _heardStart), _curve);
  if (!period) return std::nullopt;
  const int midi = midiOfPeriod(*period, _rate);
  if (midi < lowestMidi || midi > highestMidi) return std::nullopt;
  return Reading{midi, *period};
}

void PluckDetector::_identify(std::int64_t h, std::vector<Pluck>& found) {
  const bool gaveUp = _heardEnd - _onsetAt >= _giveUp;
  if (gaveUp && !_reported) {
    found.push_back(Pluck{std::nullopt, _onsetAt * _decimation});
    _reported = true;
  }
  if (gaveUp && (h & 3) != 0) return;

  const std::int64_t from = std::max(_readFrom, _heardEnd - _longWindow);
  const std::optional<Reading> r = _read(from, _heardEnd - from);
  if (r && _candidate == r->midi) {
    if (_fresh || r->midi != _heldMidi) {
      const std::int64_t t = _changedFrom ? _changePoint(*_changedFrom, r->period) : _onsetAt;
      found.push_back(Pluck{r->midi, t * _decimation});
    }
    _holdFrom = _readFrom;
    _hold(*r);
    return;
  }
  _candidate = r ? std::optional<int>(r->midi) : std::nullopt;
}

void PluckDetector::_hold(const Reading& r) {
  _state = State::holding;
  _heldMidi = r.midi;
  _heldPeriod = r.period;
  _nextCheck = _heardEnd + std::max<std::int64_t>(_hop, static_cast<std::int64_t>(r.period / 2));
}

void PluckDetector::_track() {
  const auto w = static_cast<std::int64_t>(std::ceil(2.5 * _heldPeriod));
  if (_heardEnd - w < _readFrom) return;
  const std::optional<Reading> r = _read(_heardEnd - w, w);
  if (r && r->midi == _heldMidi) {
    _hold(*r);
    return;
  }
  // The note changed or faded without a new attack; a damped note read again is no new note.
  _identifyFrom(_heardEnd, !r && !_fading, _heardEnd, false, _heldPeriod);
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
