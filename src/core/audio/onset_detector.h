#pragma once

#include <cstdint>
#include <vector>

#include "core/audio/spectral_change.h"

namespace kestrum {

// How attacks are told from the ring of the strings already sounding.
struct OnsetParams {
  // Below the quiet level over the ring of hops the string has stopped; at or above twice that an
  // attack may start; between is a hysteresis. The quiet level sits over the background.
  double quietest = 0.0003;  // about -70 dBFS: soft playing in a quiet room counts
  double overFloor = 2.5;
  double floorRise = 1.0005;  // per hop: the background may grow about 30 % a second
  int floorAfterHops = 1000;  // 2 s
  // An attack steps or brightens past everything the strings did over the memory: a chord's
  // strings beat against each other, so that its ring swells and dips every few tens of
  // milliseconds, and a swell back to where the ring was before is no attack. Shorter than the
  // fastest repeats, so that the note before's own attack is forgotten by then. (A note held alone
  // is measured against its own period instead.)
  double memoryMs = 45.0;
  // The sharpest step between neighbouring samples against the sharpest of the memory.
  double edgeJump = 1.8;
  // Bright energy (of the steps) of the newest two hops against the mean of the hops before the
  // attack, and against the loudest two hops of the memory.
  double brightJump = 3.0;
  int brightGap = 3;  // hops between the newest and the ones it is compared with
  double burstJump = 1.5;
  // While a note of a period this many hops or longer is held (a low bass string), a burst this
  // much brighter than the one a period before.
  double heldBurstJump = 3.0;
  int heldBurstHops = 8;
  // Hops (about 2 ms each) after an attack in which no other starts: the strings of one strum follow
  // each other within it, and nobody plucks one string twice in 40 ms.
  int refractoryHops = 20;
  // A new spectrum is found some way into its frame: the attack is placed this many hops earlier.
  int changeLead = 8;
  // Strings of one strum follow each other for up to 30 ms and change the spectrum each time.
  int changeRefractoryHops = 40;
  // After a block the input lost (filled with zeros), an attack is this much louder than the note
  // before the gap.
  double overGap = 2.0;
};

// The onset stage: per hop of analysis samples, the level, the sharpest step and the bright energy
// against the background and the recent ring, and whether the spectrum turned new. It says where
// an attack may lie; what the detector makes of it (a new note, the same note again, a slur) is
// its own. Every buffer is allocated here.
class OnsetDetector {
 public:
  // `rate` of the analysis samples; `ringHops` hops of level kept (a long period or more).
  OnsetDetector(double rate, int hop, int ringHops, const OnsetParams& params);

  // Takes one analysis sample; true when a hop ended with it (then call endHop()).
  bool push(double y);

  struct Hop {
    double level = 0.0;       // the newest hop's peak
    double peak = 0.0;        // the loudest hop of the ring
    double quiet = 0.0;       // under it over the ring, the strings have stopped
    double priorLevel = 0.0;  // the loudest hop of the ring before the newest two
    double sharpness = 0.0;   // the newest sharpest step against the ring's before it
    double brightness = 0.0;  // the newest bright energy against the mean of the hops before
    bool changed = false;     // the spectrum turned new, past the refractory time
    bool attack = false;      // by the level from silence, its sharpest step or its bright energy
    bool sharp = false;       // ... by its sharpest step
  };
  // Closes hop `h`. `silent`: no note sounds; `bridging`: the input lost a block lately, whose
  // ring had `gapLevel`; `heldPeriodHops`: the period of the note held, in hops (0: none).
  Hop endHop(std::int64_t h, bool silent, bool bridging, double gapLevel, double heldPeriodHops);

  // An onset was placed at hop `h` (by this stage or by the detector's own reading).
  void onsetAt(std::int64_t h) { _lastOnsetHop = h; }
  std::int64_t lastOnsetHop() const { return _lastOnsetHop; }
  // The loudest hop of the ring, and the newest.
  double ringPeak() const;
  double newestLevel() const { return _levels[_slot(_hops - 1)]; }
  // Analysis samples over which one sample still shows in the tests.
  int reach() const;

 private:
  std::size_t _slot(std::int64_t h) const;
  std::size_t _memorySlot(std::int64_t h) const;

  const OnsetParams _p;
  const int _hop;
  const int _memoryHops;
  SpectralChange _change;
  std::vector<double> _levels;    // per hop of the ring: peak
  std::vector<double> _edges;     // ... sharpest step
  std::vector<double> _energies;  // ... bright energy
  std::vector<double> _memoryEdges, _memoryEnergies;  // the same over the memory
  std::int64_t _hops = 0;
  std::int64_t _lastOnsetHop = -(std::int64_t{1} << 30);
  double _floor = 0.0;  // the hop peak of the background, rising slowly and falling at once
  double _previous = 0.0;
  double _hopPeak = 0.0;
  double _hopEdge = 0.0;
  double _hopEnergy = 0.0;
  int _hopFill = 0;
  bool _changeRose = false;  // a spectral frame that ended since the last hop stood out
};

}  // namespace kestrum
