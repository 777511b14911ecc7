/*
 * Builds songs around a shared, immutable note list and derives length, bars and open-string
 * pitches from it and the tuning. Copies with new bars reuse the same list, and an empty tuning
 * falls back to the instrument's standard pitches.
 */
#include "core/models/tab_song.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

int fingerNumber(FrettingFinger finger) { return static_cast<int>(finger) + 1; }

std::string_view nameOf(FrettingFinger finger) {
  switch (finger) {
    case FrettingFinger::indexFinger: return "indexFinger";
    case FrettingFinger::middle: return "middle";
    case FrettingFinger::ring: return "ring";
    case FrettingFinger::pinky: return "pinky";
  }
  return "indexFinger";
}

TabSong::TabSong(std::string title, int bpm, std::vector<TabNote> notes, Instrument instrument,
                 std::vector<SongBar> bars)
    : TabSong(std::move(title), bpm, std::make_shared<const std::vector<TabNote>>(std::move(notes)),
              instrument, std::move(bars)) {}

// A null list becomes an empty one, so the methods can dereference noteList unchecked; bpm is
// raised to at least 1 because the bar length divides by it.
TabSong::TabSong(std::string title, int bpm, NoteList notes, Instrument instrument,
                 std::vector<SongBar> bars)
    : title(std::move(title)),
      bpm(std::max(1, bpm)),
      noteList(notes ? std::move(notes) : std::make_shared<const std::vector<TabNote>>()),
      instrument(instrument),
      bars(std::move(bars)) {}

// Looks at every note, because an early long note can outlast the last one to start.
int TabSong::lengthMs() const {
  int end = 0;
  for (const TabNote& n : *noteList) end = std::max(end, n.timeMs + n.durationMs);
  return end;
}

TabSong TabSong::withCommonTimeBars() const {
  // Four beats of 60000 / bpm ms: at 120 bpm a bar lasts 2000 ms, so a 4500 ms song gets three
  // bars, the last running to 6000.
  const double barMs = 240000.0 / bpm;
  const int length = lengthMs();
  const int count = noteList->empty() ? 0 : static_cast<int>(std::ceil(length / barMs));
  std::vector<SongBar> common;
  common.reserve(std::max(0, count));
  for (int i = 0; i < count; ++i) {
    // std::round rounds halves away from zero; rounding each edge keeps bars adjacent.
    common.push_back({static_cast<int>(std::round(i * barMs)),
                      static_cast<int>(std::round((i + 1) * barMs)), 4});
  }
  TabSong barred(title, bpm, noteList, instrument, std::move(common));
  // The constructor takes neither tuning nor capo, so both must be copied here.
  barred.tuning = tuning;
  barred.capo = capo;
  return barred;
}

std::span<const int> TabSong::openStrings() const {
  if (tuning.empty()) return openMidi(instrument);
  return tuning;
}

// Compares length as well as pitches, and ignores the capo.
bool TabSong::hasStandardTuning() const {
  const std::span<const int> standard = openMidi(instrument);
  const std::span<const int> open = openStrings();
  return std::equal(open.begin(), open.end(), standard.begin(), standard.end());
}

// Strings count from 1; one out of range gives 0. Standard guitar string 6 with capo 2 gives 40 +
// 2 = 42.
int TabSong::soundingOpenMidi(int string) const {
  const std::span<const int> open = openStrings();
  if (string < 1 || string > static_cast<int>(open.size())) return 0;
  return open[static_cast<std::size_t>(string - 1)] + capo;
}

}  // namespace kestrum
