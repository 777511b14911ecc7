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

// The modal "Which part is yours?" list: one row per track in score order, its name over its note
// count. Choosing a row closes the dialog with that track; closing it any other way chooses none.
class TrackChooser : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kListWidthPx = 360;

  explicit TrackChooser(const std::vector<ImportedTrack>& tracks, QWidget* parent = nullptr);

  // The index of the chosen track once the dialog is closed with a choice.
  std::optional<std::size_t> chosen() const { return chosen_; }
  QListWidget* list() const { return list_; }

 private:
  QListWidget* list_;
  std::optional<std::size_t> chosen_;
};

}  // namespace kestrum
