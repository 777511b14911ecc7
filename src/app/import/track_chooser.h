#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/import/imported_score.h"

class QListWidget;

namespace kestrum {

// "1 note", "12 notes".
QString noteCountText(std::size_t count);

// The order in which the chooser lists the tracks (indices into them): the parts of the player's
// instrument first, then the others, each in score order. Without an instrument, score order.
std::vector<std::size_t> partsFirst(const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player);
// The part to offer first: of the player's instrument's parts the one with the most to play (the
// first of equals); of all parts when none is the player's. None without tracks.
std::optional<std::size_t> bestPart(const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player);

// The modal "Which part is yours?" list: one row per track, its name over its note count, the
// player's instrument's parts first with the best of them highlighted (without an instrument,
// score order from the first). A part of the other instrument says so after its name ("(bass)",
// "(guitar)") and under it that choosing it switches the instrument. Choosing a row closes the
// dialog with that track; closing it any other way chooses none.
class TrackChooser : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kListWidthPx = 360;

  explicit TrackChooser(const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player = std::nullopt,
                        QWidget* parent = nullptr);

  // The index (in the tracks given) of the chosen track once the dialog is closed with a choice.
  std::optional<std::size_t> chosen() const { return chosen_; }
  QListWidget* list() const { return list_; }

 private:
  QListWidget* list_;
  std::optional<std::size_t> chosen_;
};

}  // namespace kestrum
