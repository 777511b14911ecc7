#include "core/music/note_verdict.h"

#include <algorithm>
#include <bit>

namespace kestrum {

namespace {

bool clear(const NoteEvidence& e, const VerdictParams& p) {
  return e.levelDb >= p.floorDb && e.clarity >= p.clarity;
}

// Harmonic 2, 3 or 4 of a lower chord note.
bool hiddenByLower(int midi, std::span<const int> midis) {
  return std::any_of(midis.begin(), midis.end(), [midi](int other) {
    const int up = midi - other;
    return up == 12 || up == 19 || up == 24;
  });
}

bool rang(const NoteEvidence& e, int midi, const VerdictParams& p) {
  const float s = e.scoreOf(midi);
  const float neighbours = std::max(e.scoreOf(midi - 1), e.scoreOf(midi + 1));
  return s >= p.rings && s >= neighbours + p.overNeighbours;
}

}  // namespace

NoteVerdict verdictOn(const NoteEvidence& e, int expected, const VerdictParams& p) {
  const auto leader = e.leader();
  if (!leader) return {};
  if (e.scoreOf(expected) >= p.leads) return {NoteCall::expected, expected};
  if (*leader != expected && e.scoreOf(expected) <= p.dominated && clear(e, p)) {
    return {NoteCall::other, leader};
  }
  return {};
}

std::optional<int> clearPitch(const NoteEvidence& e, const VerdictParams& p) {
  const auto leader = e.leader();
  return leader && clear(e, p) ? leader : std::nullopt;
}

std::uint32_t silentNotes(const NoteEvidence& e, std::span<const int> midis, const VerdictParams& p) {
  std::uint32_t silent = 0;
  for (std::size_t i = 0; i < midis.size() && i < 32; ++i) {
    if (!hiddenByLower(midis[i], midis) && !rang(e, midis[i], p)) silent |= 1u << i;
  }
  return silent;
}

bool verifiableInChord(int midi, std::span<const int> midis) { return !hiddenByLower(midi, midis); }

int ringingCount(std::uint32_t silent, std::size_t notes) {
  return static_cast<int>(notes) - std::popcount(silent);
}

bool wrongChord(const NoteEvidence& e, std::span<const int> expected, std::span<const std::vector<int>> others,
                const VerdictParams& p) {
  // Out of the notes that can be told apart from the chord's lower notes.
  const auto verifiable = [](std::span<const int> midis) {
    return static_cast<int>(std::count_if(midis.begin(), midis.end(), [&](int m) { return !hiddenByLower(m, midis); }));
  };
  const auto mostlySilent = [&](std::span<const int> midis) {
    return 2 * std::popcount(silentNotes(e, midis, p)) > verifiable(midis);
  };
  const auto mostlyRang = [&](std::span<const int> midis) {
    return 2 * (verifiable(midis) - std::popcount(silentNotes(e, midis, p))) > verifiable(midis);
  };
  if (!mostlySilent(expected)) return false;
  return std::any_of(others.begin(), others.end(), [&](const std::vector<int>& chord) { return mostlyRang(chord); });
}

}  // namespace kestrum
