#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kestrum {

// The persisted form of each value is its name ("guitar", "bass").
enum class Instrument { guitar, bass };

inline constexpr Instrument kInstruments[] = {Instrument::guitar, Instrument::bass};

std::string_view label(Instrument instrument);
// MIDI number of each open string, string 1 (highest) first; its size is the string count.
std::span<const int> openMidi(Instrument instrument);
// One letter per open string, string 1 first.
std::span<const std::string_view> stringNames(Instrument instrument);
int stringCount(Instrument instrument);

std::string_view nameOf(Instrument instrument);
std::optional<Instrument> instrumentNamed(std::string_view name);

}  // namespace kestrum
