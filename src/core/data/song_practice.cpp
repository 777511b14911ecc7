/*
 * Writes a song's speed, loop and chord lane as JSON and reads them back over defaults. A lane
 * chord is stored by name and duration alone, and parsing looks the name up again to restore its
 * block, so a chord whose name is no longer known drops out of a saved lane.
 */
#include "core/data/song_practice.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/music/practice_run.h"

namespace kestrum {

std::string encodeSongPractice(const SongPractice& practice) {
  nlohmann::ordered_json json;
  json["speed"] = practice.speed;
  // Without a loop the key is left out, which parsing reads as none.
  if (practice.loop) json["loop"] = {{"from", practice.loop->from}, {"to", practice.loop->to}};
  json["lane"] = nlohmann::ordered_json::array();
  for (const LaneChord& chord : practice.lane) json["lane"].push_back({{"chord", chord.block.name}, {"ms", chord.durationMs}});
  return json.dump();
}

std::optional<SongPractice> parseSongPractice(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  SongPractice practice;
  if (auto v = json.find("speed"); v != json.end() && v->is_number()) {
    const double steps = PracticeRun::kSpeedStepsPerWhole;
    // Rounds to the nearest step: if a whole had 20 steps, 0.77 would give 15.4, then 15, then
    // 0.75.
    const double speed = std::round(v->get<double>() * steps) / steps;
    // Multiplying a huge number by the steps can overflow to infinity; the speed then keeps its
    // default.
    if (std::isfinite(speed)) practice.speed = std::clamp(speed, PracticeRun::kSlowestSpeed, PracticeRun::kFastestSpeed);
  }
  if (auto loop = json.find("loop"); loop != json.end() && loop->is_object()) {
    const auto from = loop->find("from"), to = loop->find("to");
    if (from != loop->end() && to != loop->end() && from->is_number_integer() && to->is_number_integer()) {
      const auto a = from->get<long long>(), b = to->get<long long>();
      // Checked as long long before narrowing, so the upper limit keeps both bars within int.
      // Equal ends are a loop of one bar.
      if (a >= 0 && a <= b && b <= 1'000'000) practice.loop = LoopBars{static_cast<int>(a), static_cast<int>(b)};
    }
  }
  if (auto lane = json.find("lane"); lane != json.end() && lane->is_array()) {
    for (const auto& entry : *lane) {
      if (!entry.is_object()) continue;
      const auto name = entry.find("chord");
      if (name == entry.end() || !name->is_string()) continue;
      const ChordBlock* block = blockNamed(name->get_ref<const std::string&>());
      if (!block) continue;
      LaneChord chord{*block};
      if (auto ms = entry.find("ms"); ms != entry.end() && ms->is_number())
        chord.durationMs = static_cast<int>(std::clamp(ms->get<double>(), double(kShortestLaneChordMs), double(kLongestLaneChordMs)));
      practice.lane.push_back(std::move(chord));
    }
  }
  return practice;
}

}  // namespace kestrum
