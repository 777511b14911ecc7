/*
 * Parses the text notation of chord tables into a ChordGrip and looks up its fingers by string
 * number. gripFrom reads the fingers first, then the frets, and throws unless both describe
 * exactly six strings.
 */
#include "core/music/chord_grip.h"

#include <sstream>
#include <stdexcept>

namespace kestrum {

std::array<std::optional<FrettingFinger>, 6> fingersFrom(std::string_view fingers) {
  std::array<std::optional<FrettingFinger>, 6> parsed;
  if (fingers.size() != parsed.size()) throw std::invalid_argument("bad fingers " + std::string(fingers));
  constexpr std::string_view kLetters = "IMRP";
  for (size_t k = 0; k < fingers.size(); ++k) {
    if (fingers[k] == '-') continue;
    const size_t position = kLetters.find(fingers[k]);
    if (position == std::string_view::npos) {
      throw std::invalid_argument("bad fingers " + std::string(fingers));
    }
    // The letter's index in kLetters becomes the enum value, M giving 1, so the letters must stay
    // in the enum's order.
    parsed[k] = static_cast<FrettingFinger>(position);
  }
  return parsed;
}

ChordGrip gripFrom(std::string name, std::string_view frets, std::string_view fingers) {
  ChordGrip grip{std::move(name), {}, fingersFrom(fingers)};
  const auto bad = [&grip] { return std::invalid_argument("bad frets for " + grip.name); };
  std::istringstream words{std::string(frets)};
  std::string word;
  size_t k = 0;
  for (; words >> word; ++k) {
    if (k >= grip.frets.size()) throw bad();
    if (word == "x") continue;
    size_t used = 0;
    grip.frets[k] = std::stoi(word, &used);
    // stoi stops at the first non-digit, so "5a" parses as 5 with used 1 of 2 characters and is
    // rejected here.
    if (used != word.size() || *grip.frets[k] < 0) throw bad();
  }
  if (k != grip.frets.size()) throw bad();
  return grip;
}

std::optional<FrettingFinger> ChordGrip::fingerOn(int string) const {
  if (string < 1 || string > static_cast<int>(fingers.size())) return std::nullopt;
  return fingers[string - 1];
}

}  // namespace kestrum
