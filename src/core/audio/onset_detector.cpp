#include "core/audio/onset_detector.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

OnsetDetector::OnsetDetector(double rate, int hop, int ringHops, const OnsetParams& params)
    : _p(params),
      _hop(hop),
      _memoryHops(std::max(ringHops, static_cast<int>(std::lround(params.memoryMs / 1000.0 * rate / hop)))),
      _change(rate),
      _levels(static_cast<std::size_t>(ringHops), 0.0),
      _edges(_levels.size(), 0.0),
      _energies(_levels.size(), 0.0),
      _memoryEdges(static_cast<std::size_t>(_memoryHops) + 1, 0.0),
      _memoryEnergies(_memoryEdges.size(), 0.0) {}

std::size_t OnsetDetector::_slot(std::int64_t h) const {
  const auto ring = static_cast<std::int64_t>(_levels.size());
  return static_cast<std::size_t>(((h % ring) + ring) % ring);
}

std::size_t OnsetDetector::_memorySlot(std::int64_t h) const {
  const auto ring = static_cast<std::int64_t>(_memoryEdges.size());
  return static_cast<std::size_t>(((h % ring) + ring) % ring);
}

double OnsetDetector::ringPeak() const { return *std::max_element(_levels.begin(), _levels.end()); }

int OnsetDetector::reach() const { return std::max(static_cast<int>(_levels.size()) * _hop, _change.reach()); }

bool OnsetDetector::push(double y) {
  _hopPeak = std::max(_hopPeak, std::abs(y));
  const double step = y - _previous;
  _hopEdge = std::max(_hopEdge, std::abs(step));
  _hopEnergy += step * step;
  _previous = y;
  if (_change.push(y)) _changeRose = _changeRose || _change.rose();
  return ++_hopFill == _hop;
}

OnsetDetector::Hop OnsetDetector::endHop(std::int64_t h, bool silent, bool bridging, double gapLevel,
                                         double heldPeriodHops) {
  _hops = h + 1;
  const std::size_t slot = _slot(h);
  _levels[slot] = _hopPeak;
  _edges[slot] = _hopEdge;
  _energies[slot] = _hopEnergy;
  _memoryEdges[_memorySlot(h)] = _hopEdge;
  _memoryEnergies[_memorySlot(h)] = _hopEnergy;
  Hop out;
  out.level = _hopPeak;
  // Sustained playing is no background: the floor rises only after a while without attacks.
  const double rise = h - _lastOnsetHop > _p.floorAfterHops ? _p.floorRise : 1.0;
  if (!bridging) _floor = std::min(_hopPeak, std::max(_floor, _p.quietest / _p.overFloor) * rise);
  const double e = _hopEdge;
  _hopPeak = 0.0;
  _hopEdge = 0.0;
  _hopEnergy = 0.0;
  _hopFill = 0;
  out.changed = _changeRose && h - _lastOnsetHop >= _p.changeRefractoryHops && !bridging;
  _changeRose = false;
  out.quiet = std::max(_p.quietest, _p.overFloor * _floor);
  out.peak = ringPeak();

  // The attack's own hop and the one before it must not raise the bar it has to clear.
  const std::size_t before = _slot(h - 1);
  double prior = 0.0;
  for (std::size_t i = 0; i < _edges.size(); ++i) {
    if (i == slot || i == before) continue;
    prior = std::max(prior, _edges[i]);
    out.priorLevel = std::max(out.priorLevel, _levels[i]);
  }
  out.sharpness = prior > 0.0 ? e / prior : (e > 0.0 ? HUGE_VAL : 0.0);

  const std::int64_t reach = std::min<std::int64_t>(_memoryHops, h);
  double sharpest = 0.0;
  for (std::int64_t k = 2; k < reach; ++k) sharpest = std::max(sharpest, _memoryEdges[_memorySlot(h - k)]);

  // A strum on a compressed sound barely moves the level or the sharpest step, but its bright
  // energy jumps, also over several hops when the attack is soft.
  const auto pair = [&](std::int64_t k) {
    return 0.5 * (_memoryEnergies[_memorySlot(h - k)] + _memoryEnergies[_memorySlot(h - k - 1)]);
  };
  const auto ring = static_cast<std::int64_t>(_energies.size());
  double earlier = 0.0;
  for (std::int64_t k = _p.brightGap; k < ring; ++k) earlier += _energies[_slot(h - k)];
  earlier /= static_cast<double>(ring - _p.brightGap);
  double loudest = 0.0;
  const double newest = pair(0);
  bool heldBurst = false;
  if (heldPeriodHops > 0.0) {
    // A held note's bright energy comes in one burst a period, and its period says where the burst
    // before this one lies: a burst as loud as that one is no attack, while a repeat of the note may
    // be softer than the loudest bursts of the one it cuts short. A low note's bursts are far apart:
    // a burst well over the one before is an attack even where the hops between were as bright.
    const auto last = static_cast<std::int64_t>(std::ceil(heldPeriodHops));
    for (auto k = static_cast<std::int64_t>(std::floor(heldPeriodHops)) - 1; k <= last; ++k) {
      if (k >= _p.brightGap && k + 1 < reach) loudest = std::max(loudest, pair(k));
    }
    heldBurst = heldPeriodHops >= _p.heldBurstHops && loudest > 0.0 && newest > _p.heldBurstJump * loudest &&
                newest > earlier;
  } else {
    for (std::int64_t k = _p.brightGap; k + 1 < reach; ++k) loudest = std::max(loudest, pair(k));
  }
  out.brightness = earlier > 0.0 ? newest / earlier : (newest > 0.0 ? HUGE_VAL : 0.0);
  const bool bright = (newest > _p.brightJump * earlier || heldBurst) && newest > _p.burstJump * loudest;

  // From silence the level must be rising: the tail of a damped note drops below the quiet
  // level and may stay over twice the background it has just set.
  const bool rising = out.level >= out.peak;
  out.sharp = e > _p.edgeJump * sharpest;
  out.attack = ((silent && rising) || out.sharp || bright) && (!bridging || out.level > _p.overGap * gapLevel);
  return out;
}

}  // namespace kestrum
