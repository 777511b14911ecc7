#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrum {

// How a note is played beyond its string and fret, as the score writes it. A plain value: it
// lives inside every TabNote, so it holds no heap memory and a plain note costs only its bytes.
enum class Technique : std::uint16_t {
  bend = 1 << 0,      // bendPoints says how far and when
  slide = 1 << 1,     // slideIn / slideOut say which kind
  hammer = 1 << 2,    // this note is hammered on from the note before it on its string
  pull = 1 << 3,      // this note is pulled off from the note before it on its string
  vibrato = 1 << 4,
  palmMute = 1 << 5,  // palmMuteSpanMs says where the "P.M." mark ends
  letRing = 1 << 6,   // letRingSpanMs says where the "let ring" mark ends
  harmonic = 1 << 7,  // harmonicKind says which kind
  dead = 1 << 8,      // muted: a percussive click without pitch
  tap = 1 << 9,       // tapped with either hand
  ghost = 1 << 10,    // played softly, written in brackets
  accent = 1 << 11,
  tremolo = 1 << 12,  // tremolo picking
};

// Every technique in the order its names are listed.
inline constexpr Technique kTechniques[] = {
    Technique::bend,    Technique::slide,    Technique::hammer,  Technique::pull, Technique::vibrato,
    Technique::palmMute, Technique::letRing, Technique::harmonic, Technique::dead, Technique::tap,
    Technique::ghost,   Technique::accent,   Technique::tremolo,
};

// "bend", "slide", "hammer", "pull", "vibrato", "palmMute", "letRing", "harmonic", "dead", "tap",
// "ghost", "accent", "tremolo".
std::string_view nameOf(Technique technique);
std::optional<Technique> techniqueNamed(std::string_view name);

// How a slide reaches the note from before it.
enum class SlideIn : std::uint8_t { none, fromBelow, fromAbove };
// How a slide leaves the note: shift and legato glide into the next note on the same string
// (shift picks it again, legato does not); the others fall away to no particular fret.
enum class SlideOut : std::uint8_t { none, shift, legato, outUp, outDown, pickSlideDown, pickSlideUp };

enum class HarmonicKind : std::uint8_t { none, natural, artificial, pinch, tap, semi, feedback };

// One point of a bend: where in the note (0 = its start, 60 = its end) and how far the string is
// bent there, in quarter tones (4 = a whole step, written "full"). A pre-bend starts above 0.
struct BendPoint {
  std::uint8_t position = 0;
  std::int8_t quarterTones = 0;
  bool operator==(const BendPoint&) const = default;
};

inline constexpr int kBendPositionEnd = 60;

struct NoteTechniques {
  // Enough for every named bend shape (bend, release, bend and release, pre-bend and release...).
  static constexpr int kMaxBendPoints = 8;

  std::uint16_t flags = 0;
  SlideIn slideIn = SlideIn::none;
  SlideOut slideOut = SlideOut::none;
  HarmonicKind harmonicKind = HarmonicKind::none;
  std::uint8_t bendPointCount = 0;
  // For a natural harmonic the fret where the string is touched (12, 7, 5, 2.4 ...); for the
  // other kinds the frets above the fretted note. 0 without a harmonic.
  float harmonicFret = 0;
  std::array<BendPoint, kMaxBendPoints> bendPointStore{};
  // Ms from this note's start to the start of the note on the same string that this one leads
  // into by a hammer-on, pull-off, shift or legato slide; 0 when it leads into none.
  int toNextMs = 0;
  // Ms from the start of the note on the same string that leads into this one by a hammer-on or
  // pull-off; 0 when none does.
  int fromPreviousMs = 0;
  // Ms from this note's start to the end of the run of palm-muted (let-ring) notes it belongs
  // to, where the mark's extent ends; 0 without the technique.
  int palmMuteSpanMs = 0;
  int letRingSpanMs = 0;

  bool has(Technique t) const { return (flags & static_cast<std::uint16_t>(t)) != 0; }
  void set(Technique t, bool on = true) {
    const auto bit = static_cast<std::uint16_t>(t);
    flags = on ? static_cast<std::uint16_t>(flags | bit) : static_cast<std::uint16_t>(flags & ~bit);
  }
  bool empty() const { return flags == 0; }
  std::span<const BendPoint> bendPoints() const { return {bendPointStore.data(), bendPointCount}; }
  // Keeps the shape of longer bends in kMaxBendPoints: first the holds between points of equal
  // bend go, then the points nearest the line through their neighbours.
  void setBendPoints(std::span<const BendPoint> points);
  // How far the string is bent when the note is struck (a pre-bend), in quarter tones.
  int attackBendQuarterTones() const { return bendPointCount > 0 ? bendPointStore[0].quarterTones : 0; }
  // The highest bend of the note, in quarter tones (its "½", "full", "1½" ...).
  int peakBendQuarterTones() const;
  // The names of the techniques set, in list order.
  std::vector<std::string_view> names() const;

  bool operator==(const NoteTechniques&) const = default;
};

}  // namespace kestrum
