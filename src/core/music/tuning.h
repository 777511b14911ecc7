#pragma once

#include <span>
#include <string>
#include <vector>

namespace kestrum {

// Names of a tuning given as the MIDI number of each open string, string 1 (highest) first.
// Tunings are recognised by their shape, so one rule covers guitars and basses of any string count.

// "Standard", "E♭ standard", "D standard", "Drop D", "Drop C", "Double drop D", "DADGAD",
// "Open G", "Open D minor", ...; any other tuning is its notes from the lowest string up,
// "C G D G B E". Empty without strings.
std::string tuningName(std::span<const int> openMidi);

// What a heading adds for a song's strings: "Drop D · Capo 2", "Capo 3", "E♭ standard"; empty
// in standard tuning without a capo.
std::string tuningCaption(std::span<const int> openMidi, int capo);

// True when tuningName would say "Standard".
bool isStandardTuning(std::span<const int> openMidi);

// The letter of each open string as the nut shows it, string 1 first: "E" "B" "G" "D" "A" "D" for
// drop D, "E♭" "B♭" "G♭" "D♭" "A♭" "E♭" half a step down. Lowered tunings are spelled with flats,
// the others with sharps, except that an open tuning follows the key of its chord (F♯ in open D).
std::vector<std::string> stringLabels(std::span<const int> openMidi);

// Whether the tuning's notes are spelled with flats, as stringLabels spells them.
bool spelledWithFlats(std::span<const int> openMidi);

// The letter of a pitch class without octave: "C", "C♯" or "D♭".
std::string noteLetter(int midi, bool flats);

}  // namespace kestrum
