#pragma once

#include <QWidget>
#include <array>
#include <optional>

#include "app/audio/guitar_ear.h"

class QPushButton;

namespace kestrum {

// What the source buttons show: the source in use, what the last device check found, and
// whether a pick is possible now (not while the input is being reopened).
struct SourceChoice {
  std::optional<EarSource> current;
  bool cablePresent = false;
  bool irigPresent = false;
  bool micPresent = false;
  bool enabled = true;

  static SourceChoice of(const std::optional<HeardInput>& input, bool looking);
  bool present(EarSource source) const;
};

// The three input source buttons "Cable", "iRig" and "Mic" ("input-cable", "input-irig",
// "input-mic"); a button can be pressed while its device is present.
class InputSources : public QWidget {
  Q_OBJECT

 public:
  explicit InputSources(QWidget* parent = nullptr);

  void setChoice(const SourceChoice& choice);

 signals:
  void picked(kestrum::EarSource source);

 private:
  std::array<QPushButton*, 3> buttons_{};  // cable, irig, mic
};

}  // namespace kestrum
