/*
 * Holds two short exercises as literal notes and returns the one for the instrument asked for;
 * both are built on first use and then kept, so callers share them.
 */
#include "core/data/demo_song.h"

namespace kestrum {

namespace {

using F = FrettingFinger;
constexpr std::optional<F> kOpen = std::nullopt;

TabNote note(int timeMs, int string, int fret, int durationMs, int midi, std::optional<F> finger) {
  return TabNote{timeMs, string, fret, durationMs, midi, finger};
}

// Starts lie 600 ms apart, one beat at 100 bpm (60000 / 100), and each note lasts 500 ms, which
// leaves a gap before the next. The last two share a start and sound together.
TabSong makeGuitarWarmUp() {
  return TabSong("Warm-up", 100,
                 {note(0, 3, 0, 500, 55, kOpen), note(600, 3, 2, 500, 57, F::middle),
                  note(1200, 2, 0, 500, 59, kOpen), note(1800, 2, 1, 500, 60, F::indexFinger),
                  note(2400, 1, 0, 500, 64, kOpen), note(3000, 1, 3, 500, 67, F::pinky),
                  note(3600, 4, 2, 500, 52, F::ring), note(3600, 3, 0, 500, 55, kOpen)},
                 Instrument::guitar)
      .withCommonTimeBars();
}

// Pitches are written out, not computed, and must agree with string and fret: string 4 is 28 when
// open, so fret 3 is 31.
TabSong makeBassWarmUp() {
  return TabSong("Warm-up", 100,
                 {note(0, 4, 0, 500, 28, kOpen), note(600, 4, 3, 500, 31, F::ring),
                  note(1200, 3, 0, 500, 33, kOpen), note(1800, 3, 2, 500, 35, F::middle),
                  note(2400, 2, 0, 500, 38, kOpen), note(3000, 2, 2, 500, 40, F::middle),
                  note(3600, 2, 0, 500, 38, kOpen), note(4200, 3, 2, 500, 35, F::middle),
                  note(4800, 3, 0, 500, 33, kOpen), note(5400, 4, 3, 500, 31, F::ring),
                  note(6000, 4, 0, 1200, 28, kOpen)},
                 Instrument::bass)
      .withCommonTimeBars();
}

}  // namespace

const TabSong& warmUpFor(Instrument instrument) {
  static const TabSong guitar = makeGuitarWarmUp();
  static const TabSong bass = makeBassWarmUp();
  return instrument == Instrument::bass ? bass : guitar;
}

}  // namespace kestrum
