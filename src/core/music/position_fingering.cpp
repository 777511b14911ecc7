#include "core/music/position_fingering.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/music/chord_book.h"

namespace kestrum {

namespace {

constexpr int kFingerCount = 4;
constexpr int kMaxHandSpan = 4;         // frets 5 to 9 still fit under one hand
constexpr int kWindowKeepMs = 1200;     // notes started this recently stay under the hand
constexpr int kHopMaxGapMs = 450;       // hops further apart are separate gestures
constexpr int kHopMaxOverlapMs = 30;    // a longer overlap means two fingers hold both notes
constexpr int kBarreMinStringDistance = 3;

using Slots = std::vector<std::optional<FrettingFinger>>;
using Group = std::vector<size_t>;  // indices into the input list

FrettingFinger fingerAt(int position) { return static_cast<FrettingFinger>(position); }

bool isFresh(const TabNote& note) { return !note.finger && note.fret > 0; }

struct TimeGroup {
  int timeMs;
  Group members;  // input order
  Group fresh;    // members that need a finger
};

std::vector<TimeGroup> timeGroups(const std::vector<TabNote>& notes) {
  std::map<int, size_t> byTime;
  std::vector<TimeGroup> groups;
  for (size_t i = 0; i < notes.size(); ++i) {
    const auto [it, added] = byTime.try_emplace(notes[i].timeMs, groups.size());
    if (added) groups.push_back({notes[i].timeMs, {}, {}});
    TimeGroup& group = groups[it->second];
    group.members.push_back(i);
    if (isFresh(notes[i])) group.fresh.push_back(i);
  }
  std::sort(groups.begin(), groups.end(),
            [](const TimeGroup& a, const TimeGroup& b) { return a.timeMs < b.timeMs; });
  return groups;
}

bool _isChord(const TimeGroup& group) { return group.fresh.size() > 1; }

// One finger per fret from the lowest up; a gap of 3 or 4 frets skips fingers.
std::optional<std::map<int, FrettingFinger>> _packFrets(const std::vector<int>& frets) {
  const std::set<int> distinct(frets.begin(), frets.end());
  std::map<int, FrettingFinger> packed;
  if (distinct.empty()) return packed;
  if (static_cast<int>(distinct.size()) > kFingerCount ||
      *distinct.rbegin() - *distinct.begin() > kMaxHandSpan) {
    return std::nullopt;
  }
  int position = 0;
  std::optional<int> previous;
  for (int fret : distinct) {
    if (previous) {
      const int gap = fret - *previous;
      position += gap > 2 ? gap - 1 : 1;
    }
    packed[fret] = fingerAt(position);
    previous = fret;
  }
  return packed;
}

int _span(const std::vector<TabNote>& notes, const Group& group) {
  const auto [low, high] = std::minmax_element(group.begin(), group.end(), [&](size_t a, size_t b) {
    return notes[a].fret < notes[b].fret;
  });
  return notes[*high].fret - notes[*low].fret;
}

int _bassString(const std::vector<TabNote>& notes, const Group& group) {
  int bass = notes[group.front()].string;
  for (size_t i : group) bass = std::max(bass, notes[i].string);
  return bass;
}

// One finger can press the union when it lies at one fret and nothing between its outer
// strings is open or at another fret.
bool _sameFretWithClearGap(const std::vector<TabNote>& notes, const Group& finger,
                           const Group& chord) {
  const int fret = notes[finger.front()].fret;
  int low = notes[finger.front()].string;
  int high = low;
  for (size_t i : finger) {
    if (notes[i].fret != fret) return false;
    low = std::min(low, notes[i].string);
    high = std::max(high, notes[i].string);
  }
  return std::all_of(chord.begin(), chord.end(), [&](size_t i) {
    return notes[i].string <= low || notes[i].string >= high || notes[i].fret == fret;
  });
}

void _mergeMatchingFrets(const std::vector<TabNote>& notes, const Group& chord,
                         std::vector<Group>& fingers) {
  // After a merge the scan goes on from the grown group rather than from the first one: pairs
  // before it failed and still fail, since a larger union only adds frets and widens the span
  // that a note between can block.
  for (size_t a = 0; a < fingers.size(); ++a) {
    for (size_t b = a + 1; b < fingers.size();) {
      Group both = fingers[a];
      both.insert(both.end(), fingers[b].begin(), fingers[b].end());
      if (!_sameFretWithClearGap(notes, both, chord)) {
        ++b;
        continue;
      }
      fingers[a] = std::move(both);
      fingers.erase(fingers.begin() + static_cast<std::ptrdiff_t>(b));
      b = a + 1;
    }
  }
}

// Lays the index finger across every note at the lowest fret. Guarded, it does so only when
// the notes lie at least three strings apart, where one finger per note would not fit.
void _mergeLowestBarre(const std::vector<TabNote>& notes, int lowestFret, bool guarded,
                       std::vector<Group>& fingers) {
  Group barre;
  std::vector<Group> rest;
  for (const Group& finger : fingers) {
    // Every finger group lies at one fret.
    if (notes[finger.front()].fret == lowestFret) {
      barre.insert(barre.end(), finger.begin(), finger.end());
    } else {
      rest.push_back(finger);
    }
  }
  if (barre.size() < 2) return;
  if (guarded) {
    const auto [low, high] = std::minmax_element(barre.begin(), barre.end(), [&](size_t a, size_t b) {
      return notes[a].string < notes[b].string;
    });
    if (notes[*high].string - notes[*low].string < kBarreMinStringDistance) return;
  }
  rest.insert(rest.begin(), std::move(barre));
  fingers = std::move(rest);
}

void _assignChord(const std::vector<TabNote>& notes, const TimeGroup& chord, Instrument instrument,
                  Slots& slots) {
  if (chord.fresh.empty()) return;
  if (instrument == Instrument::guitar) {
    std::vector<TabNote> sounding;
    for (size_t i : chord.members) sounding.push_back(notes[i]);
    if (const std::optional<ChordGrip> grip = matchingGrip(sounding)) {
      for (size_t i : chord.fresh) {
        if (const std::optional<FrettingFinger> finger = grip->fingerOn(notes[i].string)) {
          slots[i] = finger;
        }
      }
      return;
    }
  }
  if (_span(notes, chord.fresh) > kMaxHandSpan) return;

  std::vector<Group> fingers;
  for (size_t i : chord.fresh) fingers.push_back({i});
  _mergeMatchingFrets(notes, chord.members, fingers);
  int lowestFret = notes[chord.fresh.front()].fret;
  for (size_t i : chord.fresh) lowestFret = std::min(lowestFret, notes[i].fret);
  _mergeLowestBarre(notes, lowestFret, true, fingers);
  if (static_cast<int>(fingers.size()) > kFingerCount) {
    _mergeLowestBarre(notes, lowestFret, false, fingers);
  }
  std::stable_sort(fingers.begin(), fingers.end(), [&](const Group& a, const Group& b) {
    const int fretA = notes[a.front()].fret;
    const int fretB = notes[b.front()].fret;
    if (fretA != fretB) return fretA < fretB;
    return _bassString(notes, a) > _bassString(notes, b);
  });
  for (int position = 0; position < kFingerCount && position < static_cast<int>(fingers.size());
       ++position) {
    for (size_t i : fingers[position]) slots[i] = fingerAt(position);
  }
}

void _fingerSingleNote(const std::vector<TabNote>& notes, const TimeGroup& group, Group& window,
                       Slots& slots) {
  const int now = group.timeMs;
  std::erase_if(window, [&](size_t i) {
    return notes[i].timeMs + notes[i].durationMs < now && now - notes[i].timeMs > kWindowKeepMs;
  });
  if (group.fresh.empty()) return;
  const size_t fresh = group.fresh.front();

  std::optional<std::map<int, FrettingFinger>> packed;
  while (true) {
    std::vector<int> frets;
    for (size_t i : window) frets.push_back(notes[i].fret);
    frets.push_back(notes[fresh].fret);
    packed = _packFrets(frets);
    if (packed || window.empty()) break;
    window.erase(window.begin());
  }
  window.push_back(fresh);
  for (size_t i : window) slots[i] = packed->at(notes[i].fret);
}

// Same fret, starting soon after the previous note and not held far into the next one.
bool _sameFretHop(const TabNote& previous, const TabNote& next) {
  return next.fret == previous.fret && next.timeMs - previous.timeMs <= kHopMaxGapMs &&
         previous.timeMs + previous.durationMs <= next.timeMs + kHopMaxOverlapMs;
}

void _spreadRun(const std::vector<TabNote>& notes, const Group& run, Slots& slots) {
  int position = static_cast<int>(*slots[run.front()]);
  const int step = position == static_cast<int>(FrettingFinger::pinky) ? -1 : 1;
  std::map<int, FrettingFinger> byString;
  for (size_t i : run) {
    const auto [it, added] = byString.try_emplace(notes[i].string, fingerAt(position));
    slots[i] = it->second;
    if (added && position + step >= 0 && position + step < kFingerCount) position += step;
  }
}

void _spreadStringHops(const std::vector<TabNote>& notes, const std::vector<TimeGroup>& groups,
                       Slots& slots) {
  Group hops;
  for (const TimeGroup& group : groups) {
    if (_isChord(group)) continue;
    for (size_t i : group.members) {
      if (slots[i]) hops.push_back(i);
    }
  }
  const auto spread = [&](const Group& run) {
    std::set<int> strings;
    for (size_t i : run) strings.insert(notes[i].string);
    if (strings.size() > 1) _spreadRun(notes, run, slots);
  };
  Group run;
  for (size_t i : hops) {
    if (!run.empty() && !_sameFretHop(notes[run.back()], notes[i])) {
      spread(run);
      run.clear();
    }
    run.push_back(i);
  }
  if (!run.empty()) spread(run);
}

}  // namespace

std::vector<TabNote> assignPositionFingers(const std::vector<TabNote>& notes, Instrument instrument) {
  if (notes.empty()) return notes;
  Slots slots(notes.size());
  const std::vector<TimeGroup> groups = timeGroups(notes);
  Group window;
  for (const TimeGroup& group : groups) {
    if (_isChord(group)) {
      _assignChord(notes, group, instrument, slots);
      window.clear();  // the hand has moved for the chord, fingered or not
    } else {
      _fingerSingleNote(notes, group, window, slots);
    }
  }
  _spreadStringHops(notes, groups, slots);

  std::vector<TabNote> fingered;
  fingered.reserve(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    fingered.push_back(slots[i] ? notes[i].withFinger(slots[i]) : notes[i]);
  }
  return fingered;
}

}  // namespace kestrum
