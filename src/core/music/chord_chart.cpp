/*
 * Turns a chord grip into the data a chord diagram draws. chartFor picks the visible fret window,
 * fills the columns, and then finds the barres in those filled columns, so the last two steps
 * can't be swapped. covers later answers from the finished chart alone.
 */
#include "core/music/chord_chart.h"

#include <algorithm>

#include "core/models/instrument.h"
#include "core/music/chord_name.h"

namespace kestrum {

namespace {

constexpr int kMinFretRows = 4;

ChartString _column(const ChordGrip& grip, int string, bool flats) {
  const std::optional<int> fret = grip.frets[string - 1];
  if (!fret) return {};
  const int open = openMidi(Instrument::guitar)[string - 1];
  return ChartString{fret, *fret > 0 ? grip.fingerOn(string) : std::nullopt,
                     std::string(pitchClassName(open + *fret, flats))};
}

// Groups fretted columns by finger and fret, then keeps groups of two or more. An index finger at
// fret 1 in columns 0, 4 and 5 gives one barre from 0 to 5.
std::vector<ChartBarre> _barres(const std::array<ChartString, 6>& strings) {
  std::vector<ChartBarre> groups;
  std::vector<int> sizes;
  for (int column = 0; column < static_cast<int>(strings.size()); ++column) {
    const ChartString& s = strings[column];
    if (!s.finger || !s.fret || *s.fret <= 0) continue;
    const auto group = std::find_if(groups.begin(), groups.end(), [&s](const ChartBarre& b) {
      return b.finger == *s.finger && b.fret == *s.fret;
    });
    if (group == groups.end()) {
      groups.push_back({*s.finger, *s.fret, column, column});
      sizes.push_back(1);
    } else {
      group->toColumn = column;  // columns only grow, so the last one seen is the largest
      ++sizes[group - groups.begin()];
    }
  }
  std::vector<ChartBarre> barres;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (sizes[i] >= 2) barres.push_back(groups[i]);
  }
  return barres;
}

}  // namespace

bool ChordChart::covers(int column) const {
  if (column < 0 || column >= static_cast<int>(strings.size())) return false;
  const ChartString& s = strings[column];
  if (!s.fret || !s.finger) return false;
  // A column within a barre's range may be pressed at a higher fret by another finger, so finger
  // and fret must match as well.
  return std::any_of(barres.begin(), barres.end(), [&](const ChartBarre& b) {
    return b.finger == *s.finger && b.fret == *s.fret && b.fromColumn <= column &&
           column <= b.toColumn;
  });
}

ChordChart chartFor(const ChordGrip& grip, bool flats) {
  bool anyOpen = false;
  std::optional<int> lowest;
  int highest = 0;
  for (const std::optional<int>& fret : grip.frets) {
    if (!fret) continue;
    if (*fret == 0) anyOpen = true;
    if (*fret > 0) {
      lowest = std::min(lowest.value_or(*fret), *fret);
      highest = std::max(highest, *fret);
    }
  }
  ChordChart chart;
  // Open strings need the nut in view: frets 0 and 7 give 7 rows from the nut, while frets 2 to 5
  // give 4 rows from fret 2. A fully muted grip also lands here, so lowest has a value in the else
  // branch.
  if (anyOpen || highest <= kMinFretRows) {
    chart.baseFret = 0;
    chart.fretCount = std::max(highest, kMinFretRows);
  } else {
    chart.baseFret = *lowest;
    chart.fretCount = std::max(highest - *lowest + 1, kMinFretRows);
  }
  const int count = static_cast<int>(chart.strings.size());
  for (int column = 0; column < count; ++column) {
    chart.strings[column] = _column(grip, count - column, flats);
  }
  chart.barres = _barres(chart.strings);
  return chart;
}

}  // namespace kestrum
