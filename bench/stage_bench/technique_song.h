#pragma once

// The same song with a way of playing on every note, in turn: bends, vibrato, slides and
// hammer-ons into the next note on the string, palm mutes, harmonics, dead notes, let ring and
// ghost notes with accents. The stage's benchmark and kestrum-smoothness measure with it what the
// marks cost a frame.

#include <algorithm>
#include <map>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

inline TabSong withEveryTechnique(const TabSong& song) {
  std::vector<TabNote> notes = song.notes();
  std::sort(notes.begin(), notes.end(), [](const TabNote& a, const TabNote& b) { return a.timeMs < b.timeMs; });
  // The next note on the same string, for slides and slurs.
  std::vector<std::size_t> next(notes.size(), notes.size());
  std::map<int, std::size_t> later;
  for (std::size_t i = notes.size(); i-- > 0;) {
    if (auto found = later.find(notes[i].string); found != later.end()) next[i] = found->second;
    later[notes[i].string] = i;
  }
  const BendPoint full[] = {{0, 0}, {15, 4}, {60, 4}};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    NoteTechniques& t = notes[i].techniques;
    const bool followed = next[i] < notes.size() && notes[next[i]].timeMs > notes[i].timeMs;
    const int toNext = followed ? notes[next[i]].timeMs - notes[i].timeMs : 0;
    switch (i % 9) {
      case 0: t.set(Technique::bend); t.setBendPoints(full); break;
      case 1: t.set(Technique::vibrato); break;
      case 2:
        if (!followed) break;
        t.set(Technique::slide);
        t.slideOut = SlideOut::shift;
        t.toNextMs = toNext;
        break;
      case 3:
        if (!followed) break;
        t.toNextMs = toNext;
        notes[next[i]].techniques.set(Technique::hammer);
        notes[next[i]].techniques.fromPreviousMs = toNext;
        break;
      case 4: t.set(Technique::palmMute); t.palmMuteSpanMs = notes[i].durationMs; break;
      case 5: t.set(Technique::harmonic); t.harmonicKind = HarmonicKind::natural; t.harmonicFret = 12; break;
      case 6: t.set(Technique::dead); break;
      case 7: t.set(Technique::letRing); t.letRingSpanMs = 2 * notes[i].durationMs; break;
      default: t.set(Technique::ghost); t.set(Technique::accent); break;
    }
  }
  TabSong dressed(song.title, song.bpm, std::move(notes), song.instrument, song.bars);
  dressed.tuning = song.tuning;
  dressed.capo = song.capo;
  return dressed;
}

}  // namespace kestrum
