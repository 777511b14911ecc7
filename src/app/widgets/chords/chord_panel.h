#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/widgets/chords/chord_lane_bar.h"
#include "app/widgets/chords/chord_palette.h"
#include "app/widgets/chords/chord_picker.h"

namespace kestrum {

// What the chord panel shows; its owner keeps it.
struct ChordPanelState {
  ChordGroup group = ChordGroup::open;
  std::string section;
  std::vector<LaneChord> lane;
};

// The chord trainer above the stage: picker, the diagram legend, the palette of the chosen cards
// and the lane being built. Every choice and edit goes to the owner, which passes the new state back.
class ChordPanel : public QWidget {
 public:
  struct Callbacks {
    ChordPicker::OnGroup onGroup;
    ChordPicker::OnSection onSection;
    LaneEdits lane;
  };

  ChordPanel(const ChordPanelState& state, Callbacks callbacks, QWidget* parent = nullptr);
  void setState(const ChordPanelState& state);

  ChordPicker* picker() const { return picker_; }
  ChordPalette* palette() const { return palette_; }
  ChordLaneBar* laneBar() const { return laneBar_; }

 private:
  ChordPicker* picker_;
  ChordPalette* palette_;
  ChordLaneBar* laneBar_;
  std::size_t laneLength_ = 0;
};

}  // namespace kestrum
