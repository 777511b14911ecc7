#pragma once

#include <QWidget>

#include "app/audio/backing_band.h"

class QPushButton;
class QSlider;

namespace kestrum {

class BandMixer;

// The band's switches in the dock: "Band" with its volume, "Mix" (the mixer, in a popup under it),
// "Guide" and "Metronome". They follow the band's change notifications.
class BandControls : public QWidget {
  Q_OBJECT

 public:
  // The band must outlive the controls.
  explicit BandControls(BackingBand& band, QWidget* parent = nullptr);
  // The mixer's popup, made when first opened.
  BandMixer* mixer() const { return mixer_; }
  void openMixer();

 private:
  void show();

  BackingBand& band_;
  Subscription changes_;
  QPushButton* bandButton_;
  QSlider* volume_;
  QPushButton* mix_;
  BandMixer* mixer_ = nullptr;
  QPushButton* guide_;
  QPushButton* metronome_;
};

}  // namespace kestrum
