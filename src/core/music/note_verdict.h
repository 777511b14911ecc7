#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/note_evidence.h"

namespace kestrum {

// Every setting of the verdict on what the ear heard at an attack, against what the song asks
// for there. Scores are the evidence's (the leading candidate scores 1).
struct VerdictParams {
  float leads = 0.8f;           // the expected note is heard when it scores this or more
  float dominated = 0.4f;       // another note was played only when the expected one scores this or less,
  float floorDb = -45.0f;       // ... what rose is this loud or louder,
  float clarity = 0.85f;        // ... and this share of it lies at the other note's harmonics
  float rings = 0.05f;          // a chord's note rang when it scores this or more
  float overNeighbours = 0.0f;  // ... and at least this much more than both semitone neighbours
};

enum class NoteCall {
  expected,  // the note asked for leads: credited by its timing
  other,     // another pitch clearly dominates it: a wrong note
  unclear,   // neither: no verdict, never a stray
};

struct NoteVerdict {
  NoteCall call = NoteCall::unclear;
  std::optional<int> heard;  // the pitch the verdict took
  bool operator==(const NoteVerdict&) const = default;
};

// A single note asked for.
NoteVerdict verdictOn(const NoteEvidence& evidence, int expectedMidi, const VerdictParams& params = {});

// The pitch of an attack that no moment asks for, when it is clear enough to call it an extra
// note; none otherwise.
std::optional<int> clearPitch(const NoteEvidence& evidence, const VerdictParams& params = {});

// Bit i is set when chord note midis[i] was not heard ringing. A note whose harmonics are all
// harmonics of a lower note of the chord (an octave, a twelfth or two octaves above it) cannot be
// told apart from it and is never called silent.
std::uint32_t silentNotes(const NoteEvidence& evidence, std::span<const int> midis,
                          const VerdictParams& params = {});

int ringingCount(std::uint32_t silent, std::size_t notes);

// False for a chord note whose harmonics are all harmonics of a lower note of the chord.
bool verifiableInChord(int midi, std::span<const int> midis);

// In chord-change practice: most of the expected chord's notes did not ring while most of
// another chord's did.
bool wrongChord(const NoteEvidence& evidence, std::span<const int> expected,
                std::span<const std::vector<int>> others, const VerdictParams& params = {});

}  // namespace kestrum
