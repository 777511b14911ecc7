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
  float onsetDb = -6.0f;        // ... and sounds right after the attack at half its amplitude over the
                                //     window after or more: its rise is its own, not a later note's
  float dominated = 0.4f;       // another note was played only when the expected one scores this or less,
  float floorDb = -45.0f;       // ... what rose is this loud or louder,
  float clarity = 0.85f;        // ... and this share of it lies at the other note's harmonics,
  float struckDb = 6.0f;        // ... which lie this far over what they were before the attack (twice
                                //     the amplitude: a string struck anew, not a ringing one swelling)
  // Chords: the notes asked for are fitted together to what rose at their harmonics, so that a
  // harmonic two notes share is not credited twice (see chordFit).
  float chordShare = 0.03f;     // a chord's note rang when its fitted strength is this share of the strongest's
  float harmonicFall = 0.5f;    // the fit's harmonic k of a note is 1 / k^harmonicFall of its first
  float sameHarmonic = 0.35f;   // harmonics of two notes this close (semitones) are one peak
  float learnedSeries = 0.5f;   // how far the fit's series moves to what the chord's own harmonics show
  // The chord lane's wrong chord: a note rang when it scores this or more
  float rings = 0.05f;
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

// How strongly each of `midis` sounded at the attack, fitted jointly: what rose at each harmonic
// of the notes (the evidence's `partials`, a harmonic with no peak counting as 0) is explained as a sum of the notes' harmonic
// series, 1 / k^harmonicFall of a strength per note, by non-negative factors minimising the
// generalised Kullback-Leibler divergence (multiplicative updates, as in non-negative matrix
// factorisation with a fixed dictionary). A peak that two notes share (an octave's, a fifth's)
// goes to the note the rest of its harmonics support, so a string left out is not credited by the
// harmonics of the others. Zero for every note when nothing rose at their harmonics.
std::vector<double> chordFit(const NoteEvidence& evidence, std::span<const int> midis, const VerdictParams& params = {});

// Bit i is set when chord note midis[i] was not heard ringing: its fitted strength is below
// `chordShare` of the strongest's.
std::uint32_t silentNotes(const NoteEvidence& evidence, std::span<const int> midis,
                          const VerdictParams& params = {});

int ringingCount(std::uint32_t silent, std::size_t notes);

// False for a chord note whose harmonics are all harmonics of a lower note of the chord (an
// octave, a twelfth or two octaves above it): only the strength of the shared peaks tells it.
bool verifiableInChord(int midi, std::span<const int> midis);

// In chord-change practice: most of the expected chord's notes did not ring while most of another
// chord's did, each note scored against its semitone neighbours (`rings`, `overNeighbours`) and
// counted out of the notes that are not an octave or a twelfth of a lower note of their chord.
bool wrongChord(const NoteEvidence& evidence, std::span<const int> expected,
                std::span<const std::vector<int>> others, const VerdictParams& params = {});

}  // namespace kestrum
