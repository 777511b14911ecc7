/*
 * Names the chord in a moment's notes by comparing their frets with a list of grips, and turns a
 * grip back into notes. matchingGrip gathers one fret per string and returns the first grip of
 * gripsToMatch that _matches accepts, so the order of that list decides when several fit.
 */
#include "core/music/chord_book.h"

#include "core/music/chord_catalog.h"

namespace kestrum {

namespace {

using Frets = std::array<std::optional<int>, 6>;

const std::vector<ChordGrip>& fixedGrips() {
  static const std::vector<ChordGrip> grips = {
      gripFrom("G", "3 0 0 0 2 3", "R---IM"),
      gripFrom("C", "0 1 0 2 3 x", "-I-MR-"),
      gripFrom("D", "2 3 2 0 x x", "MRI---"),
      gripFrom("E", "0 0 1 2 2 0", "--IRM-"),
      gripFrom("Em", "0 0 0 2 2 0", "---RM-"),
      gripFrom("Em7", "0 3 0 2 2 0", "-R-MI-"),
      gripFrom("A", "0 2 2 2 0 x", "-RMI--"),
      gripFrom("Am", "0 1 2 2 0 x", "-IRM--"),
      gripFrom("Dm", "1 3 2 0 x x", "IRM---"),
      gripFrom("F#7", "x 5 3 2 4 2", "-PMIRI"),
      gripFrom("Bm", "2 3 4 4 2 x", "IMRRI-"),
      gripFrom("Bm", "7 7 7 9 9 7", "IIIPRI"),
  };
  return grips;
}

int _frettedCount(const ChordGrip& grip) {
  int count = 0;
  for (const std::optional<int>& fret : grip.frets) count += fret && *fret > 0 ? 1 : 0;
  return count;
}

// Each fretted string of the grip must be played at its fret, and no string may sound that the
// grip leaves out or frets elsewhere. G frets three strings, so those alone are enough; Em frets
// two, so its four open strings must be played too.
bool _matches(const ChordGrip& grip, const Frets& played) {
  for (size_t k = 0; k < played.size(); ++k) {
    const std::optional<int>& g = grip.frets[k];
    const std::optional<int>& p = played[k];
    if (g && *g > 0 && p != g) return false;
    if (p && p != g) return false;
  }
  if (_frettedCount(grip) >= 3) return true;
  // With so few fretted strings the open strings must sound too, or two fretted notes
  // would name a whole chord.
  for (size_t k = 0; k < played.size(); ++k) {
    if (grip.frets[k] == 0 && !played[k]) return false;
  }
  return true;
}

}  // namespace

const std::vector<ChordGrip>& gripsToMatch() {
  static const std::vector<ChordGrip> grips = [] {
    std::vector<ChordGrip> all = fixedGrips();
    for (const ChordBlock& block : chordBlocks()) all.push_back(block.grip);
    return all;
  }();
  return grips;
}

std::optional<ChordGrip> matchingGrip(const std::vector<TabNote>& notes) {
  Frets played;
  // A string outside 1 to 6 means no match at all. If two notes share a string, the later one's
  // fret counts.
  for (const TabNote& note : notes) {
    if (note.string < 1 || note.string > static_cast<int>(played.size())) return std::nullopt;
    played[note.string - 1] = note.fret;
  }
  // Every matching grip frets exactly the strings the notes fret, so the earliest one wins.
  for (const ChordGrip& grip : gripsToMatch()) {
    if (_matches(grip, played)) return grip;
  }
  return std::nullopt;
}

std::vector<TabNote> notesForGrip(const ChordGrip& grip, int timeMs, int durationMs) {
  const std::span<const int> open = openMidi(Instrument::guitar);
  std::vector<TabNote> notes;
  for (int string = 1; string <= static_cast<int>(grip.frets.size()); ++string) {
    const std::optional<int>& fret = grip.frets[string - 1];
    if (!fret) continue;
    // The pitch is the open string's plus the fret, without a capo. An open string gets no finger.
    notes.push_back(TabNote{timeMs, string, *fret, durationMs, open[string - 1] + *fret,
                            *fret > 0 ? grip.fingerOn(string) : std::nullopt});
  }
  return notes;
}

}  // namespace kestrum
