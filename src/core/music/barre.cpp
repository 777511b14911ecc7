/*
 * Recognises an index barre by the fretted index-finger notes sharing one fret and by the strings
 * between the outermost two.
 */
#include "core/music/barre.h"

#include <algorithm>

namespace kestrum {

std::optional<IndexBarre> indexBarre(const std::vector<TabNote>& notes) {
  std::vector<const TabNote*> pressed;
  for (const TabNote& note : notes) {
    if (note.finger == FrettingFinger::indexFinger && note.fret > 0) pressed.push_back(&note);
  }
  if (pressed.size() < 2) return std::nullopt;
  const int fret = pressed.front()->fret;
  if (std::any_of(pressed.begin(), pressed.end(), [fret](const TabNote* n) { return n->fret != fret; })) {
    return std::nullopt;
  }
  const auto [first, last] = std::minmax_element(
      pressed.begin(), pressed.end(), [](const TabNote* a, const TabNote* b) { return a->string < b->string; });
  const int firstString = (*first)->string;
  const int lastString = (*last)->string;
  // Two notes on one string span nothing, and lastString must exceed firstString.
  if (firstString == lastString) return std::nullopt;
  // A lower note under the span (an open string too) would have to sound through the finger.
  for (const TabNote& note : notes) {
    // With the index at fret 2 on strings 1 and 5, an open string 3 rules the barre out; fret 4
    // there does not.
    if (note.string > firstString && note.string < lastString && note.fret < fret) return std::nullopt;
  }
  return IndexBarre{firstString, lastString};
}

}  // namespace kestrum
