#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/import/guitar_pro_reader.h"
#include "core/import/imported_score.h"

namespace kestrum {

// What kestrum-read prints for one file read: the title, tempo and bar count of the score, and per
// track (after part naming) its name, strings, instrument, tuning (open-string MIDI, string 1 first),
// capo and note count with the song that the track makes (title, bpm, instrument, fingered notes with
// the names of their techniques).
nlohmann::json scoreLine(const std::string& file, const ImportedScore& score, const std::string& fallbackTitle);

// What it prints for a file that could not be read: the message the player would see, and how the
// read ended when the reader had to end it.
nlohmann::json failureLine(const std::string& file, const std::string& message, ReadEnd end = ReadEnd::answered);

}  // namespace kestrum
