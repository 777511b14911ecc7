#pragma once

#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/music/chord_lane.h"

namespace kestrum::testing {

inline const ChordBlock& card(const std::string& name) {
  const ChordBlock* block = blockNamed(name);
  if (!block) throw std::out_of_range(name);
  return *block;
}

inline std::vector<LaneChord> laneOf(const std::vector<std::string>& names, int durationMs = kDroppedChordMs) {
  std::vector<LaneChord> lane;
  for (const std::string& name : names) lane.push_back({card(name), durationMs});
  return lane;
}

inline std::vector<std::string> namesIn(const std::vector<LaneChord>& lane) {
  std::vector<std::string> names;
  for (const LaneChord& chord : lane) names.push_back(chord.block.name);
  return names;
}

inline LaneDrag cardDrag(const std::string& name) {
  LaneDrag drag;
  drag.block = card(name);
  return drag;
}

inline LaneDrag moveDrag(int from) {
  LaneDrag drag;
  drag.fromIndex = from;
  return drag;
}

// What other programs drag around: a file and some text.
inline std::unique_ptr<QMimeData> foreignData() {
  auto data = std::make_unique<QMimeData>();
  data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/song.gp5"))});
  data->setText(QStringLiteral("C"));
  return data;
}

// Drags `data` over `target` and drops it there, with the events Qt delivers; `whileOver` runs
// while the drag hovers. Returns whether the drop was taken.
bool dropOn(QWidget& target, const QMimeData& data, const std::function<void()>& whileOver = nullptr);

}  // namespace kestrum::testing
