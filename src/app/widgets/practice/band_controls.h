#pragma once

#include <QWidget>

#include "app/audio/backing_band.h"

class QPushButton;
class QSlider;

namespace kestrum {

// The band's switches in the dock: "Band" with its volume, "Guide" and "Metronome". They follow
// the band's change notifications.
class BandControls : public QWidget {
  Q_OBJECT

 public:
  // The band must outlive the controls.
  explicit BandControls(BackingBand& band, QWidget* parent = nullptr);

 private:
  void show();

  BackingBand& band_;
  Subscription changes_;
  QPushButton* bandButton_;
  QSlider* volume_;
  QPushButton* guide_;
  QPushButton* metronome_;
};

}  // namespace kestrum
