#pragma once

#include <QSizeF>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/models/instrument.h"

namespace kestrum {

class SongTimeline;

inline constexpr double kStageHeight = 336;
// The least the stage is given on a small window; the strings shrink to fit.
inline constexpr int kStageMinHeight = 220;
// The most it takes on a large window: every frame repaints all of it.
inline constexpr int kStageMaxHeight = 600;
// The radius of the stage card's rounded corners: board, note layer and shadow.
inline constexpr double kStageCorner = 18;

// Pixels per second of song time for a tight gap between moments: two moments that far apart
// are drawn at least minGapPx + 4 pixels apart, within 170..420 px/s times the stage's scale.
double scrollSpeedForGap(std::optional<int> tightGapMs, double minGapPx, double scale = 1);
double scrollSpeedFor(const SongTimeline& timeline, double minGapPx, double scale = 1);

// Where things are on the stage, in logical pixels of the stage's own box (y downwards).
struct StageMetrics {
  Instrument instrument = Instrument::guitar;
  QSizeF size{0, kStageHeight};
  double scrollSpeed = 170;
  // MIDI of each open string as the song is tuned, string 1 first; empty for the instrument's own.
  std::vector<int> tuning{};
  // The capo's fret, shown on the nut; 0 without one.
  int capo = 0;

  static StageMetrics forSong(const SongTimeline& timeline, QSizeF size);

  int stringCount() const {
    return tuning.empty() ? kestrum::stringCount(instrument) : static_cast<int>(tuning.size());
  }
  // The open strings, string 1 first.
  std::vector<int> openStrings() const;
  // The stage grows with the room it is given: the strings' spacing and the scroll speed with its
  // height (1 at 336 px, within 0.7 .. 1.6), the discs and the margins for chord names and bar
  // numbers less so.
  double scale() const { return std::clamp(size.height() / kStageHeight, 0.7, 1.6); }
  double marginScale() const { return std::clamp(scale(), 0.75, 1.2); }
  // Strings lie 44 (guitar) or 62 (bass) apart at scale 1, closer where more strings must fit the
  // same 220 pixels as a guitar's six; discs shrink to keep a gap between strings.
  double stringGap() const {
    const double standard = (instrument == Instrument::bass ? 62 : 44) * scale();
    const int count = stringCount();
    return count > 1 ? std::min(standard, 220.0 * scale() / (count - 1)) : standard;
  }
  // Discs grow less than the strings' spacing (to 1.25x): their glow is drawn per frame and costs
  // with its area.
  double discScale() const { return std::min(scale(), 1.25); }
  double noteRadius() const {
    return std::min((instrument == Instrument::bass ? 20.0 : 16.0) * discScale(), 0.4 * stringGap());
  }
  // Strings are centred between a top margin of 48 (chord names) and a bottom one of 34 (bars).
  double topMargin() const { return 48 * marginScale(); }
  double bottomMargin() const { return 34 * marginScale(); }
  double topStringY() const {
    return topMargin() + (size.height() - topMargin() - bottomMargin() - stringGap() * (stringCount() - 1)) / 2;
  }
  // String 1 is the highest-pitched and lies at the top.
  double stringY(int string) const { return topStringY() + stringGap() * (string - 1); }
  double bottomStringY() const { return stringY(stringCount()); }
  double playheadX() const { return 0.2 * size.width(); }
  // Gauge of each string, thinnest first.
  double stringThickness(int string) const;
  // Every bass string is wound, and the guitar's strings from the fourth down.
  bool isWound(int string) const { return instrument == Instrument::bass || string >= 4; }

  bool operator==(const StageMetrics& other) const {
    return instrument == other.instrument && size.width() == other.size.width() &&
           size.height() == other.size.height() && scrollSpeed == other.scrollSpeed &&
           tuning == other.tuning && capo == other.capo;
  }
};

}  // namespace kestrum

template <>
struct std::hash<kestrum::StageMetrics> {
  std::size_t operator()(const kestrum::StageMetrics& m) const {
    std::size_t seed = std::hash<int>{}(static_cast<int>(m.instrument));
    for (double v : {m.size.width(), m.size.height(), m.scrollSpeed})
      seed = seed * 1000003u ^ std::hash<double>{}(v);
    for (int midi : m.tuning) seed = seed * 1000003u ^ std::hash<int>{}(midi);
    seed = seed * 1000003u ^ std::hash<int>{}(m.capo);
    return seed;
  }
};
